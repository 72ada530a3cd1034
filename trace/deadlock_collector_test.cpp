/*
 * Builds small traces in memory, scans them and checks what the collector left in the tables and
 * the collector state. Each test strings records together with TraceBuilder, passes the text to
 * the fixture's collect, which prepares a fresh scan and runs one pass, and then reads the results
 * from traceScan(). Because that scan state is shared by all tests, the fixture closes and clears
 * the input after each one. Many of the traces sit on the edges of the lock-list rule, where a
 * lock's number equals that of a start or transaction record, and on inputs that end early.
 */
#include "trace/deadlock_collector.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/fresh_scan.h"
#include "tests/support/trace_builder.h"
#include "trace/deadlock_model.h"
#include "trace/run_config.h"
#include "trace/scan_state.h"
#include "trace/scan_step.h"
#include "trace/trace_reader.h"

namespace {

// After the first field come the page, the row, the lock type, the held mode and the convert mode.
// The rows differ in page, row and modes, so a mixed-up entry shows.
const TestLock kRowA{5, 0x120, 3, 'R', 5, 0};
const TestLock kRowB{5, 0x121, 4, 'R', 3, 5};
const TestLock kTable{5, 0, 0, 'T', 2, 0};

// Scans text as a run does (scanPass), until the first deadlock is
// complete or the input ends. Returns the status that ended it.
class CollectorTest : public testing::Test {
 protected:
  // Can be called several times in a test. The previous input is closed before text_ is replaced,
  // since it was opened on the bytes of text_; being a member, text_ also outlives the call for a
  // test that seeks and reads on.
  int16_t collect(const std::string& text) {
    if (traceScan().config.inputFile) closeTrace(traceScan().config.inputFile);
    text_ = text;
    startFreshScan();
    traceScan().config.inputFile = openTraceMemory(text_.data(), text_.size());
    resetDeadlockState(traceScan().collector);
    return scanPass(traceScan());
  }
  // Clearing the pointer matters as much as closing: the next test's first collect would otherwise
  // close the same input again.
  void TearDown() override {
    if (traceScan().config.inputFile) closeTrace(traceScan().config.inputFile);
    traceScan().config.inputFile = nullptr;
  }
  // Lock i has page 100 + i, so a page found in lockTable tells which lock of the list was stored
  // there. The row wraps at 256 in long lists and is not relied on.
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
  // The arguments are the pid, the tid, the lock waited for and the locks held; the count for
  // record 21 comes from the length of the list.
  trace.transactionWithLocks(101, 1, kRowB, {kRowA, kTable});
  trace.transactionWithLocks(102, 2, kRowA, {kRowB});
  EXPECT_EQ(collect(trace.text()), kEndOfInput);

  EXPECT_TRUE(traceScan().collector.deadlockFound);
  EXPECT_EQ(traceScan().collector.transactionCount, 2);
  EXPECT_EQ(traceScan().collector.locksUsed, 3);
  EXPECT_EQ(traceScan().transactionTable[0].tid, 2);
  EXPECT_EQ(traceScan().collector.deadlockTime, 700000000);
  EXPECT_TRUE(deadlockTimeRecorded());
  EXPECT_EQ(traceScan().collector.deadlockTick, 58203417);
  const TransactionEntry& first = traceScan().transactionTable[1];
  EXPECT_EQ(first.pid, 101);
  EXPECT_EQ(first.tid, 1);
  EXPECT_EQ(first.lockCount, 2u);
  EXPECT_EQ(first.firstLock, 0);
  // The unary + passes the promoted value rather than the field, so that one-byte fields are
  // printed as numbers when a check fails.
  EXPECT_EQ(+first.waitLock.lockName.page, 0x121u);
  EXPECT_EQ(+first.waitLock.lockName.row, 4);
  EXPECT_EQ(+first.waitLock.lockName.lockType, 'R');
  // Record 21 supplies just the name of the awaited lock. kRowB's held mode 3 must not appear
  // here; the fresh entry's 0 stays.
  EXPECT_EQ(+first.waitLock.heldMode, 0);
  // The first transaction took entries 0 and 1 of the lock table, so the second one's locks begin
  // at 2.
  EXPECT_EQ(traceScan().transactionTable[2].firstLock, 2);
  EXPECT_EQ(+traceScan().lockTable[0].lockName.page, 0x120u);
  EXPECT_EQ(+traceScan().lockTable[0].heldMode, 5);
  EXPECT_EQ(+traceScan().lockTable[1].lockName.lockType, 'T');
  EXPECT_EQ(+traceScan().lockTable[2].heldMode, 3);
  EXPECT_EQ(+traceScan().lockTable[2].convertMode, 5);
}

// The collector counts its columns from dataColumn, so a line laid out with tabs must give the
// same pid, page and tick.
TEST_F(CollectorTest, TabLayoutReadsTheSame) {
  TraceBuilder trace(true);
  trace.start().victim(2).time(1, 9);
  trace.transactionWithLocks(101, 1, kRowB, {kRowA});
  collect(trace.text());
  EXPECT_EQ(traceScan().transactionTable[1].pid, 101);
  EXPECT_EQ(+traceScan().lockTable[0].lockName.page, 0x120u);
  EXPECT_EQ(traceScan().collector.deadlockTick, 9);
}

// Lists whose lengths meet the record numbers 10, 20 and 21: the list is
// complete at its announced count, so the next record keeps its meaning.
TEST_F(CollectorTest, ListsOfTenTwentyAndTwentyOneLocks) {
  // At 20 the last lock is numbered 19, and the record 20 that follows is also the next number in
  // sequence; 20 locks read of 20 make it a transaction. At 11 and 21 the numbers 10 and 20 occur
  // inside the list and have to stay locks.
  for (int count : {10, 11, 20, 21}) {
    TraceBuilder trace;
    trace.start().victim(1).time(1, 1);
    trace.transactionWithLocks(101, 1, kRowA, locks(count));
    trace.transactionWithLocks(102, 2, kRowB, locks(2));
    trace.start();  // the next deadlock
    EXPECT_NE(collect(trace.text()), kEndOfInput) << count;
    EXPECT_TRUE(traceScan().collector.deadlockComplete) << count;
    EXPECT_EQ(traceScan().collector.transactionCount, 2) << count;
    EXPECT_EQ(traceScan().transactionTable[1].lockCount,
              static_cast<uint32_t>(count));
    EXPECT_EQ(traceScan().transactionTable[2].pid, 102) << count;
    EXPECT_EQ(traceScan().transactionTable[2].firstLock, count) << count;
    EXPECT_EQ(traceScan().collector.locksUsed, count + 2) << count;
    // The last lock of the first list must sit in its own place: for 21 locks, entry 20 holds page
    // 120.
    EXPECT_EQ(+traceScan().lockTable[count - 1].lockName.page,
              static_cast<uint32_t>(100 + count - 1));
  }
}

TEST_F(CollectorTest, LastListOfTenLocksDoesNotSwallowTheNextDeadlock) {
  TraceBuilder trace;
  trace.start().victim(1).time(1, 1);
  trace.transactionWithLocks(101, 1, kRowA, locks(10));
  // The list ended with lock 9, so this 10 is the next number in sequence as well. Since 10 of 10
  // locks are read it starts a deadlock, and the victim 9 after it must not replace thread 1.
  trace.start().victim(9);
  collect(trace.text());
  EXPECT_TRUE(traceScan().collector.deadlockComplete);
  EXPECT_EQ(traceScan().collector.locksUsed, 10);
  EXPECT_EQ(traceScan().transactionTable[0].tid, 1);
}

// Counts of 32768 and more are large, not negative: the list goes on past
// its records numbered 10 and 20, and the next deadlock's start ends it.
TEST_F(CollectorTest, CountsFrom32768OnAreLongLists) {
  // As signed 16-bit numbers these would be -32768, -25536 and -1, and any number of locks read
  // would look complete. The record 10 inside the list would then end the deadlock early.
  for (uint32_t count : {32768u, 40000u, 65535u}) {
    TraceBuilder trace;
    trace.start().victim(1).time(1, 1);
    trace.transaction(1).wait(kRowA, count).process(101);
    std::vector<TestLock> list = locks(21);
    for (int i = 0; i < 21; ++i) trace.lock(i, list[i]);
    // Lock 20 was the last, so 21 is expected; this 10 breaks the sequence and ends the list
    // although the count is far from reached.
    trace.start();  // the next deadlock
    EXPECT_NE(collect(trace.text()), kEndOfInput) << count;
    EXPECT_TRUE(traceScan().collector.deadlockComplete) << count;
    EXPECT_EQ(traceScan().collector.transactionCount, 1) << count;
    EXPECT_EQ(traceScan().collector.locksUsed, 21) << count;
    EXPECT_FALSE(traceScan().collector.deadlockOverflow) << count;
  }
}

TEST_F(CollectorTest, EleventhLockIsTwoRecordsNumberedTen) {
  TraceBuilder trace;
  trace.start().victim(1).time(1, 1);
  // Twelve locks are announced, so at the first record 10 only 10 are read and it opens a lock. At
  // the second one lockHalf is 1, and the number is due again whatever the count.
  trace.transactionWithLocks(101, 1, kRowA, locks(12));
  collect(trace.text());
  EXPECT_FALSE(traceScan().collector.deadlockComplete);
  EXPECT_EQ(traceScan().collector.locksUsed, 12);
  EXPECT_EQ(+traceScan().lockTable[10].lockName.page, 110u);
}

TEST_F(CollectorTest, ListShorterThanItsCountStillTakesRecordTen) {
  // The count says 12 but only 10 pairs follow: the lock-list rule as read
  // takes the next record 10 for the eleventh lock.
  TraceBuilder trace;
  trace.start().victim(1).time(1, 1);
  trace.transaction(1).wait(kRowA, 12).process(101);
  for (int i = 0; i < 10; ++i) trace.lock(i, kRowB);
  // This 10 follows lock 9 with 10 of 12 locks read, so it is stored as the modes of an eleventh
  // lock and completes nothing.
  trace.start();
  collect(trace.text());
  EXPECT_FALSE(traceScan().collector.deadlockComplete);
}

TEST_F(CollectorTest, RecordSevenStraightAfterRecord22IsALockRecord) {
  TraceBuilder trace;
  trace.start().victim(1).time(1, 1);
  trace.transaction(1).wait(kRowA, 1).process(101);
  // With no list open the numbers are not compared at all: both records reach the default case,
  // and lockHalf alone pairs the modes with the name. Only a record 0 opens a list, hence
  // inLockList stays 0.
  trace.lock(7, kRowB);  // modes and name, both numbered 7, no list
  collect(trace.text());
  EXPECT_EQ(traceScan().collector.inLockList, 0);
  EXPECT_EQ(traceScan().collector.locksUsed, 1);
  EXPECT_EQ(+traceScan().lockTable[0].lockName.page, 0x121u);
  EXPECT_EQ(+traceScan().lockTable[0].convertMode, 5);
}

TEST_F(CollectorTest, RecordsBeforeTheFirstStartAreIgnored) {
  TraceBuilder trace;
  // None of these may leave a trace: the victim would show as thread 5, the transaction as a count
  // of 1.
  trace.victim(5).time(3, 3).transaction(4);
  trace.start().victim(1);
  collect(trace.text());
  EXPECT_EQ(traceScan().collector.transactionCount, 0);
  EXPECT_EQ(traceScan().transactionTable[0].tid, 1);
  EXPECT_EQ(traceScan().collector.deadlockTick,
            0);  // the ignored record 12 is not read
}

TEST_F(CollectorTest, SecondStartCompletesWithoutMovingTheGuard) {
  TraceBuilder trace;
  trace.start().victim(1).time(1, 1);
  trace.transactionWithLocks(101, 1, kRowA, {kRowB});
  // Taken before the second start is added, so it ends with the data line of the last lock record.
  // The search below begins at size - 2 to step over the final newline and finds the one before
  // that line.
  std::string before = trace.text();
  trace.start();
  collect(trace.text());
  EXPECT_TRUE(traceScan().collector.deadlockComplete);
  // The guard stays at the data line of the last lock record.
  size_t lastData = before.rfind('\n', before.size() - 2) + 1;
  EXPECT_EQ(traceScan().collector.lastRecordPos,
            static_cast<TracePos>(lastData));
  EXPECT_EQ(traceScan().collector.transactionCount, 1);
}

TEST_F(CollectorTest, RecordsBeforeAnyTransactionWriteTheHeaderEntry) {
  TraceBuilder trace;
  // While transactionCount is 0 the current entry is entry 0, so records 21 and 22 write beside
  // the victim's thread. All three values must survive together.
  trace.start().victim(1).wait(kRowA, 3).process(77);
  collect(trace.text());
  EXPECT_EQ(traceScan().collector.transactionCount, 0);
  EXPECT_EQ(traceScan().transactionTable[0].pid, 77);
  EXPECT_EQ(traceScan().transactionTable[0].lockCount, 3u);
  EXPECT_EQ(traceScan().transactionTable[0].tid, 1);
}

TEST_F(CollectorTest, DeadlockOnTheFirstLineIsRead) {
  TraceBuilder trace;
  trace.start().victim(3);
  collect(trace.text());
  EXPECT_TRUE(traceScan().collector.deadlockFound);
  EXPECT_EQ(traceScan().transactionTable[0].tid, 3);
}

TEST_F(CollectorTest, StartRecordOnTheLastLineIsNotCollected) {
  // The last line only identifies a record; without a header line there is no number to read. The
  // victim record before it is ignored, as no deadlock has started.
  std::string text = TraceBuilder().victim(1).text() +
                     "000009  1.4.35.5      lk_deadlock_rec\n";
  EXPECT_EQ(collect(text), kEndOfInput);
  EXPECT_FALSE(traceScan().collector.deadlockFound);
}

TEST_F(CollectorTest, DataLineMissingAtTheEnd) {
  std::string text = TraceBuilder().start().text() +
                     "000009  1.4.35.5   x\n        trace_point: 11\n";
  EXPECT_EQ(collect(text), kEndOfInput);
  // The header says 11, but the input ends before its data line, so the record is not dispatched
  // and the start's 10 remains the last number.
  EXPECT_EQ(traceScan().collector.lastTracePoint, 10);
}

TEST_F(CollectorTest, TickOfRecord12ComesFromItsHeader) {
  TraceBuilder trace;
  trace.start().record(12, TraceBuilder::le32(99), -5);
  collect(trace.text());
  EXPECT_EQ(traceScan().collector.deadlockTime, 99);
  // The digits are folded in as (45 - 48) * 10 + 5 = -25.
  EXPECT_EQ(traceScan().collector.deadlockTick,
            -25);  // the '-' folds in as 45 - 48
}

TEST_F(CollectorTest, TooManyTransactionsOrLocksAreRefusedNotWritten) {
  TraceBuilder trace;
  trace.start().victim(1).time(1, 1);
  // The entry for the head takes one place, so the count stops at kMaxTransactions - 1 while
  // further records 20 merely set the overflow flag.
  for (int t = 0; t < 300; ++t) trace.transaction(static_cast<uint16_t>(t));
  collect(trace.text());
  EXPECT_TRUE(traceScan().collector.deadlockOverflow);
  EXPECT_EQ(traceScan().collector.transactionCount, kMaxTransactions - 1);

  TraceBuilder many;
  many.start().victim(1).time(1, 1);
  // Five locks too many: their records must leave locksUsed at the table's size.
  many.transactionWithLocks(1, 1, kRowA, locks(kMaxLocks + 5));
  collect(many.text());
  EXPECT_TRUE(traceScan().collector.deadlockOverflow);
  EXPECT_EQ(traceScan().collector.locksUsed, kMaxLocks);

  // A count of 40000 (negative as a signed 16-bit number) holds the list
  // open until it runs past the lock table.
  TraceBuilder announced;
  announced.start().victim(1).time(1, 1);
  announced.transaction(1).wait(kRowA, 40000).process(101);
  std::vector<TestLock> list = locks(kMaxLocks + 1);
  for (int i = 0; i <= kMaxLocks; ++i) announced.lock(i, list[i]);
  collect(announced.text());
  EXPECT_TRUE(traceScan().collector.deadlockOverflow);
  EXPECT_FALSE(traceScan().collector.deadlockComplete);
}

// Each transaction knows the locks it was given, whatever its count said.
TEST_F(CollectorTest, EachTransactionCountsTheLocksItWasGiven) {
  TraceBuilder trace;
  trace.start().victim(1).time(1, 1);
  trace.transaction(1).wait(kRowA, 3).process(101);
  trace.lock(0, kRowA);  // one of three
  trace.transaction(2).wait(kRowB, 1).process(102);
  // Lock 1 is beyond the announced count, but 1 is not a named number, so it continues the list
  // and is counted.
  trace.lock(0, kRowA).lock(1, kRowB);  // two where one was announced
  trace.transaction(3).wait(kRowB, 0);
  // Record 20 put firstLock at 3 and this lock takes entry 3. Record 22 then moves firstLock to 4
  // and sets locksRead back to 0, so the lock belongs to no transaction.
  trace.lock(0, kTable);  // before record 22: nobody's
  trace.process(103);
  collect(trace.text());
  EXPECT_EQ(traceScan().collector.transactionCount, 3);
  EXPECT_EQ(traceScan().transactionTable[1].firstLock, 0);
  EXPECT_EQ(traceScan().transactionTable[1].locksRead, 1);
  EXPECT_EQ(traceScan().transactionTable[2].firstLock, 1);
  EXPECT_EQ(traceScan().transactionTable[2].locksRead, 2);
  EXPECT_EQ(traceScan().transactionTable[3].firstLock, 4);
  EXPECT_EQ(traceScan().transactionTable[3].locksRead, 0);
}

// Where the input's end leaves the deadlock in progress: whole, or cut
// short inside it.
TEST_F(CollectorTest, KnowsWhenTheTraceEndsInsideTheDeadlock) {
  const struct {
    const char* why;
    // A plain function pointer, so the lambdas below can capture nothing; each receives the
    // builder to fill.
    void (*build)(TraceBuilder&);
    bool cut;
  } kCases[] = {
      {"whole, two transactions",
       [](TraceBuilder& t) {
         t.start().victim(1).time(1, 1);
         t.transactionWithLocks(101, 1, kRowA, {kRowB});
         t.transactionWithLocks(102, 2, kRowB, {kRowA, kTable});
       },
       false},
      {"whole, a transaction with no locks",
       [](TraceBuilder& t) {
         t.start().victim(1).time(1, 1);
         // Zero locks announced and zero read count as a full list.
         t.transactionWithLocks(101, 1, kRowA, {});
       },
       false},
      {"a list longer than its count",
       [](TraceBuilder& t) {
         t.start().victim(1).time(1, 1);
         t.transaction(1).wait(kRowA, 1).process(101);
         t.lock(0, kRowA).lock(1, kRowB);
       },
       false},
      {"no transaction at all (nothing shows a cut)",
       [](TraceBuilder& t) { t.start().victim(1).time(1, 1); }, false},
      {"only the start record", [](TraceBuilder& t) { t.start(); }, true},
      {"no time record", [](TraceBuilder& t) { t.start().victim(1); }, true},
      {"a transaction without its records 21 and 22",
       [](TraceBuilder& t) {
         t.start().victim(1).time(1, 1);
         // The empty entry would pass for a full list, 0 of 0. It is the missing bits of records
         // 21 and 22 that give the cut away.
         t.transaction(1);
       },
       true},
      {"a transaction without its record 22",
       [](TraceBuilder& t) {
         t.start().victim(1).time(1, 1);
         t.transaction(1).wait(kRowA, 0);
       },
       true},
      {"fewer locks than announced",
       [](TraceBuilder& t) {
         t.start().victim(1).time(1, 1);
         // Three locks are announced and two read, with no half lock pending; the count alone
         // shows the cut.
         t.transaction(1).wait(kRowA, 3).process(101);
         t.lock(0, kRowA).lock(1, kRowB);
       },
       true},
      {"a lock's modes record without its name record",
       [](TraceBuilder& t) {
         t.start().victim(1).time(1, 1);
         t.transaction(1).wait(kRowA, 1).process(101);
         // Byte 6 carries the held mode, 5 here. The name record never comes, so lockHalf stays at
         // 1.
         t.record(0, {0, 0, 0, 0, 0, 0, 5});
       },
       true},
      {"a record's identification line last: its number is unknown",
       [](TraceBuilder& t) {
         t.start().victim(1).time(1, 1);
         t.transactionWithLocks(101, 1, kRowA, {kRowB});
         t.line("0000099  1.4.35.5   lkdd_deadlock_rec");
       },
       false},
      {"a record's header line last",
       [](TraceBuilder& t) {
         t.start().victim(1).time(1, 1);
         t.transactionWithLocks(101, 1, kRowA, {kRowB});
         t.line("0000099  1.4.35.5   lkdd_deadlock_rec");
         // The tables look whole at this point. The cut is known only because the input ended
         // while the data line of a record 20 was being fetched.
         t.line("        trace_point: 20   time=1   len=16");
       },
       true},
      {"a header cut before its number: a lock record 0",
       [](TraceBuilder& t) {
         t.start().victim(1).time(1, 1);
         t.transactionWithLocks(101, 1, kRowA, {kRowB});
         t.line("0000099  1.4.35.5   lkdd_deadlock_rec");
         // The number reads as 0, while lock 1 would be next after lock 0. It is still a record of
         // this deadlock and not a start, so the missing data line counts as a cut.
         t.line("        trace_po");
       },
       true},
      {"the next deadlock's start record without its data line",
       [](TraceBuilder& t) {
         t.start().victim(1).time(1, 1);
         t.transactionWithLocks(101, 1, kRowA, {kRowB});
         t.line("0000099  1.4.35.5   lkdd_deadlock_rec");
         // A start record in the same place belongs to the next deadlock, so the one in progress
         // is whole.
         t.line("        trace_point: 10   time=1   len=16");
       },
       false},
      {"a count of 40000 with two locks",
       [](TraceBuilder& t) {
         t.start().victim(1).time(1, 1);
         // Read as unsigned, 2 of 40000 locks is a cut; as a signed number the count would be
         // negative and the list would pass as complete.
         t.transaction(1).wait(kRowA, 40000).process(101);
         t.lock(0, kRowA).lock(1, kRowB);
       },
       true},
  };
  for (const auto& c : kCases) {
    TraceBuilder trace;
    c.build(trace);
    EXPECT_EQ(collect(trace.text()), kEndOfInput) << c.why;
    // Asked after the pass has reached the end of the input, which is when the answer has a
    // meaning. The case's text names the failing trace.
    EXPECT_EQ(deadlockCutByEndOfInput(), c.cut) << c.why;
  }
}

// A deadlock shows only what its own records said: values an earlier
// deadlock left in the tables do not show through where records are
// missing.
TEST_F(CollectorTest, NothingOfAnEarlierDeadlockShowsThrough) {
  TraceBuilder trace;
  trace.start().victim(1).time(700000000, 5000);
  trace.transactionWithLocks(101, 1, kRowA, {kRowB, kTable});
  trace.start();         // the next deadlock: no victim, no time
  trace.transaction(9);  // no records 21 and 22
  collect(trace.text());
  ASSERT_TRUE(traceScan().collector.deadlockComplete);
  // The scan goes on after the first deadlock's start, as the driver does.
  ASSERT_TRUE(seekTrace(traceScan().config.inputFile,
                        traceScan().collector.deadlockStartPos));
  // deadlockStartPos is the position of the first start's data line, so this reads that line once
  // more. The pass below then meets the first deadlock's remaining records without its start and
  // ignores them.
  readTraceLine();
  // Has to follow the seek, which still needs the first deadlock's start position.
  resetDeadlockState(traceScan().collector);
  EXPECT_EQ(scanPass(traceScan()), kEndOfInput);
  EXPECT_EQ(traceScan().collector.transactionCount, 1);
  EXPECT_EQ(traceScan().transactionTable[0].tid, 0);
  EXPECT_EQ(traceScan().collector.deadlockTime, 0);
  EXPECT_EQ(traceScan().collector.deadlockTick, 0);
  EXPECT_FALSE(deadlockTimeRecorded());  // 0 is then no time, not 1970
  // The first deadlock left pid 101, a count of 2 and a wait on kRowA in this same entry; record
  // 20 has to clear them all.
  const TransactionEntry& cut = traceScan().transactionTable[1];
  EXPECT_EQ(cut.tid, 9);
  EXPECT_EQ(cut.pid, 0);
  EXPECT_EQ(cut.lockCount, 0u);
  EXPECT_EQ(cut.waitLock.lockName.page, 0u);
  EXPECT_EQ(cut.firstLock, 0);
  // Neither victim nor time was recorded, which is enough for a cut even before the transaction's
  // missing records are looked at.
  EXPECT_TRUE(deadlockCutByEndOfInput());
}

}  // namespace
