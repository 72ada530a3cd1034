// The golden cases of tests/e2e/cases: each folder is one run of the built
// program, set up from the folder's files and run in a directory of its own.
//
// A case folder holds the files the run starts with (a trace, usually
// "trace.trc") and:
//   args         the arguments, one a line (default: trace.trc report.txt /N)
//   stdin        standard input (default: empty)
//   env          extra KEY=VALUE environment lines (TZ is UTC0 unless set)
//   report-name  the report file to compare (default: report.txt)
//   expected/console  standard output, colour sequences included
//   expected/report   the report; when absent, no report may be written
//   expected/exit     the exit code
//   expected/errors   standard error; when absent, it must stay empty
//   outputs           further files the run writes (one name a line), each
//                     compared with expected/files/NAME; a name listed
//                     whose expected file is absent must not be written
//   database.sql      rows of a database TESTDB for the run: the catalog
//                     script and then these statements make it, in a
//                     database directory of the run's own (VORNKAPE_DB_DIR).
//                     The report's "Database Current Time:" line shows the
//                     database's clock and is compared as
//                     "Database Current Time: <database time>".
//   database-base     a script under the source tree, named on one line
//                     (such as examples/example_db.sql), run after the
//                     catalog script and before database.sql: a case with
//                     the example's rows names them here and keeps only its
//                     own rows in database.sql (which may then be absent).
#ifndef VORNKAPE_TESTS_SUPPORT_GOLDEN_CASE_H_
#define VORNKAPE_TESTS_SUPPORT_GOLDEN_CASE_H_

#include <string>
#include <vector>

#include "tests/support/run_program.h"

// The folder that holds the cases, and the names of its cases, sorted.
const std::string& goldenCasesDirectory();
std::vector<std::string> goldenCaseNames();

// text with the value of each "Database Current Time: " line replaced by
// "<database time>": the database's clock, which differs from run to run.
std::string maskDatabaseTime(std::string text);

// A file a run may write: whether it was written, and its bytes.
struct RunOutput {
  std::string name;
  bool written = false;
  std::string contents;
};

// The file name in directory work as a run left it.
RunOutput readRunOutput(const std::string& work, const std::string& name);

// What one run of a case gave.
struct GoldenRun {
  ProgramRun program;
  RunOutput report;                // the case's report file
  std::vector<RunOutput> outputs;  // the files its "outputs" names, in order
  bool withDatabase = false;       // the report's database time is masked
};

// Sets the case in caseDir up in the empty directory work (its files, its
// database) and runs it with leadingArgs before the case's own arguments,
// and extraEnvironment after the case's own settings. False with *error
// set when the case could not be set up.
bool runGoldenCase(const std::string& caseDir, const std::string& work,
                   const std::vector<std::string>& leadingArgs, GoldenRun* run,
                   std::string* error,
                   const std::vector<std::string>& extraEnvironment = {});

#endif  // VORNKAPE_TESTS_SUPPORT_GOLDEN_CASE_H_
