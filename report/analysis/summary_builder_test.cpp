/*
 * Checks SummaryBuilder and the bucket functions with deadlocks whose figures can be worked out by
 * hand. orderStock gives a cycle of two whose processes can swap parts, threeWay a cycle of three;
 * both go in through add with a cycle made by cycleOf or with an empty WaitAnalysis. The tests
 * then read counts, order, shapes and bars from summary. The bucket tests call bucketStart,
 * nextBucketStart and chooseBucket directly and set the time zone, because the boundaries are
 * local.
 */
#include "report/analysis/summary_builder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/deadlock_values.h"
#include "tests/support/scoped_env.h"

namespace {

constexpr int32_t kAt = 1797844445;  // 2026-12-21 09:14:05 UTC
constexpr uint8_t kS = 3, kX = 5, kIX = 2;

// Two applications over an order row (12) and a stock row (14): 1204 waits
// for the stock row 1377 holds, 1377 (the victim, thread 2) for the order
// row. pidA and pidB say who takes which part.
Deadlock orderStock(TracePos offset, int32_t seconds, int16_t pidA,
                    int16_t pidB) {
  // Each party's list also has the lock it waits for, so a step of the cycle knows the mode asked
  // for. The second party is the victim whichever pid it is given.
  return deadlockOf(
      offset, seconds, 2,
      {partyOf(pidA, 1, 14, 88, 2,
               {tableLockOf(12, kIX, "APPL.ORDERS"), rowLockOf(12, 230, 4, kX),
                rowLockOf(14, 88, 2, kX)}),
       partyOf(pidB, 2, 12, 230, 4,
               {tableLockOf(14, kIX, "APPL.STOCK"), rowLockOf(14, 88, 2, kX),
                rowLockOf(12, 230, 4, kX)})},
      {{requestOf("APPL", "ORDPLAN", 1, "select *\n  from orders"),
        requestOf("APPL", "ORDPLAN", 4)},
       {requestOf("APPL", "STKPLAN", 5), requestOf("APPL", "STKPLAN", 5)}});
}

// Three parties, another shape.
Deadlock threeWay(TracePos offset, int32_t seconds) {
  // 2051 waits for a row 1590 holds, 1590 for one 1204 holds, and 1204 for one 2051 holds, which
  // as indexes is the cycle 0, 2, 1. There are no requests, so it adds no statements.
  return deadlockOf(offset, seconds, 3,
                    {partyOf(2051, 3, 15, 1, 1, {rowLockOf(14, 91, 7, kS)}),
                     partyOf(1204, 2, 14, 91, 7, {rowLockOf(15, 2, 2, kX)}),
                     partyOf(1590, 1, 15, 2, 2, {rowLockOf(15, 1, 1, kX)})});
}

// order lists the indexes of the transactions in the sequence of the cycle. Finding and adding are
// counted by separate calls, as in a run where filters may drop a deadlock in between.
void addWithCycle(SummaryBuilder* b, const Deadlock& d,
                  std::vector<int> order) {
  b->countFound();
  b->add(d, cycleOf(d, order));
}

TEST(SummaryBuilderTest, CountsEachThingOncePerDeadlock) {
  // The bar expected at the end is 09:10 in UTC, so the zone is fixed first.
  ScopedTimeZone zone("UTC0");
  SummaryBuilder b;
  addWithCycle(&b, orderStock(100, kAt, 1204, 1377), {0, 1});
  // The same cycle entered at its other end.
  addWithCycle(&b, orderStock(900, kAt + 60, 1377, 1204), {1, 0});
  addWithCycle(&b, threeWay(1500, kAt + 120), {0, 2, 1});
  Deadlock refused;
  refused.refused = true;
  b.countFound();
  b.add(refused, WaitAnalysis());
  b.countFound();  // found, but not kept

  Summary s = b.summary(10, "", true);
  // Found are three reported, one refused and one not kept; the transactions are 2 + 2 + 3.
  EXPECT_EQ(s.deadlocksFound, 5);
  EXPECT_EQ(s.deadlocks, 3);
  EXPECT_EQ(s.refused, 1);
  EXPECT_EQ(s.transactions, 7);
  EXPECT_EQ(s.victims, 3);
  EXPECT_TRUE(s.filtered);
  EXPECT_EQ(s.firstSeconds, kAt);
  EXPECT_EQ(s.lastSeconds, kAt + 120);

  // Tables waited for: 14 in all three, 12 in two, 15 in one.
  ASSERT_EQ(s.tables.size(), 3u);
  EXPECT_EQ(s.tables[0].fileId, 14);
  EXPECT_EQ(s.tables[0].name, "APPL.STOCK");
  EXPECT_EQ(s.tables[0].counts.count, 3);
  EXPECT_EQ(s.tables[0].counts.victimCount, 0);  // no victim waits on 14
  EXPECT_DOUBLE_EQ(s.tables[0].counts.share, 1.0);
  EXPECT_EQ(s.tables[1].fileId, 12);
  EXPECT_EQ(s.tables[1].counts.victimCount, 2);
  EXPECT_EQ(s.tables[2].fileId, 15);
  EXPECT_EQ(s.tables[2].name, "");  // no table lock names it

  // STKPLAN section 5 twice in one replay counts once for it.
  ASSERT_EQ(s.statements.size(), 3u);
  // All three statements have count 2, so they stand in the order of the first deadlock's replay:
  // ORDPLAN 1, ORDPLAN 4, STKPLAN 5.
  EXPECT_EQ(s.statements[0].planName, "ORDPLAN");
  EXPECT_EQ(s.statements[0].section, 1);
  EXPECT_EQ(s.statements[0].firstLine, "select *");
  EXPECT_EQ(s.statements[0].counts.count, 2);
  EXPECT_EQ(s.statements[0].counts.victimCount, 0);  // not the victim's
  EXPECT_EQ(s.statements[2].counts.victimCount, 2);
  EXPECT_EQ(s.statements[2].planName, "STKPLAN");
  EXPECT_EQ(s.statements[2].counts.count, 2);

  // 1204 in all three, the victim once; 1377 in two, the victim once.
  ASSERT_EQ(s.applications.size(), 4u);
  EXPECT_EQ(s.applications[0].pid, 1204);
  EXPECT_EQ(s.applications[0].counts.count, 3);
  EXPECT_EQ(s.applications[0].counts.victimCount, 1);
  EXPECT_EQ(s.applications[1].pid, 1377);
  // The victims are 1377, then 1204 after the swap, then 2051: once each, so every share is 1 of
  // 3.
  ASSERT_EQ(s.victimApplications.size(), 3u);
  EXPECT_EQ(s.distinctVictimApplications, 3);
  EXPECT_DOUBLE_EQ(s.victimApplications[0].counts.share, 1.0 / 3);

  // The first two are one shape whoever took which part.
  ASSERT_EQ(s.shapes.size(), 2u);
  EXPECT_EQ(s.shapes[0].count, 2);
  EXPECT_EQ(s.shapes[0].firstOffset, 100);
  EXPECT_EQ(s.shapes[0].lastOffset, 900);
  ASSERT_EQ(s.shapes[0].cycles.size(), 1u);
  ASSERT_EQ(s.shapes[0].cycles[0].size(), 2u);
  EXPECT_EQ(s.shapes[0].cycles[0][0].fileId, 12);  // begins at its smallest
  EXPECT_EQ(s.shapes[0].cycles[0][0].statement.planName, "STKPLAN");
  EXPECT_EQ(s.shapes[0].cycles[0][0].askedMode, kX);
  EXPECT_EQ(s.shapes[0].cycles[0][1].statement.planName, "ORDPLAN");
  // Section 4 and not 1, because a step names the last listed request of its application.
  EXPECT_EQ(s.shapes[0].cycles[0][1].statement.section, 4);
  EXPECT_EQ(s.shapes[1].count, 1);
  EXPECT_EQ(s.shapes[1].cycles[0].size(), 3u);

  // Two minutes: 10-minute bars; only the bars with deadlocks are kept.
  EXPECT_EQ(s.bucket, "10m");
  ASSERT_EQ(s.buckets.size(), 1u);
  // 09:14:05 is 4 minutes and 5 seconds, 245 seconds, past the boundary.
  EXPECT_EQ(s.buckets[0].start, kAt - 245);  // 09:10:00
  EXPECT_EQ(s.buckets[0].count, 3);
}

TEST(SummaryBuilderTest, TopCutsEveryListAndTiesKeepTraceOrder) {
  SummaryBuilder b;
  addWithCycle(&b, orderStock(100, kAt, 1204, 1377), {0, 1});
  addWithCycle(&b, threeWay(1500, kAt), {0, 2, 1});
  // With one row allowed, table 14 leads on its count of 2, while the statements and shapes are
  // tied at 1 and the first seen stays.
  Summary s = b.summary(1, "1h", false);
  ASSERT_EQ(s.tables.size(), 1u);
  EXPECT_EQ(s.tables[0].fileId, 14);
  EXPECT_EQ(s.distinctTables, 3);
  ASSERT_EQ(s.statements.size(), 1u);
  ASSERT_EQ(s.applications.size(), 1u);
  EXPECT_EQ(s.applications[0].pid, 1204);
  ASSERT_EQ(s.shapes.size(), 1u);
  EXPECT_EQ(s.shapes[0].firstOffset, 100);  // a tie: the first seen
  EXPECT_EQ(s.distinctShapes, 2);
  EXPECT_EQ(s.bucket, "1h");
}

TEST(SummaryBuilderTest, AShapeWithoutCycleComesFromTheWaits) {
  SummaryBuilder b;
  // An empty analysis has no cycle, so the shape is made from the waits with unknown modes. The
  // third deadlock has the same locks but a cycle with known modes, which makes it a shape of its
  // own.
  b.add(orderStock(100, kAt, 1204, 1377), WaitAnalysis());
  b.add(orderStock(200, kAt, 1377, 1204), WaitAnalysis());
  b.add(orderStock(300, kAt, 1204, 1377),
        cycleOf(orderStock(300, kAt, 1204, 1377), {0, 1}));
  Summary s = b.summary(10, "", false);
  ASSERT_EQ(s.shapes.size(), 2u);
  EXPECT_EQ(s.shapes[0].count, 2);
  EXPECT_EQ(s.shapes[0].cycles[0][0].askedMode, kUnknownMode);
}

// Across several traces a shape's first and last offsets each come with
// the trace they are in.
TEST(SummaryBuilderTest, AShapesOffsetsNameTheirTraces) {
  SummaryBuilder b;
  // The offset is the same each time, so only the trace names can tell first from last.
  for (const char* trace : {"monday.trc", "tuesday.trc", "tuesday.trc"}) {
    Deadlock d = orderStock(100, kAt, 1204, 1377);
    d.traceName = trace;
    b.add(d, WaitAnalysis());
  }
  Summary s = b.summary(10, "", false);
  ASSERT_EQ(s.shapes.size(), 1u);
  EXPECT_EQ(s.shapes[0].firstTrace, "monday.trc");
  EXPECT_EQ(s.shapes[0].lastTrace, "tuesday.trc");
}

TEST(SummaryBuilderTest, NothingKeptGivesEmptyLists) {
  SummaryBuilder b;
  b.countFound();
  Summary s = b.summary(10, "", true);
  EXPECT_EQ(s.deadlocksFound, 1);
  EXPECT_EQ(s.deadlocks, 0);
  EXPECT_TRUE(s.tables.empty());
  EXPECT_TRUE(s.buckets.empty());
  // No deadlock with a time was added, so no width is chosen even though the caller left the
  // choice open.
  EXPECT_EQ(s.bucket, "");
}

struct BucketCase {
  const char* zone;
  int64_t seconds;
  const char* bucket;
  int64_t start;
  int64_t next;
  const char* why;
};

// In these POSIX zone strings the sign counts westwards, so CET-1 is an hour ahead of UTC. The
// rules after the comma change the clock on the last Sundays of March and October.
constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";
// A zone half an hour off shows that hours are cut in local time: at 14:44:05 the hour began 2645
// seconds ago, in UTC it would be 845.
constexpr const char* kIndia = "IST-5:30";

const BucketCase kBuckets[] = {
    {"UTC0", kAt, "10m", kAt - 245, kAt - 245 + 600, "09:14:05 in 09:10"},
    {"UTC0", kAt, "1h", kAt - 845, kAt - 845 + 3600, "in 09:00"},
    {"UTC0", kAt, "1d", kAt - 33245, kAt - 33245 + 86400, "in the day"},
    {kIndia, kAt, "1h", kAt - 2645, kAt - 2645 + 3600,
     "14:44:05 local is in the local hour 14:00, half an hour off UTC's"},
    {kCentralEurope, 1774792800, "1d", 1774738800, 1774821600,
     "the day the clock springs forward has 23 hours"},
    {kCentralEurope, 1774738800, "1d", 1774738800, 1774821600,
     "midnight is its own day's start"},
};

TEST(SummaryBucketTest, BarsStartAtLocalBoundaries) {
  for (const BucketCase& c : kBuckets) {
    ScopedTimeZone zone(c.zone);
    int64_t start = bucketStart(c.seconds, c.bucket);
    EXPECT_EQ(start, c.start) << c.why;
    // The next start is asked for from the start just found, as nextBucketStart requires, not from
    // the moment itself.
    EXPECT_EQ(nextBucketStart(start, c.bucket), c.next) << c.why;
  }
}

TEST(SummaryBucketTest, TheDefaultFollowsTheSpan) {
  // Each pair tests a limit and one second beyond it, where the next wider bar takes over.
  EXPECT_EQ(chooseBucket(0, 12 * 3600), "10m");
  EXPECT_EQ(chooseBucket(0, 12 * 3600 + 1), "1h");
  EXPECT_EQ(chooseBucket(0, 3 * 86400), "1h");
  EXPECT_EQ(chooseBucket(0, 3 * 86400 + 1), "1d");
}

}  // namespace
