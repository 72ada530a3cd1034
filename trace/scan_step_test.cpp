#include "trace/scan_step.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/fresh_scan.h"
#include "tests/support/test_files.h"
#include "tests/support/trace_builder.h"
#include "trace/deadlock_model.h"
#include "trace/run_config.h"
#include "trace/scan_state.h"
#include "trace/trace_reader.h"

namespace {

const TestLock kRowA{5, 0x120, 3, 'R', 5, 0};
const TestLock kRowB{5, 0x121, 4, 'R', 3, 5};

class ScanStepTest : public testing::Test {
 protected:
  void SetUp() override { startFreshScan(); }
  void TearDown() override {
    if (traceScan().config.inputFile != nullptr)
      closeTrace(traceScan().config.inputFile);
    traceScan().config.inputFile = nullptr;
  }
  void open(const std::string& text) {
    text_ = text;
    traceScan().config.inputFile = openTraceMemory(text_.data(), text_.size());
  }
  // The start of appId's unit of work, or kNoPosition without an entry.
  static TracePos startOf(int appId) {
    for (int32_t i = 0; i < traceScan().tracker.uowCount; ++i) {
      if (traceScan().uowTable[i].appId == appId)
        return traceScan().uowTable[i].startPos;
    }
    return kNoPosition;
  }
  std::string text_;
};

// Which records a pass hands on: request records only while no deadlock is
// being collected, deadlock records only when they start or continue one.
TEST_F(ScanStepTest, APassHandsEachRecordToItsReader) {
  TraceBuilder before;
  before.request(7, 1, 1000, "OPEN    ", "APPL", "PLAN", 1, {});
  TraceBuilder deadlock;
  deadlock.start().victim(1).time(1, 1);
  deadlock.request(8, 1, 1000, "OPEN    ", "APPL", "PLAN", 1, {});
  deadlock.transactionWithLocks(101, 1, kRowB, {kRowA});
  deadlock.start();  // the next deadlock completes this one
  open(before.text() + deadlock.text());

  resetDeadlockState(traceScan().collector);
  EXPECT_NE(scanPass(traceScan()), kEndOfInput);
  EXPECT_TRUE(traceScan().collector.deadlockComplete);
  // The deadlock's start is a position inside its start record.
  TracePos startRecord = static_cast<TracePos>(before.text().size());
  TracePos startRecordEnd =
      startRecord + static_cast<TracePos>(TraceBuilder().start().text().size());
  EXPECT_GE(traceScan().collector.deadlockStartPos, startRecord);
  EXPECT_LT(traceScan().collector.deadlockStartPos, startRecordEnd);
  EXPECT_EQ(traceScan().collector.transactionCount, 1);
  EXPECT_EQ(startOf(7), 0) << "tracked before the deadlock";
  EXPECT_EQ(startOf(8), kNoPosition) << "not tracked inside the deadlock";
}

// The driver's second pass over a deadlock, from just after its start: the
// deadlock's records start nothing, the request records inside it now reach
// the tracker, and the pass collects the next deadlock.
TEST_F(ScanStepTest, ASecondPassTracksTheRequestsInsideTheDeadlock) {
  TraceBuilder head;
  head.start().victim(1).time(1, 1);
  TraceBuilder inside;
  inside.request(8, 1, 1000, "OPEN    ", "APPL", "PLAN", 1, {});
  TraceBuilder rest;
  rest.transactionWithLocks(101, 1, kRowB, {kRowA});
  rest.start().victim(2);
  open(head.text() + inside.text() + rest.text());

  resetDeadlockState(traceScan().collector);
  ASSERT_NE(scanPass(traceScan()), kEndOfInput);
  ASSERT_TRUE(traceScan().collector.deadlockComplete);
  TracePos firstStart = traceScan().collector.deadlockStartPos;
  ASSERT_TRUE(seekTrace(traceScan().config.inputFile, firstStart));
  readTraceLine();

  resetDeadlockState(traceScan().collector);
  EXPECT_EQ(scanPass(traceScan()), kEndOfInput);
  EXPECT_EQ(startOf(8), static_cast<TracePos>(head.text().size()));
  EXPECT_GT(traceScan().collector.deadlockStartPos, firstStart)
      << "only the next one";
  EXPECT_EQ(traceScan().collector.transactionCount, 0);
  EXPECT_EQ(traceScan().transactionTable[0].tid, 2)
      << "the next deadlock's victim";
}

// What the cursor holds after a scan step: the status, the line's position
// and identifiers, and lineBuffer's columns the decoders read.
struct StepSeen {
  int16_t status;
  TracePos pos;
  unsigned points;
  std::string columns;
  bool operator==(const StepSeen& other) const = default;
};

// Every step of the scan over the file at path, deadlocks reset as they
// complete, with records read where they lie or line by line.
std::vector<StepSeen> stepsOver(const std::string& path, bool buffered) {
  startFreshScan();
  traceScan().options.bufferedRecords = buffered;
  traceScan().config.inputFile = openTraceFile(path.c_str());
  std::vector<StepSeen> steps;
  resetDeadlockState(traceScan().collector);
  for (;;) {
    int16_t status = scanStep(traceScan());
    const TraceCursor& cursor = traceScan().cursor;
    steps.push_back({status, cursor.linePos, cursor.linePoints,
                     std::string(cursor.lineBuffer, kClearedColumns)});
    if (status == kEndOfInput) break;
    if (traceScan().collector.deadlockComplete) {
      resetDeadlockState(traceScan().collector);
    }
  }
  closeTrace(traceScan().config.inputFile);
  traceScan().config.inputFile = nullptr;
  traceScan().options.bufferedRecords = true;
  return steps;
}

// A request record's first line that the step leaves in the reader's
// buffer (its record read where it lies) must leave the cursor as reading
// it line by line does, whichever way the step goes on: over many blocks
// of records, deadlocks, records without their empty line, identifiers
// inside text lines and a record cut by the end of the file.
TEST(ScanStepCursorTest, RecordsReadWhereTheyLieLeaveTheCursorAsLineByLine) {
  uint32_t seed = 99;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  const char* kinds[] = {"OPEN    ", "FETCH   ", "EXECUTE ",
                         "COMMIT  ", "EXECIMMD", "DESCRIBE"};
  TraceBuilder trace;
  int32_t tick = 1000;
  for (int step = 0; step < 4000; ++step) {
    tick += static_cast<int32_t>(next(40));
    if (next(60) == 0) {
      trace.start().victim(1).time(1000, tick);
      trace.transactionWithLocks(static_cast<uint16_t>(100 + next(4)), 1, kRowB,
                                 {kRowA});
      continue;
    }
    std::vector<std::string> text = {"P1: Statement handle 1",
                                     "host var 1: " + std::to_string(tick)};
    if (next(50) == 0) text.push_back("stray 1.15.18.7 inside");
    if (next(40) == 0) text.push_back(std::string(300, 'x'));
    if (next(40) == 0) text.push_back("commit work");
    trace.request(100 + static_cast<int>(next(4)), 1, tick, kinds[next(6)],
                  "APPL", "PLAN", static_cast<int>(next(9)), text,
                  next(30) != 0);
  }
  std::string text = trace.text();
  // The last record ends in the middle of its lines.
  TraceBuilder last;
  last.request(101, 1, tick, "OPEN    ", "APPL", "PLAN", 1, {"cut"});
  text += last.text().substr(0, last.text().size() / 2);
  ASSERT_GT(text.size(), 4 * kTraceBufferSize);
  TempDirectory dir;
  writeFile(dir.file("t.trc"), text);

  std::vector<StepSeen> lineByLine = stepsOver(dir.file("t.trc"), false);
  std::vector<StepSeen> whereTheyLie = stepsOver(dir.file("t.trc"), true);
  ASSERT_EQ(whereTheyLie.size(), lineByLine.size());
  for (size_t i = 0; i < lineByLine.size(); ++i) {
    ASSERT_EQ(whereTheyLie[i], lineByLine[i]) << "step " << i;
  }
}

TEST_F(ScanStepTest, AStepAtTheEndOfInputSaysSo) {
  const char* const traces[] = {"", "no record here\n", "1.15.18.7\n"};
  for (const char* trace : traces) {
    SetUp();
    open(trace);
    int16_t status = scanStep(traceScan());
    if (status != kEndOfInput) status = scanStep(traceScan());
    EXPECT_EQ(status, kEndOfInput) << trace;
    TearDown();
  }
}

}  // namespace
