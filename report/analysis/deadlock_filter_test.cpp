/*
 * Runs DeadlockFilter over four small deadlocks built in memory and compares what it keeps, hides
 * or refuses with fixed expectations. Most filters are covered by one table of cases, where each
 * case sets up a fresh filter and spells the deadlocks it kept as letters. Separate tests cover
 * noted table names, active(), the error messages and the hiding of parties. Tests that read times
 * without an offset first set the zone to UTC, because such texts mean local time while the
 * deadlocks' seconds count from the epoch in UTC.
 */
#include "report/analysis/deadlock_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/deadlock_values.h"
#include "tests/support/scoped_env.h"

namespace {

constexpr int32_t kFirst = 1797844445;    // 2026-12-21 09:14:05 UTC
constexpr int32_t kSecond = kFirst + 64;  // 09:15:09

// The shapes of the example's two deadlocks: ORDERS (12) and STOCK (14)
// named in the first, only file ids in the second; a third, refused; a
// fourth like the first, but without its time record.
std::vector<Deadlock> deadlocks() {
  Deadlock first = deadlockOf(
      100, kFirst, 2,
      {partyOf(1204, 1, 14, 88, 2,
               {tableLockOf(12, 2, "APPL.ORDERS"), rowLockOf(12, 230, 4, 5)}),
       partyOf(1377, 2, 12, 230, 4,
               {tableLockOf(14, 2, "APPL.STOCK"), rowLockOf(14, 88, 2, 5)})});
  // This one differs from the first in what the cases select by: three parties instead of two, no
  // lock on file 12, no table names of its own, and a negative pid.
  Deadlock second =
      deadlockOf(900, kSecond, 2,
                 {partyOf(2051, 3, 14, 91, 7, {rowLockOf(14, 88, 2, 5)}),
                  partyOf(1204, 2, 14, 88, 2, {rowLockOf(14, 91, 7, 3)}),
                  partyOf(-25536, 1, 15, 0, 0, {tableLockOf(15, 1)})});
  Deadlock refused;
  refused.offset = 2000;
  refused.refused = true;
  // A copy of the first, so table, application and party filters must treat both alike and only a
  // time window may part them. With seconds at 0 it would slip under any later --to if hasTime
  // were not checked.
  Deadlock untimed = first;
  untimed.offset = 3000;
  untimed.seconds = 0;
  untimed.hasTime = false;
  return {first, second, refused, untimed};
}

// One row of the table: the settings, and the letters expected in the order deadlocks() returns
// them. An empty text means that nothing is kept.
struct FilterCase {
  FilterSettings settings;
  // One letter a deadlock: F first, S second, R refused, U untimed.
  const char* kept;
  const char* why;
};

// This helper and the four after it set a single field and leave the rest at their defaults, so a
// failing case points at one filter.
FilterSettings from(const char* t) {
  FilterSettings s;
  s.from = t;
  return s;
}
FilterSettings to(const char* t) {
  FilterSettings s;
  s.to = t;
  return s;
}
FilterSettings tables(std::vector<std::string> t) {
  FilterSettings s;
  s.tables = t;
  return s;
}
FilterSettings apps(std::vector<int> a) {
  FilterSettings s;
  s.apps = a;
  return s;
}
FilterSettings parties(int n) {
  FilterSettings s;
  s.minParties = n;
  return s;
}

// The times are chosen around 09:14:05 and 09:15:09. A --from of 09:15 starts at 09:15:00 and
// leaves only the second, while a --to of 09:14 ends where 09:15:00 begins and leaves only the
// first.
const FilterCase kCases[] = {
    {FilterSettings(), "FSRU", "no filter keeps everything"},
    {from("2026-12-21T09:15"), "S", "a window that cuts between the two"},
    {to("2026-12-21T09:14"), "F", "--to takes the whole minute it names"},
    {to("2026-12-21T09:14:04"), "", "before the first: nothing"},
    {from("2026-12-21T09:14:05"), "FS", "--from is inclusive"},
    {from("2026-12-21T10:14:05+01:00"), "FS", "an offset"},
    {to("2026-12-21"), "FS", "a date is its whole day"},
    {to("2030-01-01"), "FS", "a deadlock without its time lies in no window"},
    {tables({"APPL.ORDERS"}), "FU", "a qualified name"},
    {tables({"stock"}), "FU", "a name alone, any case, any creator"},
    {tables({"OTHER.STOCK"}), "", "another creator's table of that name"},
    {tables({"14"}), "FSU", "a file id, held or waited for"},
    {tables({"15"}), "S", "a file id only waited for in the second"},
    {tables({"99", "12"}), "FU", "any of several tables"},
    {apps({1377}), "FU", "an application"},
    {apps({40000}), "S", "a pid beyond 32767 as its unsigned reading"},
    {apps({7, 2051}), "S", "any of several applications"},
    {parties(3), "S", "at least three parties"},
    {parties(2), "FSU", "at least two"},
    {[] {
       // File 14 alone keeps F, S and U, and process 1377 alone keeps F and U. The result FU shows
       // that both must hold, as either one being enough would let S through.
       FilterSettings s = tables({"14"});
       s.apps = {1377};
       return s;
     }(),
     "FU", "every filter given must hold"},
    {[] {
       FilterSettings s;
       s.victimsOnly = true;
       return s;
     }(),
     "FSRU", "victims-only selects nothing away"},
};

TEST(DeadlockFilterTest, KeepsTheDeadlocksEveryFilterAllows) {
  ScopedTimeZone zone("UTC0");
  std::vector<Deadlock> all = deadlocks();
  for (const FilterCase& c : kCases) {
    DeadlockFilter filter;
    std::string error;
    ASSERT_TRUE(filter.setUp(c.settings, &error)) << c.why << ": " << error;
    std::string kept;
    for (size_t i = 0; i < all.size(); ++i) {
      // The index picks the letter, so the order and number of deadlocks() must match this text. A
      // fifth deadlock needs a fifth letter here.
      if (filter.keeps(all[i])) kept += "FSRU"[i];
    }
    EXPECT_EQ(kept, c.kept) << c.why;
  }
}

TEST(DeadlockFilterTest, NotedNamesNameTablesOnlyRowLocksShow) {
  // Declared before the filter, which keeps only a pointer to the names, so they outlive it.
  TableNames names;
  std::string error;
  ASSERT_TRUE(names.parse("15,APPL.CUSTOMER\n", "names.csv", &error));
  DeadlockFilter filter;
  ASSERT_TRUE(filter.setUp(tables({"customer"}), &error));
  // Names may be set after setUp, since they are looked up when keeps runs.
  filter.useNames(&names);
  std::vector<Deadlock> all = deadlocks();
  // No lock or wait in the first deadlock concerns file 15, so the noted name has nothing to
  // match.
  EXPECT_FALSE(filter.keeps(all[0]));
  EXPECT_TRUE(filter.keeps(all[1]));
  // With a database only the catalog names tables.
  all[1].usedDatabase = true;
  EXPECT_FALSE(filter.keeps(all[1]));
}

TEST(DeadlockFilterTest, ActiveOnlyWithAFilter) {
  DeadlockFilter none, some;
  std::string error;
  ASSERT_TRUE(none.setUp(FilterSettings(), &error));
  ASSERT_TRUE(some.setUp(parties(2), &error));
  EXPECT_FALSE(none.active());
  EXPECT_TRUE(some.active());
}

TEST(DeadlockFilterTest, RefusesBadTimesAndAnEmptyWindow) {
  ScopedTimeZone zone("UTC0");
  const struct {
    FilterSettings settings;
    const char* error;
  } kBad[] = {
      {from("21.12.2026"),
       "Option --from needs an ISO 8601 time such as 2026-12-21T09:14:05 "
       "(local time) or 2026-12-21T09:14:05+01:00; '21.12.2026' is not one."},
      {to("2026-12-21T25:00"),
       "Option --to needs an ISO 8601 time such as 2026-12-21T09:14:05 "
       "(local time) or 2026-12-21T09:14:05+01:00; '2026-12-21T25:00' is not "
       "one."},
      {[] {
         // The 22nd starts at the very moment the 21st ends. The bounds are equal, which is the
         // closest pair that must still be refused.
         FilterSettings s = from("2026-12-22");
         s.to = "2026-12-21";
         return s;
       }(),
       "Option --from=2026-12-22 lies after --to=2026-12-21: no deadlock "
       "could be shown."},
  };
  for (const auto& c : kBad) {
    DeadlockFilter filter;
    std::string error;
    EXPECT_FALSE(filter.setUp(c.settings, &error));
    EXPECT_EQ(error, c.error);
  }
}

TEST(DeadlockFilterTest, VictimsOnlyHidesTheOtherParties) {
  FilterSettings s;
  s.victimsOnly = true;
  DeadlockFilter filter;
  std::string error;
  ASSERT_TRUE(filter.setUp(s, &error));
  // The victim is the middle party here, so hiding by position instead of by the victim flag would
  // show.
  Deadlock d = deadlocks()[1];
  filter.narrow(&d);
  ASSERT_EQ(d.transactions.size(), 3u);  // all stay in the value
  EXPECT_TRUE(d.transactions[0].hidden);
  EXPECT_FALSE(d.transactions[1].hidden);  // the victim, on thread 2
  EXPECT_TRUE(d.transactions[2].hidden);

  DeadlockFilter none;
  ASSERT_TRUE(none.setUp(FilterSettings(), &error));
  Deadlock untouched = deadlocks()[1];
  none.narrow(&untouched);
  for (const auto& t : untouched.transactions) EXPECT_FALSE(t.hidden);
}

}  // namespace
