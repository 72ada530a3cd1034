#include "driver/parallel_scan.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/console.h"
#include "driver/driver.h"
#include "report/writers/classic_report.h"
#include "tests/support/console_capture.h"
#include "tests/support/fresh_scan.h"
#include "tests/support/scan_text.h"
#include "tests/support/test_files.h"
#include "tests/support/trace_builder.h"
#include "trace/run_config.h"
#include "trace/scan_state.h"
#include "trace/trace_reader.h"

namespace {

struct Scan {
  std::string report;
  std::string console;
  bool parallel = false;
};

// The cores the scans of a test may use: as many as it asks threads for.
constexpr int kCoresAsAsked = -1;

// A whole /N scan of text on jobs threads (1: the scan on one core) where
// the scan may use cores (0: the machine's), the report and the console as
// they come out.
Scan scanOf(const std::string& text, int jobs, int cores = kCoresAsAsked,
            const ScanOptions& options = ScanOptions()) {
  startFreshScan();
  traceScan().options = options;
  TextScanSettings settings;
  settings.jobs = jobs;
  settings.noDatabase = true;
  setScanCores(cores == kCoresAsAsked ? jobs : cores);
  TextScan scanned = scanText(text, settings);
  setScanCores(0);
  Scan scan;
  scan.report = scanned.report;
  scan.console = scanned.console;
  scan.parallel = scanned.parallel;
  return scan;
}

uint32_t seed = 1207;
uint32_t next(uint32_t n) {
  seed = seed * 1103515245u + 12345u;
  return (seed >> 16) % n;
}

// A random trace: applications that keep units of work open across many
// deadlocks and short ones, deadlocks of two or three transactions (some
// past the lock table's capacity when big is set), records of other trace
// points between them, and, when stray is set, records that run on
// without their empty line and request identifiers inside text lines.
std::string randomTrace(bool stray, bool tabs) {
  const char* kinds[] = {"OPEN",     "FETCH",    "EXECUTE", "COMMIT",
                         "ROLLBACK", "EXECIMMD", "DESCRIBE"};
  TraceBuilder trace(tabs);
  int32_t tick = 1000;
  int steps = 100 + static_cast<int>(next(600));
  for (int step = 0; step < steps; ++step) {
    int app = 100 + static_cast<int>(next(6));
    tick += static_cast<int32_t>(next(50));
    if (next(15) == 0) {
      TestLock lock{5, next(9), static_cast<uint8_t>(next(4)), 'R', 5, 0};
      TestLock table{5, 0, 0, 'T', 3, 0};
      // Some deadlocks lack their victim record: their start is not where
      // a scan that starts in the middle of a deadlock guesses one.
      trace.start();
      if (next(6) != 0) trace.victim(1);
      trace.time(700000000 + static_cast<uint32_t>(tick / 1000), tick);
      int involved = 2 + static_cast<int>(next(2));
      for (int t = 0; t < involved; ++t) {
        // Lists of more than ten locks hold records numbered like a
        // deadlock's start, victim and time records.
        std::vector<TestLock> locks = {table, lock};
        int more = next(3) == 0 ? 10 + static_cast<int>(next(12)) : 0;
        for (int l = 0; l < more; ++l) {
          locks.push_back(
              {5, 100 + next(900), static_cast<uint8_t>(next(9)), 'R', 5, 0});
        }
        trace.transactionWithLocks(static_cast<uint16_t>(100 + next(6)),
                                   static_cast<uint16_t>(1 + next(2)), lock,
                                   locks);
      }
      continue;
    }
    if (next(25) == 0) {
      trace.line(
          "0000000  1.2.9.1    bufpool_read         pid 0  tid 0  node 0");
      trace.line("        page " + std::to_string(next(999)) + " read");
      trace.line("");
      continue;
    }
    // Application 100 rarely ends its unit of work.
    const char* kind = kinds[next(app == 100 ? 3 : 7)];
    std::vector<std::string> text = {"P1: Statement handle 1",
                                     "value " + std::to_string(next(1000))};
    if (std::string(kind) == "EXECIMMD" && next(2)) text = {"commit work"};
    if (next(10) == 0) text.push_back(std::string(300 + next(200), 'x'));
    if (stray && next(40) == 0)
      text.push_back("stray 1.15.18.7 in a text line");
    trace.request(app, 1 + static_cast<int>(next(2)), tick, kind, "APPL",
                  "PLAN", static_cast<int>(next(9)), text,
                  !stray || next(30) != 0);
  }
  return trace.text();
}

std::string withCarriageReturns(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Scans text on one core and on several, and expects the same bytes.
void expectSameOnEveryCount(const std::string& text, const std::string& what,
                            bool parallel) {
  Scan one = scanOf(text, 1);
  for (int jobs : {2, 3, 5, 8, 13}) {
    Scan many = scanOf(text, jobs);
    ASSERT_EQ(one.report, many.report) << what << ", " << jobs << " jobs";
    ASSERT_EQ(one.console, many.console) << what << ", " << jobs << " jobs";
    if (parallel) {
      EXPECT_TRUE(many.parallel) << what << ", " << jobs << " jobs";
    }
  }
}

// Random traces, as they are and with their ends changed: carriage
// returns before every line feed, a Ctrl-Z somewhere in the middle, the
// trace cut off at any byte. Those without stray identifiers are scanned
// on several cores, the others on one; the report and the console must be
// those of the scan on one core either way.
TEST(ParallelScanTest, RandomTracesGiveTheSameReportOnEveryCount) {
  for (int round = 0; round < 24; ++round) {
    bool stray = round % 3 == 2;
    std::string text = randomTrace(stray, round % 2 == 1);
    std::string what = "round " + std::to_string(round);
    expectSameOnEveryCount(text, what, !stray);
    expectSameOnEveryCount(withCarriageReturns(text), what + " with CR", false);
    std::string stopped = text;
    stopped.insert(next(static_cast<uint32_t>(text.size())), "\x1a");
    expectSameOnEveryCount(stopped, what + " with a Ctrl-Z", false);
    expectSameOnEveryCount(
        text.substr(0, next(static_cast<uint32_t>(text.size()))),
        what + " cut short", false);
  }
}

// The traces where a short cut of the scan once read differently: each is
// scanned on one core, and gives the same report whatever the count.
TEST(ParallelScanTest, TracesWithStrayIdentifiersAreScannedOnOneCore) {
  std::string dir = std::string(VORNKAPE_SOURCE_DIR) + "/report/testdata";
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string text = readFile(entry.path().string());
    ASSERT_FALSE(text.empty()) << entry.path();
    expectSameOnEveryCount(text, entry.path().filename().string(), false);
    EXPECT_FALSE(scanOf(text, 4).parallel) << entry.path();
  }
}

TEST(ParallelScanTest, TheExampleIsScannedOnSeveralCores) {
  std::string text =
      readFile(std::string(VORNKAPE_SOURCE_DIR) + "/examples/example.trc");
  expectSameOnEveryCount(text, "example", true);
}

// Every line start of the example, and of random traces with long lock
// lists, is a stretch's start at once: each record and each deadlock
// straddles stretches, and the report and the console stay the same.
TEST(ParallelScanTest, EveryLineStartAsAStretchStart) {
  std::vector<std::string> traces = {
      readFile(std::string(VORNKAPE_SOURCE_DIR) + "/examples/example.trc")};
  for (int round = 0; round < 6; ++round) {
    traces.push_back(randomTrace(false, round % 2 == 1).substr(0, 60000));
  }
  // Set for the scan itself: a fresh scan starts with the usual options.
  ScanOptions options;
  options.stretchBytes = 1;
  for (size_t i = 0; i < traces.size(); ++i) {
    Scan one = scanOf(traces[i], 1);
    Scan many = scanOf(traces[i], 3, kCoresAsAsked, options);
    EXPECT_TRUE(many.parallel) << "trace " << i;
    EXPECT_EQ(one.report, many.report) << "trace " << i;
    EXPECT_EQ(one.console, many.console) << "trace " << i;
  }
}

// Threads that wait for the main thread whenever anything is held ahead,
// and replays that no value holds (each written by the main thread,
// reading them again), give what one core gives.
TEST(ParallelScanTest, HeldBackThreadsAndReplaysReadAgain) {
  const struct {
    const char* name;
    size_t heldBytesAhead;
    size_t replayRequestsHeld;
  } cases[] = {{"held back", 1, kReplayRequestsHeld},
               {"read again", kHeldBytesAhead, 0},
               {"both", 1, 0}};
  std::vector<std::string> traces;
  for (int round = 0; round < 4; ++round) {
    traces.push_back(randomTrace(false, round % 2 == 1).substr(0, 200000));
  }
  for (const auto& c : cases) {
    ScanOptions options;
    options.stretchBytes = 4096;
    options.heldBytesAhead = c.heldBytesAhead;
    options.replayRequestsHeld = c.replayRequestsHeld;
    for (size_t i = 0; i < traces.size(); ++i) {
      Scan one = scanOf(traces[i], 1);
      Scan many = scanOf(traces[i], 4, kCoresAsAsked, options);
      EXPECT_TRUE(many.parallel) << c.name << ", trace " << i;
      EXPECT_EQ(one.report, many.report) << c.name << ", trace " << i;
      EXPECT_EQ(one.console, many.console) << c.name << ", trace " << i;
    }
  }
}

// A count of threads beyond the trace's stretches and the machine's cores
// scans on as many as there are, and gives what one core gives.
TEST(ParallelScanTest, CountsBeyondStretchesAndCores) {
  std::string text =
      readFile(std::string(VORNKAPE_SOURCE_DIR) + "/examples/example.trc");
  Scan one = scanOf(text, 1);
  const struct {
    int cores;  // 0: the machine's
    int jobs;
  } cases[] = {{0, 100000}, {0, INT_MAX}, {3, INT_MAX}, {INT_MAX, INT_MAX}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.cores) + " cores, " + std::to_string(c.jobs) +
                 " jobs");
    Scan many = scanOf(text, c.jobs, c.cores);
    EXPECT_EQ(many.report, one.report);
    EXPECT_EQ(many.console, one.console);
  }
}

TEST(ParallelScanTest, SmallTracesStayOnOneCoreByDefault) {
  EXPECT_EQ(defaultJobs(0), 1);
  EXPECT_EQ(defaultJobs(kParallelTraceBytes - 1), 1);
  EXPECT_GE(defaultJobs(kParallelTraceBytes), 1);
}

}  // namespace
