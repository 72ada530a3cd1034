#include "trace/scan_step.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/fresh_scan.h"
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
