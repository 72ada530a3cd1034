// End-to-end golden tests: each folder under tests/e2e/cases is one run of
// the built program, compared byte for byte.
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
// Run with VORNKAPE_UPDATE_GOLDEN=1 to write what the program produced into
// expected/ (then read every changed file before committing it).
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/test_database.h"

namespace {

const std::string kCasesDir =
    std::string(VORNKAPE_SOURCE_DIR) + "/tests/e2e/cases";
const char* const kCaseControlFiles[] = {
    "args", "stdin", "env", "outputs", "expected", "report-name", "database.sql",
    "database-base"};
constexpr char kDatabaseTimeLine[] = "Database Current Time: ";

std::vector<std::string> listDirectory(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(path.c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// report with the value of its "Database Current Time:" lines masked.
std::string maskDatabaseTime(std::string report) {
  const std::string masked = "<database time>";
  for (size_t at = report.find(kDatabaseTimeLine); at != std::string::npos;
       at = report.find(kDatabaseTimeLine, at + 1)) {
    size_t value = at + std::string(kDatabaseTimeLine).size();
    size_t end = report.find('\n', value);
    if (end == std::string::npos) end = report.size();
    report.replace(value, end - value, masked);
  }
  return report;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

std::string caseFile(const std::string& dir, const std::string& name,
                     const std::string& fallback) {
  std::string path = dir + "/" + name;
  return fileExists(path) ? readFile(path) : fallback;
}

bool isControlFile(const std::string& name) {
  return std::find(std::begin(kCaseControlFiles), std::end(kCaseControlFiles),
                   name) != std::end(kCaseControlFiles);
}

class GoldenTest : public testing::TestWithParam<std::string> {};

TEST_P(GoldenTest, MatchesExpectedOutput) {
  const std::string caseDir = kCasesDir + "/" + GetParam();
  TempDirectory temp;
  ASSERT_TRUE(temp.valid());
  const std::string& work = temp.path();
  for (const std::string& name : listDirectory(caseDir)) {
    if (!isControlFile(name)) {
      writeFile(work + "/" + name, readFile(caseDir + "/" + name));
    }
  }
  std::vector<std::string> args =
      lines(caseFile(caseDir, "args", "trace.trc\nreport.txt\n/N\n"));
  std::string reportName =
      lines(caseFile(caseDir, "report-name", "report.txt\n")).at(0);

  std::vector<std::string> environment = lines(caseFile(caseDir, "env", ""));
  const bool withBase = fileExists(caseDir + "/database-base");
  const bool withDatabase =
      withBase || fileExists(caseDir + "/database.sql");
  if (withDatabase) {
    std::string rows;
    if (withBase) {
      std::string base = std::string(VORNKAPE_SOURCE_DIR) + "/" +
                         lines(readFile(caseDir + "/database-base")).at(0);
      ASSERT_TRUE(fileExists(base)) << base;
      rows = readFile(base) + "\n";
    }
    rows += caseFile(caseDir, "database.sql", "");
    const std::string databases = work + "/databases";
    ASSERT_EQ(std::system(("mkdir '" + databases + "'").c_str()), 0);
    ASSERT_TRUE(makeTestDatabase(databases + "/TESTDB.db", rows));
    environment.push_back("VORNKAPE_DB_DIR=" + databases);
  }
  ProgramRun run =
      runVornkape(work, args, caseFile(caseDir, "stdin", ""), environment);
  std::string reportPath = work + "/" + reportName;
  bool reportWritten = fileExists(reportPath);
  std::string report = reportWritten ? readFile(reportPath) : "";
  if (withDatabase) report = maskDatabaseTime(report);

  const std::string expected = caseDir + "/expected";
  const std::vector<std::string> outputs = lines(caseFile(caseDir, "outputs", ""));
  if (const char* update = std::getenv("VORNKAPE_UPDATE_GOLDEN");
      update != nullptr && update[0] == '1') {
    std::system(("mkdir -p '" + expected + "'").c_str());
    if (!outputs.empty()) std::system(("mkdir -p '" + expected + "/files'").c_str());
    for (const std::string& name : outputs) {
      std::string path = work + "/" + name;
      if (fileExists(path))
        writeFile(expected + "/files/" + name, readFile(path));
      else
        std::remove((expected + "/files/" + name).c_str());
    }
    if (!run.errors.empty())
      writeFile(expected + "/errors", run.errors);
    else
      std::remove((expected + "/errors").c_str());
    writeFile(expected + "/console", run.console);
    writeFile(expected + "/exit", std::to_string(run.exitCode) + "\n");
    if (reportWritten)
      writeFile(expected + "/report", report);
    else
      std::remove((expected + "/report").c_str());
  }

  EXPECT_EQ(run.console, readFile(expected + "/console"));
  EXPECT_EQ(std::to_string(run.exitCode) + "\n", readFile(expected + "/exit"));
  EXPECT_EQ(run.errors, caseFile(caseDir, "expected/errors", ""));
  for (const std::string& name : outputs) {
    std::string path = work + "/" + name;
    if (fileExists(expected + "/files/" + name)) {
      ASSERT_TRUE(fileExists(path)) << name << " was not written";
      EXPECT_EQ(readFile(path), readFile(expected + "/files/" + name)) << name;
    } else {
      EXPECT_FALSE(fileExists(path)) << name << " must not be written";
    }
  }
  if (fileExists(expected + "/report")) {
    ASSERT_TRUE(reportWritten) << reportName << " was not written";
    EXPECT_EQ(report, readFile(expected + "/report"));
  } else {
    EXPECT_FALSE(reportWritten) << reportName << " must not be written";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, GoldenTest,
                         testing::ValuesIn(listDirectory(kCasesDir)),
                         [](const testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param;
                           std::replace_if(
                               name.begin(), name.end(),
                               [](char c) { return !isalnum(c); }, '_');
                           return name;
                         });

}  // namespace
