/*
 * Compares the explanation block with its expected wording. A table of cases pairs a hand-built
 * deadlock with the body of its block, and one parameterized test runs analyseWaits and
 * explanationText on each pair and adds the start and end lines. Two separate tests cover lock
 * types and modes that have no name, and the refused deadlock. The wording is compared to the last
 * blank line, so a change of text in the writer has to be made here too.
 */
#include "report/writers/explanation.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tests/support/wait_fixture.h"

namespace {

// Mode codes for the fixture's locks, under the names that the expected text uses: 2 reads IX and
// 4 reads SIX.
constexpr uint8_t IS = 1, IX = 2, S = 3, SIX = 4, X = 5;

constexpr const char* kStart =
    "------- Start of Explanation --------------------\n\n";
constexpr const char* kEnd =
    "------- End of Explanation ----------------------\n\n";

// Gives the deadlock's table locks on fileId the database's name.
void nameTable(Deadlock* d, uint16_t fileId, const std::string& creator,
               const std::string& name) {
  for (DeadlockTransaction& t : d->transactions) {
    for (DeadlockLock& lock : t.locks) {
      // Row locks are left alone: the cases show that a row's text finds the name through a table
      // lock on the same file, so "file id 14 page 91 row 7" turns into "APPL.STOCK page 91 row
      // 7".
      if (lock.lockType != 'T' || lock.fileId != fileId) continue;
      lock.table.known = true;
      lock.table.creator = creator;
      lock.table.name = name;
    }
  }
}

// The example's second deadlock: 2051 and 1204 wait for each other on two
// rows of the stock table, 1590 waits behind both for the table.
Deadlock stockDeadlock() {
  // 1204 has no lock line for page 88 row 2, which it waits for, hence "mode asked not in the
  // trace". 2051 lists its row as converting from S to X, so there the mode is known. The 2 is the
  // victim's thread and picks 1204.
  const LockLine t14 = table(14), r882 = row(14, 88, 2), r917 = row(14, 91, 7);
  return deadlockOf(
      2,
      {waiter(2051, 3, r917,
              {held(t14, IX), held(r882, X), converting(r917, S, X)}),
       waiter(1204, 2, r882,
              {held(table(12), IS), converting(t14, IX, SIX), held(r917, S)}),
       waiter(1590, 1, t14, {held(table(12), IS), held(row(12, 231, 1), S)})});
}

// One parameter of the suite. The name also becomes part of the test's name, so it must be unique
// and made of letters and digits.
struct ExplanationCase {
  const char* name;
  Deadlock deadlock;
  std::string body;  // between the start and the end line
};

// GoogleTest finds this by its name and signature and prints the case's name on a failure, where
// it would otherwise dump the bytes of the struct.
void PrintTo(const ExplanationCase& c, std::ostream* os) { *os << c.name; }

std::vector<ExplanationCase> explanationCases() {
  Deadlock named = stockDeadlock();
  nameTable(&named, 14, "APPL", "STOCK");
  Deadlock eightBit = stockDeadlock();
  // The literal is split after the 8-bit byte because C is a hex digit and would otherwise be read
  // as part of the escape. That byte and the newline each show as a dot: "ST.CK.".
  nameTable(&eightBit, 14, "APPL",
            "ST\xD6"
            "CK\n");
  const LockLine r1 = row(1, 1, 1), r2 = row(2, 2, 2), r3 = row(3, 3, 3);
  // Some cases turn on what blocks what. Transaction 10, asking IS on table 14, is not held up by
  // the IX of 20, so it has no holder. With the ambiguous victim, 40 lists X on the very table it
  // waits for; that counts as the mode asked, so 30 is shown behind 50 and not behind 40. In the
  // last case three transactions wait for each other on three rows, which makes six waits: the
  // walk takes three and the rest become "also" lines. Two of them share pid 10 and are told apart
  // by thread.
  return {
      {"CycleBystanderVictimWithoutNames", stockDeadlock(),
       "Cycle 1: 2051 -> 1204 -> 2051\n"
       "   2051 waits for 1204 on file id 14 page 91 row 7: asks X converting "
       "from S, 1204 holds S\n"
       "   1204 waits for 2051 on file id 14 page 88 row 2: mode asked not in "
       "the trace, 2051 holds X\n"
       "\n"
       "Waiting, not in a cycle: 1590 on file id 14 (held by 2051 in IX, 1204 "
       "in IX converting to SIX)\n"
       "\n"
       "Victim: 1204 (TID 2), in cycle 1.\n"
       "\n"},
      {"TableNamesFromTheDatabase", named,
       "Cycle 1: 2051 -> 1204 -> 2051\n"
       "   2051 waits for 1204 on APPL.STOCK page 91 row 7: asks X converting "
       "from S, 1204 holds S\n"
       "   1204 waits for 2051 on APPL.STOCK page 88 row 2: mode asked not in "
       "the trace, 2051 holds X\n"
       "\n"
       "Waiting, not in a cycle: 1590 on APPL.STOCK (held by 2051 in IX, 1204 "
       "in IX converting to SIX)\n"
       "\n"
       "Victim: 1204 (TID 2), in cycle 1.\n"
       "\n"},
      {"BytesOfANameThatCouldBreakTheLineShowAsDots", eightBit,
       "Cycle 1: 2051 -> 1204 -> 2051\n"
       "   2051 waits for 1204 on APPL.ST.CK. page 91 row 7: asks X converting "
       "from S, 1204 holds S\n"
       "   1204 waits for 2051 on APPL.ST.CK. page 88 row 2: mode asked not "
       "in the trace, 2051 holds X\n"
       "\n"
       "Waiting, not in a cycle: 1590 on APPL.ST.CK. (held by 2051 in IX, "
       "1204 in IX converting to SIX)\n"
       "\n"
       "Victim: 1204 (TID 2), in cycle 1.\n"
       "\n"},
      {"NoCycleAndABystanderBehindNobody",
       deadlockOf(1, {waiter(10, 1, table(14), {converting(table(14), 0, IS)}),
                      waiter(20, 2, row(14, 1, 1), {held(table(14), IX)})}),
       "No cycle: no transaction waits, through the others, for itself.\n"
       "\n"
       "Waiting, not in a cycle: 10 on file id 14 (held by no other "
       "transaction in a conflicting mode)\n"
       "Waiting, not in a cycle: 20 on file id 14 page 1 row 1 (held by no "
       "other transaction in a conflicting mode)\n"
       "\n"
       "Victim: 10 (TID 1), in no cycle.\n"
       "\n"},
      {"AmbiguousVictimAndACycleWithoutIt",
       deadlockOf(
           1, {waiter(10, 1, r1, {held(r2, X)}),
               waiter(20, 2, r2, {held(r1, X)}), waiter(30, 1, table(5), {}),
               waiter(40, 3, table(5), {held(table(5), X)}),
               waiter(50, 1, table(7), {held(table(5), IS)})}),
       "Cycle 1: 10 -> 20 -> 10\n"
       "   10 waits for 20 on file id 1 page 1 row 1: mode asked not in the "
       "trace, 20 holds X\n"
       "   20 waits for 10 on file id 2 page 2 row 2: mode asked not in the "
       "trace, 10 holds X\n"
       "\n"
       "Waiting, not in a cycle: 30 on file id 5 (held by 50 in IS)\n"
       "Waiting, not in a cycle: 40 on file id 5, asking X (held by 50 in "
       "IS)\n"
       "Waiting, not in a cycle: 50 on file id 7 (held by no other "
       "transaction in a conflicting mode)\n"
       "\n"
       "Victim: ambiguous: TID 1 runs 10 (in cycle 1), 30 (in no cycle) and "
       "50 (in no cycle); the trace names the victim only by its thread.\n"
       "\n"},
      {"TwoCyclesTheVictimInTheSecond",
       deadlockOf(4, {waiter(10, 1, r1, {held(r2, X)}),
                      waiter(20, 2, r2, {held(r1, X)}),
                      waiter(30, 3, r3, {held(row(4, 4, 4), X)}),
                      waiter(40, 4, row(4, 4, 4), {held(r3, SIX)})}),
       "Cycle 1: 10 -> 20 -> 10\n"
       "   10 waits for 20 on file id 1 page 1 row 1: mode asked not in the "
       "trace, 20 holds X\n"
       "   20 waits for 10 on file id 2 page 2 row 2: mode asked not in the "
       "trace, 10 holds X\n"
       "\n"
       "Cycle 2: 30 -> 40 -> 30\n"
       "   30 waits for 40 on file id 3 page 3 row 3: mode asked not in the "
       "trace, 40 holds SIX\n"
       "   40 waits for 30 on file id 4 page 4 row 4: mode asked not in the "
       "trace, 30 holds X\n"
       "\n"
       "Victim: 40 (TID 4), in cycle 2.\n"
       "No transaction of cycle 1 runs on the victim's thread.\n"
       "\n"},
      {"ComponentThatIsNoSimpleCycleAndSharedPids",
       deadlockOf(9, {waiter(10, 1, r1, {held(r2, X), held(r3, X)}),
                      waiter(10, 2, r2, {held(r1, X), held(r3, X)}),
                      waiter(30, 3, r3, {held(r1, X), held(r2, X)})}),
       "Cycle 1: 10 (TID 1) -> 10 (TID 2) -> 30 -> 10 (TID 1)\n"
       "   10 (TID 1) waits for 10 (TID 2) on file id 1 page 1 row 1: mode "
       "asked not in the trace, 10 (TID 2) holds X\n"
       "   10 (TID 2) waits for 30 on file id 2 page 2 row 2: mode asked not "
       "in the trace, 30 holds X\n"
       "   30 waits for 10 (TID 1) on file id 3 page 3 row 3: mode asked not "
       "in the trace, 10 (TID 1) holds X\n"
       "   also 10 (TID 1) waits for 30 on file id 1 page 1 row 1: mode asked "
       "not in the trace, 30 holds X\n"
       "   also 10 (TID 2) waits for 10 (TID 1) on file id 2 page 2 row 2: "
       "mode asked not in the trace, 10 (TID 1) holds X\n"
       "   also 30 waits for 10 (TID 2) on file id 3 page 3 row 3: mode asked "
       "not in the trace, 10 (TID 2) holds X\n"
       "\n"
       "Victim: no transaction runs on the victim's thread (TID 9).\n"
       "No transaction of cycle 1 runs on the victim's thread.\n"
       "\n"},
  };
}

class ExplanationTest : public testing::TestWithParam<ExplanationCase> {};

TEST_P(ExplanationTest, Block) {
  const ExplanationCase& c = GetParam();
  // Whole blocks are compared, so a missing or extra blank line between the parts fails as well.
  EXPECT_EQ(explanationText(c.deadlock, analyseWaits(c.deadlock)),
            kStart + c.body + kEnd);
}

// The last argument names each test after its case instead of its index. GoogleTest refuses
// duplicate names.
INSTANTIATE_TEST_SUITE_P(Cases, ExplanationTest,
                         testing::ValuesIn(explanationCases()),
                         [](const auto& info) { return info.param.name; });

TEST(ExplanationTest, LockTypesOtherThanRowAndTable) {
  // A lock is written as file, page, row and type. 10 and 20 have no lock lines, so the modes they
  // ask are unknown and the locks of 30 count as blocking them.
  Deadlock d = deadlockOf(
      1, {waiter(10, 1, {3, 7, 1, 'P'}, {}), waiter(20, 2, {3, 7, 2, 0x05}, {}),
          waiter(30, 3, {3, 9, 0, 'R'},
                 {held({3, 7, 1, 'P'}, X), held({3, 7, 2, 0x05}, 12)})});
  // A printable type is shown as a character in quotes and another as hex, 'P' against 0x05; mode
  // 12 has no name and is shown by its number.
  std::string text = explanationText(d, analyseWaits(d));
  EXPECT_NE(text.find("10 on file id 3 page 7 row 1 lock type 'P' (held by "
                      "30 in X)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("20 on file id 3 page 7 row 2 lock type 0x05 (held by "
                      "30 in mode 12)"),
            std::string::npos)
      << text;
}

TEST(ExplanationTest, RefusedDeadlockHasNoBlock) {
  Deadlock d = stockDeadlock();
  // The transactions stay in place, so the empty result comes from the flag alone. The empty
  // analysis would not fit them if it were read.
  d.refused = true;
  EXPECT_EQ(explanationText(d, WaitAnalysis{}), "");
}

}  // namespace
