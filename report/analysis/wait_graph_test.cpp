/*
 * Checks lockModesConflict by itself and then analyseWaits on small deadlocks written by hand. The
 * fixture helpers build them: the first argument of deadlockOf is the victim's thread id, and each
 * waiter gives a pid, a tid, the lock waited for and its lock lines. The table of cases runs
 * through one parameterised test, which turns the analysis into text with pids and compares it
 * with the text in the case. The tests after it look at single points, such as the modes on an
 * edge, the edges beside a walk and a refused deadlock.
 */
#include "report/analysis/wait_graph.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/wait_fixture.h"

namespace {

// Mode indexes as lockModeNames gives them.
constexpr uint8_t IS = 1, IX = 2, S = 3, SIX = 4, X = 5, IN = 6, Z = 7, U = 8;

TEST(LockModesConflictTest, Matrix) {
  // held mode by row, asked mode by column: 1 = the request waits.
  // clang-format off
  const char* const kRows[] = {
      //        IS IX S SIX X IN Z U
      /* IS */ "0 0 0 0 1 0 1 0",
      /* IX */ "0 0 1 1 1 0 1 1",
      /* S  */ "0 1 0 1 1 0 1 0",
      /* SIX*/ "0 1 1 1 1 0 1 1",
      /* X  */ "1 1 1 1 1 0 1 1",
      /* IN */ "0 0 0 0 0 0 1 0",
      /* Z  */ "1 1 1 1 1 1 1 1",
      /* U  */ "0 1 0 1 1 0 1 1",
  };
  // clang-format on
  for (uint8_t held = 1; held <= 8; ++held) {
    // Mode indexes begin at 1 and the rows at 0, hence the - 1. Mode 0 has no row here; the next
    // test covers it.
    const std::string row = kRows[held - 1];
    for (uint8_t asked = 1; asked <= 8; ++asked) {
      // An entry is one digit and a space, so asked mode m stands at character 2 * (m - 1). For
      // held IS and asked Z that is character 12, a '1', so a conflict is expected. An extra space
      // in a row would shift the entries after it.
      bool expected = row[2 * (asked - 1)] == '1';
      EXPECT_EQ(lockModesConflict(held, asked), expected)
          << "held " << lockModeNames[held] << ", asked "
          << lockModeNames[asked];
    }
  }
}

// Held mode 0 gives no conflict even against an unknown request; otherwise an unknown mode on
// either side does. IN stands opposite mode 0 asked and mode 12 held because among the named modes
// it conflicts with Z alone, so those conflicts can only come from the unknown mode.
TEST(LockModesConflictTest, ModesWithoutAName) {
  static const struct {
    uint8_t held, asked;
    bool conflict;
    const char* why;
  } kCases[] = {
      {0, X, false, "mode 0 held holds nothing"},
      {0, kUnknownMode, false, "not even against an unknown request"},
      {IS, kUnknownMode, true, "an unknown request waits for every holder"},
      {IN, 0, true, "mode 0 asked is a request of unknown mode"},
      {IS, 9, true, "a mode above 8 asked has no known compatibility"},
      {12, IN, true, "a mode above 8 held conflicts even with IN"},
      {Z, IN, true, "Z is not even compatible with IN"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(lockModesConflict(c.held, c.asked), c.conflict) << c.why;
  }
  (void)IX, (void)S, (void)SIX, (void)U;
}

// One case of the graph: the deadlock, and what its analysis must hold,
// each written with the transactions' pids.
struct GraphCase {
  const char* name;
  Deadlock deadlock;
  const char* edges;       // "10>20 20>10": waiter>holder, in edge order
  const char* cycles;      // "10 20 | 30 40": each listing in wait order
  const char* bystanders;  // "30>20": each with what it waits behind
  const char* victims;     // "20", the transactions on the victim's thread
  // True when more than one transaction runs on the victim's thread, as the thread id then does
  // not tell them apart.
  bool ambiguous;
  // Judged per cycle: when the transactions on the victim's thread are all outside a cycle, its
  // entry is "-" although victims still lists them.
  const char* cycleVictims;  // "20 | -": per cycle, "-" for none
};

// A waiter with no line for the lock it waits for asks in an unknown mode, so any real hold blocks
// it: in the three-cycle, 10 waits even for 30's S on r1. A line converting from mode 0 names the
// asked mode without holding anything. A plain line on the lock a transaction itself waits for is
// its request and not a hold.
std::vector<GraphCase> graphCases() {
  const LockLine r1 = row(14, 88, 2), r2 = row(12, 230, 4), r3 = row(14, 91, 7),
                 r4 = row(15, 1, 1), t14 = table(14);
  return {
      {"TwoCycle",
       deadlockOf(2, {waiter(10, 1, r1, {held(r2, X)}),
                      waiter(20, 2, r2, {held(r1, X)})}),
       "10>20 20>10", "10 20", "", "20", false, "20"},
      {"TwoIndependentCycles",
       deadlockOf(9, {waiter(10, 1, r1, {held(r2, X)}),
                      waiter(30, 3, r3, {held(r4, X)}),
                      waiter(20, 2, r2, {held(r1, X)}),
                      waiter(40, 4, r4, {held(r3, X)})}),
       "10>20 30>40 20>10 40>30", "10 20 | 30 40", "", "", false, "- | -"},
      {"ThreeCycleListedFromTheFirstInTraceOrder",
       deadlockOf(3, {waiter(30, 3, r3, {held(r1, S)}),
                      waiter(10, 1, r1, {held(r2, X)}),
                      waiter(20, 2, r2, {held(r3, X)})}),
       "30>20 10>30 20>10", "30 20 10", "", "30", false, "30"},
      {"BystanderWaitsBehindACycle",
       deadlockOf(1,
                  {waiter(10, 1, r1, {held(r2, X), held(t14, IX)}),
                   waiter(20, 2, r2, {held(r1, X)}), waiter(30, 3, t14, {})}),
       "10>20 20>10 30>10", "10 20", "30>10", "10", false, "10"},
      {"ConversionDeadlockBothConvertingSToX",
       deadlockOf(2, {waiter(10, 1, r1, {converting(r1, S, X)}),
                      waiter(20, 2, r1, {converting(r1, S, X)})}),
       "10>20 20>10", "10 20", "", "20", false, "20"},
      {"CompatibleHolderIsNoEdge",
       // 10 asks IS of the table: 20's IX goes with it, 30's X does not.
       deadlockOf(7, {waiter(10, 1, t14, {converting(t14, 0, IS)}),
                      waiter(20, 2, r1, {held(t14, IX)}),
                      waiter(30, 3, r2, {held(t14, X)})}),
       "10>30", "", "10>30 20 30", "", false, ""},
      {"UpdateGoesWithShareButNotWithUpdate",
       deadlockOf(7, {waiter(10, 1, r1, {converting(r1, S, U)}),
                      waiter(20, 2, r2, {held(r1, S)}),
                      waiter(30, 3, r2, {held(r1, U)})}),
       "10>30", "", "10>30 20 30", "", false, ""},
      {"UnknownAskedModeWaitsForEveryHolder",
       deadlockOf(7,
                  {waiter(10, 1, t14, {}), waiter(20, 2, r1, {held(t14, IS)}),
                   waiter(30, 3, r2, {held(t14, IN)})}),
       "10>20 10>30", "", "10>20,30 20 30", "", false, ""},
      {"AWaiterForTheSameLockDoesNotHoldIt",
       deadlockOf(7, {waiter(10, 1, r1, {}), waiter(20, 2, r1, {held(r1, X)})}),
       "", "", "10 20", "", false, ""},
      {"SharedVictimThread",
       deadlockOf(1, {waiter(10, 1, r1, {held(r2, X)}),
                      waiter(20, 1, r2, {held(r1, X)}), waiter(30, 2, r1, {})}),
       "10>20 20>10 30>20", "10 20", "30>20", "10 20", true, "10 20"},
      {"SharedVictimThreadAcrossCycleAndBystander",
       deadlockOf(1, {waiter(10, 2, r1, {held(r2, X)}),
                      waiter(20, 3, r2, {held(r1, X)}), waiter(30, 1, r1, {}),
                      waiter(40, 1, r3, {})}),
       "10>20 20>10 30>20", "10 20", "30>20 40", "30 40", true, "-"},
      {"ComponentThatIsNoSimpleCycle",
       // 10 <-> 20 <-> 30: one walk through all three, 20 passed twice.
       deadlockOf(7, {waiter(10, 1, r1, {held(r3, X)}),
                      waiter(20, 2, r3, {held(r1, X), held(r2, X)}),
                      waiter(30, 3, r2, {held(r3, X)})}),
       "10>20 20>10 20>30 30>20", "10 20 30 20", "", "", false, "-"},
  };
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// GraphCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const GraphCase& c, std::ostream* os) { *os << c.name; }

class WaitGraphTest : public testing::TestWithParam<GraphCase> {};

TEST_P(WaitGraphTest, EdgesCyclesBystandersVictims) {
  const GraphCase& c = GetParam();
  WaitAnalysis a = analyseWaits(c.deadlock);
  // Order counts in these texts: edges come by waiter in trace order, so moving a transaction
  // within a case changes the expected string too.
  EXPECT_EQ(edgesText(c.deadlock, a), c.edges);
  EXPECT_EQ(cyclesText(c.deadlock, a), c.cycles);
  EXPECT_EQ(bystandersText(c.deadlock, a), c.bystanders);
  EXPECT_EQ(pidsText(c.deadlock, a.victims), c.victims);
  EXPECT_EQ(a.victimAmbiguous, c.ambiguous);
  EXPECT_EQ(cycleVictimsText(c.deadlock, a), c.cycleVictims);
  for (const WaitCycle& cycle : a.cycles) checkWalk(a, cycle);
}

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, WaitGraphTest, testing::ValuesIn(graphCases()),
                         [](const auto& info) { return info.param.name; });

TEST(WaitGraphTest, EdgeCarriesTheLockAndBothModes) {
  LockLine r1 = row(14, 91, 7);
  Deadlock d = deadlockOf(
      2, {waiter(10, 3, r1, {converting(r1, S, X)}),
          waiter(20, 2, table(14), {held(table(12), IS), held(r1, S)})});
  WaitAnalysis a = analyseWaits(d);
  ASSERT_EQ(a.edges.size(), 1u);
  // waiter and holder are positions in the deadlock's transactions, so 0 and 1 stand for pids 10
  // and 20.
  const WaitEdge& e = a.edges[0];
  EXPECT_EQ(e.waiter, 0);
  EXPECT_EQ(e.holder, 1);
  EXPECT_EQ(e.fileId, 14);
  EXPECT_EQ(e.page, 91u);
  EXPECT_EQ(e.row, 7);
  EXPECT_EQ(e.lockType, 'R');
  EXPECT_EQ(e.holderLock, 1);
  EXPECT_EQ(e.askedMode, X);
  EXPECT_EQ(e.heldMode, S);
  // 20 waits for table 14, which nobody holds, so no edge leads back and neither transaction is in
  // a cycle.
  EXPECT_EQ(a.cycleOf, (std::vector<int>{-1, -1}));
}

TEST(WaitGraphTest, ConvertingHolderHoldsItsOldMode) {
  // 20 converts IX to SIX on the table 10 waits for in IS: IX goes with
  // IS, so only its old mode counts and there is no edge.
  LockLine t14 = table(14);
  Deadlock d = deadlockOf(
      2, {waiter(10, 1, t14, {converting(t14, 0, IS)}),
          waiter(20, 2, row(14, 88, 2), {converting(t14, IX, SIX)})});
  EXPECT_TRUE(analyseWaits(d).edges.empty());
}

TEST(WaitGraphTest, CompleteComponentKeepsTheEdgesItsWalkDoesNotTake) {
  LockLine r1 = row(1, 1, 1), r2 = row(2, 2, 2), r3 = row(3, 3, 3);
  Deadlock d = deadlockOf(7, {waiter(10, 1, r1, {held(r2, X), held(r3, X)}),
                              waiter(20, 2, r2, {held(r1, X), held(r3, X)}),
                              waiter(30, 3, r3, {held(r1, X), held(r2, X)})});
  WaitAnalysis a = analyseWaits(d);
  // The walk takes 10>20, 20>30 and 30>10, three of the six edges. The other three must still be
  // kept, in edge order, or the analysis would lose waits that are real.
  EXPECT_EQ(cyclesText(d, a), "10 20 30");
  ASSERT_EQ(a.cycles.size(), 1u);
  std::string other;
  for (int e : a.cycles[0].otherEdges) other += edgeText(d, a.edges[e]) + " ";
  EXPECT_EQ(other, "10>30 20>10 30>20 ");
}

TEST(WaitGraphTest, RefusedDeadlockHasAnEmptyAnalysis) {
  // Without the refusal this transaction would be both a bystander and on the victim's thread, so
  // the empty lists below come from the refused flag.
  Deadlock d = deadlockOf(1, {waiter(10, 1, row(1, 1, 1), {})});
  d.refused = true;
  WaitAnalysis a = analyseWaits(d);
  EXPECT_TRUE(a.edges.empty());
  EXPECT_TRUE(a.bystanders.empty());
  EXPECT_TRUE(a.victims.empty());
  // Empty, not one -1 per transaction, so cycleOf must not be indexed for a refused deadlock.
  EXPECT_TRUE(a.cycleOf.empty());
}

}  // namespace
