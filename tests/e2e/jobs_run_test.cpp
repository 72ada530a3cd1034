// The outputs are the same for every --jobs=N: every golden case and a set
// of generated traces of a few MiB run with --jobs=1 and with each count of
// kJobCounts (the golden cases also with counts beyond every bound), and
// the console, standard error, exit code, report and every other file a
// run writes must match the --jobs=1 run byte for byte (the report's
// "Database Current Time:" line masked, the database's clock).
//
// The generated traces come from tools/benchgen.py (the benchmarks' shapes:
// realistic traffic, lock-dense, a deadlock every 10 KiB, one long unit of
// work) and tests/e2e/jobs_traces.py (deadlocks and records across stretch
// and buffer boundaries, long lines, CR LF, Ctrl-Z at the end and halfway,
// a trace that ends inside a deadlock, record identifiers inside records, a
// deadlock's first records repeated inside its lock list, a request record
// and a deadlock longer than a stretch).
// Each runs with /N, with /N and every output, and against a copy of the
// example database, bound once before the compared runs and also bound by
// each compared run itself. A trace of 64 MiB also runs without --jobs,
// where the program chooses the cores itself.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/golden_case.h"
#include "tests/support/same_run.h"
#include "tests/support/test_database.h"
#include "tests/support/test_files.h"

namespace {

constexpr int kJobCounts[] = {2, 3, 4, 7};
// More threads than any trace has stretches or any machine cores: the run
// uses as many as it can and gives the same (the golden cases run them).
constexpr int kBeyondAnyBound[] = {100000, INT_MAX};
const std::string kSourceDir = VORNKAPE_SOURCE_DIR;
// The example database's template, which no run writes: the build tree's
// own copy may be bound by another test's run while it is copied.
const std::string kExampleDatabase =
    std::string(VORNKAPE_ENGINE_HOME) + "/templates/EXAMPLE.db";

// The option for jobs cores; kDefaultJobs: none, the program chooses.
constexpr int kDefaultJobs = 0;
std::string jobsArgument(int jobs) {
  return jobs == kDefaultJobs ? "no --jobs" : "--jobs=" + std::to_string(jobs);
}

std::string testName(std::string name) {
  std::replace_if(
      name.begin(), name.end(), [](char c) { return !isalnum(c); }, '_');
  return name;
}

// Golden cases ------------------------------------------------------------

class GoldenJobsTest : public testing::TestWithParam<std::string> {
 protected:
  // The case run in a fresh directory with --jobs=jobs before its arguments.
  GoldenRun runWith(int jobs) {
    TempDirectory work;
    GoldenRun run;
    std::string error;
    EXPECT_TRUE(work.valid());
    EXPECT_TRUE(runGoldenCase(goldenCasesDirectory() + "/" + GetParam(),
                              work.path(), {jobsArgument(jobs)}, &run, &error))
        << error;
    return run;
  }
};

TEST_P(GoldenJobsTest, SameForEveryJobCount) {
  const GoldenRun single = runWith(1);
  for (int jobs : kJobCounts)
    expectSameRun(single, runWith(jobs), jobsArgument(jobs));
  for (int jobs : kBeyondAnyBound)
    expectSameRun(single, runWith(jobs), jobsArgument(jobs));
}

INSTANTIATE_TEST_SUITE_P(Cases, GoldenJobsTest,
                         testing::ValuesIn(goldenCaseNames()),
                         [](const testing::TestParamInfo<std::string>& info) {
                           return testName(info.param);
                         });

// Generated traces --------------------------------------------------------

struct GeneratedTrace {
  const char* name;
  const char* command;  // a generator under the source tree and its
                        // arguments; the trace's path comes before them
};

void PrintTo(const GeneratedTrace& trace, std::ostream* out) {
  *out << trace.name;
}

// Files a run with every output writes beside its report.
const std::vector<std::string> kOutputFiles = {"deadlocks.jsonl", "waits.dot",
                                               "summary.txt", "page.html"};
const std::vector<std::string> kOutputOptions = {
    "--explain", "--json=deadlocks.jsonl", "--dot=waits.dot",
    "--summary=summary.txt", "--html=page.html"};

// How a generated trace is run: with /N or against the example database,
// whose copy is bound before the compared runs or by each of them.
struct RunKind {
  const char* what;
  bool everyOutput;
  bool database;
  bool bindsItself;
};

const RunKind kRunKinds[] = {
    {"/N", false, false, false},
    {"/N with every output", true, false, false},
    {"the example database with every output", true, true, false},
    {"the example database, bound by the run", false, true, true},
};

class GeneratedJobsTest : public testing::TestWithParam<GeneratedTrace> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.valid());
    trace_ = dir_.file("trace.trc");
    std::string command = GetParam().command;
    size_t space = command.find(' ');
    std::string line = "python3 '" + kSourceDir + "/" +
                       command.substr(0, space) + "' '" + trace_ + "'" +
                       command.substr(space);
    ASSERT_EQ(std::system(line.c_str()), 0) << line;
    databases_ = dir_.file("databases");
    ASSERT_EQ(mkdir(databases_.c_str(), 0777), 0);
    ASSERT_TRUE(copyTestFile(kExampleDatabase, databases_ + "/EXAMPLE.db"));
    // The first run with the database binds its package there.
    GoldenRun binding = runKind({"binding", false, true, false}, 1, "binding");
    ASSERT_TRUE(binding.report.written);
  }

  // The trace run as kind says with --jobs=jobs (none for kDefaultJobs), in
  // a directory of its own (named for the run) under the test's.
  GoldenRun runKind(const RunKind& kind, int jobs, const std::string& name) {
    const std::string work = dir_.file(name);
    EXPECT_EQ(mkdir(work.c_str(), 0777), 0);
    std::vector<std::string> args;
    if (jobs != kDefaultJobs) args.push_back(jobsArgument(jobs));
    std::vector<std::string> environment;
    if (kind.everyOutput) {
      args.insert(args.end(), kOutputOptions.begin(), kOutputOptions.end());
    }
    args.insert(args.end(),
                {trace_, "report.txt", kind.database ? "EXAMPLE" : "/N"});
    if (kind.database) {
      std::string databases = databases_;
      if (kind.bindsItself) {
        databases = work + "/databases";
        EXPECT_EQ(mkdir(databases.c_str(), 0777), 0);
        EXPECT_TRUE(copyTestFile(kExampleDatabase, databases + "/EXAMPLE.db"));
      }
      environment.push_back("VORNKAPE_DB_DIR=" + databases);
    }
    GoldenRun run;
    run.withDatabase = kind.database;
    run.program = runVornkape(work, args, "", environment);
    run.report = readRunOutput(work, "report.txt");
    if (kind.database) {
      run.report.contents = maskDatabaseTime(run.report.contents);
    }
    if (kind.everyOutput) {
      for (const std::string& file : kOutputFiles) {
        run.outputs.push_back(readRunOutput(work, file));
      }
    }
    removeTree(work);
    return run;
  }

  TempDirectory dir_;
  std::string trace_;
  std::string databases_;
};

TEST_P(GeneratedJobsTest, SameForEveryJobCount) {
  for (const RunKind& kind : kRunKinds) {
    SCOPED_TRACE(kind.what);
    const GoldenRun single = runKind(kind, 1, "single");
    EXPECT_EQ(single.program.exitCode, 0) << single.program.console;
    EXPECT_TRUE(single.report.written);
    for (int jobs : kJobCounts) {
      expectSameRun(single, runKind(kind, jobs, "several"), jobsArgument(jobs));
    }
  }
}

const GeneratedTrace kGeneratedTraces[] = {
    {"realistic", "tools/benchgen.py 6 --deadlock-every-mib 0.5"},
    {"lock_dense",
     "tools/benchgen.py 4 --deadlock-every-mib 0.05 --lock-files 12,14,15 "
     "--locks 30"},
    {"deadlock_every_10_KiB", "tools/benchgen.py 3 --deadlock-every-mib 0.01"},
    {"long_unit_of_work",
     "tools/benchgen.py 4 --deadlock-every-mib 0.25 --long-uow"},
    {"records_across_boundaries", "tests/e2e/jobs_traces.py straddle"},
    {"crlf_and_ctrl_z_at_the_end", "tests/e2e/jobs_traces.py crlf"},
    {"mixed_line_ends_and_ctrl_z_halfway",
     "tests/e2e/jobs_traces.py mixed-ends"},
    {"ends_inside_a_deadlock", "tests/e2e/jobs_traces.py ends-inside-deadlock"},
    {"identifiers_inside_records", "tests/e2e/jobs_traces.py stray-ids"},
    {"false_starts_inside_lock_lists", "tests/e2e/jobs_traces.py false-starts"},
    {"records_longer_than_a_stretch", "tests/e2e/jobs_traces.py giant-records"},
};

std::string traceName(const testing::TestParamInfo<GeneratedTrace>& info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Traces, GeneratedJobsTest,
                         testing::ValuesIn(kGeneratedTraces), traceName);

// A trace large enough for the program to choose several cores itself.
class DefaultJobsTest : public GeneratedJobsTest {};

TEST_P(DefaultJobsTest, SameAsOneCore) {
  for (const RunKind& kind : {kRunKinds[1], kRunKinds[2]}) {
    SCOPED_TRACE(kind.what);
    const GoldenRun single = runKind(kind, 1, "single");
    EXPECT_EQ(single.program.exitCode, 0) << single.program.console;
    expectSameRun(single, runKind(kind, kDefaultJobs, "default"),
                  jobsArgument(kDefaultJobs));
  }
}

const GeneratedTrace kLargeTraces[] = {
    {"lock_dense_64_MiB",
     "tools/benchgen.py 64 --deadlock-every-mib 0.05 --lock-files 12,14,15 "
     "--locks 30"},
};

INSTANTIATE_TEST_SUITE_P(LargeTraces, DefaultJobsTest,
                         testing::ValuesIn(kLargeTraces), traceName);

}  // namespace
