// A read that fails gives the same outputs for every --jobs=N: the run on
// several cores keeps the deadlocks read whole before the failure and says
// it is incomplete for the same reason, at the same offset, as the run on
// one core (console, standard error, exit code, report and every other
// output, byte for byte).
//
// The read errors come from tools/fault_inject.c. A failure
// is first put at a byte of the trace, as a damaged spot of a disk: every
// read of it fails, or only the first (a read error that goes away when
// the bytes are read again). That is the same failure for every count of
// cores, however differently they read. A failure of the Nth read of the
// run is not: the Nth read on four cores reads other bytes than the Nth on
// one (the trace is first cut and read side by side). Those runs must say
// they are incomplete, and give what one core gives when the bytes they
// name cannot be read.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "tests/support/golden_case.h"
#include "tests/support/same_run.h"
#include "tests/support/test_files.h"

namespace {

constexpr int kJobCounts[] = {2, 4, 7};
// 6 MiB with a deadlock every 20 KiB: cut into a stretch a core, each of
// many blocks, with deadlocks close before and after every failure.
constexpr int64_t kTraceBytes = 6 << 20;
constexpr int64_t kBlockBytes = 64 << 10;  // the reader reads this at once

// Files a run writes beside its report.
const std::vector<std::string> kOutputFiles = {"deadlocks.jsonl", "waits.dot",
                                               "summary.txt", "page.html"};

std::string failingBytes(int64_t byte) {
  return "VORNKAPE_FAULT_BYTE=" + std::to_string(byte);
}

// The environment that makes reads fail: from the atth read counted on,
// every one when all, else that one only; more narrows the reads counted.
std::vector<std::string> failing(int at, bool all,
                                 const std::vector<std::string>& more = {}) {
  std::vector<std::string> env = {
      std::string("LD_PRELOAD=") + VORNKAPE_FAULT_PRELOAD,
      "ASAN_OPTIONS=verify_asan_link_order=0", "VORNKAPE_FAULT=pread",
      "VORNKAPE_FAULT_AT=" + std::to_string(at)};
  if (all) env.push_back("VORNKAPE_FAULT_PERSIST=1");
  env.insert(env.end(), more.begin(), more.end());
  return env;
}

// The offset the console's reason names ("... (at offset N)"); -1: none.
int64_t namedOffset(const std::string& console) {
  const std::string lead = "(at offset ";
  size_t at = console.find(lead);
  if (at == std::string::npos) return -1;
  return std::atoll(console.c_str() + at + lead.size());
}

class ReadFailureJobsTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDirectory;
    ASSERT_TRUE(dir_->valid());
    std::string line = "python3 '" + std::string(VORNKAPE_SOURCE_DIR) +
                       "/tools/benchgen.py' '" + dir_->file("trace.trc") +
                       "' 6 --deadlock-every-mib 0.02";
    ASSERT_EQ(std::system(line.c_str()), 0) << line;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  // The trace run with --jobs=jobs and every output, env in force.
  static GoldenRun run(int jobs, const std::vector<std::string>& env) {
    TempDirectory work;
    EXPECT_TRUE(work.valid());
    GoldenRun run;
    run.program = runVornkape(
        work.path(),
        {"--jobs=" + std::to_string(jobs), "--explain",
         "--json=deadlocks.jsonl", "--dot=waits.dot", "--summary=summary.txt",
         "--html=page.html", dir_->file("trace.trc"), "report.txt", "/N"},
        "", env);
    run.report = readRunOutput(work.path(), "report.txt");
    for (const std::string& file : kOutputFiles) {
      run.outputs.push_back(readRunOutput(work.path(), file));
    }
    return run;
  }

  static TempDirectory* dir_;
};

TempDirectory* ReadFailureJobsTest::dir_ = nullptr;

TEST_F(ReadFailureJobsTest, ABytesFailureGivesWhatOneCoreGives) {
  const struct {
    const char* where;
    int64_t byte;
  } kSpots[] = {
      {"in the first read", 100},
      {"in the second read", 70000},
      {"where four cores cut the trace", kTraceBytes / 4 - 1},
      {"in the middle, where two cores cut it", kTraceBytes / 2 - 1},
      {"in the middle of a stretch of seven cores", kTraceBytes * 9 / 14},
      {"in the last read", kTraceBytes - 100},
  };
  for (const auto& spot : kSpots) {
    for (bool stays : {true, false}) {
      const std::string what = std::string(stays ? "every read" : "one read") +
                               " of byte " + std::to_string(spot.byte) +
                               " failing, " + spot.where;
      SCOPED_TRACE(what);
      const std::vector<std::string> env =
          failing(1, stays, {failingBytes(spot.byte)});
      const GoldenRun single = run(1, env);
      ASSERT_EQ(single.program.exitCode, kExitReadError)
          << single.program.console;
      // One core meets it at the start of the block that holds the byte.
      EXPECT_EQ(namedOffset(single.program.console),
                spot.byte - spot.byte % kBlockBytes);
      for (int jobs : kJobCounts) {
        expectSameRun(single, run(jobs, env), "--jobs=" + std::to_string(jobs));
      }
    }
  }
}

TEST_F(ReadFailureJobsTest, TheNthReadFailingOnFourCoresIsNeverHidden) {
  const struct {
    const char* what;
    int at;
    bool all;
  } kFailures[] = {
      {"the first read of the run, once", 1, false},
      {"the second read, once", 2, false},
      {"the fifth read, once", 5, false},
      {"every read from the second on", 2, true},
  };
  for (const auto& failure : kFailures) {
    SCOPED_TRACE(failure.what);
    const GoldenRun several = run(4, failing(failure.at, failure.all));
    ASSERT_EQ(several.program.exitCode, kExitReadError)
        << several.program.console;
    int64_t offset = namedOffset(several.program.console);
    ASSERT_GE(offset, 0) << several.program.console;
    const GoldenRun single =
        run(1, failing(1, failure.all, {failingBytes(offset)}));
    expectSameRun(single, several, "--jobs=4");
  }
}

}  // namespace
