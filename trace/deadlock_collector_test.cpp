#include "trace/deadlock_collector.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/trace_builder.h"
#include "trace/deadlock_model.h"
#include "trace/scan_step.h"
#include "trace/trace_reader.h"

namespace {

const TestLock kRowA{5, 0x120, 3, 'R', 5, 0};
const TestLock kRowB{5, 0x121, 4, 'R', 3, 5};
const TestLock kTable{5, 0, 0, 'T', 2, 0};

// Scans text as a run does (scanPass), until the first deadlock is
// complete or the input ends. Returns the status that ended it.
class CollectorTest : public testing::Test {
 protected:
  int16_t collect(const std::string& text) {
    if (scanState.inputFile) closeTrace(scanState.inputFile);
    text_ = text;
    resetScanState();
    scanState.inputFile = openTraceMemory(text_.data(), text_.size());
    resetDeadlockState();
    return scanPass();
  }
  void TearDown() override {
    if (scanState.inputFile) closeTrace(scanState.inputFile);
    scanState.inputFile = nullptr;
  }
  static std::vector<TestLock> locks(int count) {
    std::vector<TestLock> out;
    for (int i = 0; i < count; ++i) {
      out.push_back({7, static_cast<uint32_t>(100 + i), static_cast<uint8_t>(i),
                     'R', 3, 0});
    }
    return out;
  }
  std::string text_;
};

TEST_F(CollectorTest, OneDeadlockFillsTheTables) {
  TraceBuilder trace;
  trace.start().victim(2).time(700000000, 58203417);
  trace.transactionWithLocks(101, 1, kRowB, {kRowA, kTable});
  trace.transactionWithLocks(102, 2, kRowA, {kRowB});
  EXPECT_EQ(collect(trace.text()), kEndOfInput);

  EXPECT_TRUE(scanState.deadlockFound);
  EXPECT_EQ(scanState.transactionCount, 2);
  EXPECT_EQ(scanState.locksUsed, 3);
  EXPECT_EQ(transactionTable[0].tid, 2);
  EXPECT_EQ(scanState.deadlockTime, 700000000);
  EXPECT_EQ(scanState.deadlockTick, 58203417);
  const TransactionEntry& first = transactionTable[1];
  EXPECT_EQ(first.pid, 101);
  EXPECT_EQ(first.tid, 1);
  EXPECT_EQ(first.lockCount, 2u);
  EXPECT_EQ(first.firstLock, 0);
  EXPECT_EQ(+first.waitLock.lockName.page, 0x121u);
  EXPECT_EQ(+first.waitLock.lockName.row, 4);
  EXPECT_EQ(+first.waitLock.lockName.lockType, 'R');
  EXPECT_EQ(+first.waitLock.heldMode, 0);
  EXPECT_EQ(transactionTable[2].firstLock, 2);
  EXPECT_EQ(+lockTable[0].lockName.page, 0x120u);
  EXPECT_EQ(+lockTable[0].heldMode, 5);
  EXPECT_EQ(+lockTable[1].lockName.lockType, 'T');
  EXPECT_EQ(+lockTable[2].heldMode, 3);
  EXPECT_EQ(+lockTable[2].convertMode, 5);
}

TEST_F(CollectorTest, TabLayoutReadsTheSame) {
  TraceBuilder trace(true);
  trace.start().victim(2).time(1, 9);
  trace.transactionWithLocks(101, 1, kRowB, {kRowA});
  collect(trace.text());
  EXPECT_EQ(transactionTable[1].pid, 101);
  EXPECT_EQ(+lockTable[0].lockName.page, 0x120u);
  EXPECT_EQ(scanState.deadlockTick, 9);
}

// Lists whose lengths meet the record numbers 10, 20 and 21: the list is
// complete at its announced count, so the next record keeps its meaning.
TEST_F(CollectorTest, ListsOfTenTwentyAndTwentyOneLocks) {
  for (int count : {10, 11, 20, 21}) {
    TraceBuilder trace;
    trace.start().victim(1).time(1, 1);
    trace.transactionWithLocks(101, 1, kRowA, locks(count));
    trace.transactionWithLocks(102, 2, kRowB, locks(2));
    trace.start();  // the next deadlock
    EXPECT_NE(collect(trace.text()), kEndOfInput) << count;
    EXPECT_TRUE(scanState.deadlockComplete) << count;
    EXPECT_EQ(scanState.transactionCount, 2) << count;
    EXPECT_EQ(transactionTable[1].lockCount, static_cast<uint32_t>(count));
    EXPECT_EQ(transactionTable[2].pid, 102) << count;
    EXPECT_EQ(transactionTable[2].firstLock, count) << count;
    EXPECT_EQ(scanState.locksUsed, count + 2) << count;
    EXPECT_EQ(+lockTable[count - 1].lockName.page,
              static_cast<uint32_t>(100 + count - 1));
  }
}

TEST_F(CollectorTest, LastListOfTenLocksDoesNotSwallowTheNextDeadlock) {
  TraceBuilder trace;
  trace.start().victim(1).time(1, 1);
  trace.transactionWithLocks(101, 1, kRowA, locks(10));
  trace.start().victim(9);
  collect(trace.text());
  EXPECT_TRUE(scanState.deadlockComplete);
  EXPECT_EQ(scanState.locksUsed, 10);
  EXPECT_EQ(transactionTable[0].tid, 1);
}

// Counts of 32768 and more are large, not negative: the list goes on past
// its records numbered 10 and 20, and the next deadlock's start ends it.
TEST_F(CollectorTest, CountsFrom32768OnAreLongLists) {
  for (uint32_t count : {32768u, 40000u, 65535u}) {
    TraceBuilder trace;
    trace.start().victim(1).time(1, 1);
    trace.transaction(1).wait(kRowA, count).process(101);
    std::vector<TestLock> list = locks(21);
    for (int i = 0; i < 21; ++i) trace.lock(i, list[i]);
    trace.start();  // the next deadlock
    EXPECT_NE(collect(trace.text()), kEndOfInput) << count;
    EXPECT_TRUE(scanState.deadlockComplete) << count;
    EXPECT_EQ(scanState.transactionCount, 1) << count;
    EXPECT_EQ(scanState.locksUsed, 21) << count;
    EXPECT_FALSE(scanState.deadlockOverflow) << count;
  }
}

TEST_F(CollectorTest, EleventhLockIsTwoRecordsNumberedTen) {
  TraceBuilder trace;
  trace.start().victim(1).time(1, 1);
  trace.transactionWithLocks(101, 1, kRowA, locks(12));
  collect(trace.text());
  EXPECT_FALSE(scanState.deadlockComplete);
  EXPECT_EQ(scanState.locksUsed, 12);
  EXPECT_EQ(+lockTable[10].lockName.page, 110u);
}

TEST_F(CollectorTest, ListShorterThanItsCountStillTakesRecordTen) {
  // The count says 12 but only 10 pairs follow: the lock-list rule as read
  // takes the next record 10 for the eleventh lock.
  TraceBuilder trace;
  trace.start().victim(1).time(1, 1);
  trace.transaction(1).wait(kRowA, 12).process(101);
  for (int i = 0; i < 10; ++i) trace.lock(i, kRowB);
  trace.start();
  collect(trace.text());
  EXPECT_FALSE(scanState.deadlockComplete);
}

TEST_F(CollectorTest, RecordSevenStraightAfterRecord22IsALockRecord) {
  TraceBuilder trace;
  trace.start().victim(1).time(1, 1);
  trace.transaction(1).wait(kRowA, 1).process(101);
  trace.lock(7, kRowB);  // modes and name, both numbered 7, no list
  collect(trace.text());
  EXPECT_EQ(scanState.inLockList, 0);
  EXPECT_EQ(scanState.locksUsed, 1);
  EXPECT_EQ(+lockTable[0].lockName.page, 0x121u);
  EXPECT_EQ(+lockTable[0].convertMode, 5);
}

TEST_F(CollectorTest, RecordsBeforeTheFirstStartAreIgnored) {
  TraceBuilder trace;
  trace.victim(5).time(3, 3).transaction(4);
  trace.start().victim(1);
  collect(trace.text());
  EXPECT_EQ(scanState.transactionCount, 0);
  EXPECT_EQ(transactionTable[0].tid, 1);
  EXPECT_EQ(scanState.deadlockTick, 0);  // the ignored record 12 is not read
}

TEST_F(CollectorTest, SecondStartCompletesWithoutMovingTheGuard) {
  TraceBuilder trace;
  trace.start().victim(1).time(1, 1);
  trace.transactionWithLocks(101, 1, kRowA, {kRowB});
  std::string before = trace.text();
  trace.start();
  collect(trace.text());
  EXPECT_TRUE(scanState.deadlockComplete);
  // The guard stays at the data line of the last lock record.
  size_t lastData = before.rfind('\n', before.size() - 2) + 1;
  EXPECT_EQ(scanState.lastRecordPos, static_cast<TracePos>(lastData));
  EXPECT_EQ(scanState.transactionCount, 1);
}

TEST_F(CollectorTest, RecordsBeforeAnyTransactionWriteTheHeaderEntry) {
  TraceBuilder trace;
  trace.start().victim(1).wait(kRowA, 3).process(77);
  collect(trace.text());
  EXPECT_EQ(scanState.transactionCount, 0);
  EXPECT_EQ(transactionTable[0].pid, 77);
  EXPECT_EQ(transactionTable[0].lockCount, 3u);
  EXPECT_EQ(transactionTable[0].tid, 1);
}

TEST_F(CollectorTest, DeadlockOnTheFirstLineIsRead) {
  TraceBuilder trace;
  trace.start().victim(3);
  collect(trace.text());
  EXPECT_TRUE(scanState.deadlockFound);
  EXPECT_EQ(transactionTable[0].tid, 3);
}

TEST_F(CollectorTest, StartRecordOnTheLastLineIsNotCollected) {
  std::string text = TraceBuilder().victim(1).text() +
                     "000009  1.4.35.5      lk_deadlock_rec\n";
  EXPECT_EQ(collect(text), kEndOfInput);
  EXPECT_FALSE(scanState.deadlockFound);
}

TEST_F(CollectorTest, DataLineMissingAtTheEnd) {
  std::string text = TraceBuilder().start().text() +
                     "000009  1.4.35.5   x\n        trace_point: 11\n";
  EXPECT_EQ(collect(text), kEndOfInput);
  EXPECT_EQ(scanState.lastTracePoint, 10);
}

TEST_F(CollectorTest, TickOfRecord12ComesFromItsHeader) {
  TraceBuilder trace;
  trace.start().record(12, TraceBuilder::le32(99), -5);
  collect(trace.text());
  EXPECT_EQ(scanState.deadlockTime, 99);
  EXPECT_EQ(scanState.deadlockTick, -25);  // the '-' folds in as 45 - 48
}

TEST_F(CollectorTest, TooManyTransactionsOrLocksAreRefusedNotWritten) {
  TraceBuilder trace;
  trace.start().victim(1).time(1, 1);
  for (int t = 0; t < 300; ++t) trace.transaction(static_cast<uint16_t>(t));
  collect(trace.text());
  EXPECT_TRUE(scanState.deadlockOverflow);
  EXPECT_EQ(scanState.transactionCount, kMaxTransactions - 1);

  TraceBuilder many;
  many.start().victim(1).time(1, 1);
  many.transactionWithLocks(1, 1, kRowA, locks(kMaxLocks + 5));
  collect(many.text());
  EXPECT_TRUE(scanState.deadlockOverflow);
  EXPECT_EQ(scanState.locksUsed, kMaxLocks);

  // A count of 40000 (negative as a signed 16-bit number) holds the list
  // open until it runs past the lock table.
  TraceBuilder announced;
  announced.start().victim(1).time(1, 1);
  announced.transaction(1).wait(kRowA, 40000).process(101);
  std::vector<TestLock> list = locks(kMaxLocks + 1);
  for (int i = 0; i <= kMaxLocks; ++i) announced.lock(i, list[i]);
  collect(announced.text());
  EXPECT_TRUE(scanState.deadlockOverflow);
  EXPECT_FALSE(scanState.deadlockComplete);
}

}  // namespace
