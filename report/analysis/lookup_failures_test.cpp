/*
 * Checks how LookupFailures counts failed database lookups and words them for the console. Each
 * test builds its Deadlock values by hand, passes them to add or a single answer to count, and
 * compares total and text with exact figures. The expected texts also fix the order of the lines:
 * by kind as LookupKind lists them, then by code, lowest first.
 */
#include "report/analysis/lookup_failures.h"

#include <gtest/gtest.h>

#include <string>

#include "report/analysis/wait_graph.h"

namespace {

constexpr LookupAnswer kAnswered{LookupOutcome::kAnswered, 0};
constexpr LookupAnswer kNoRow{LookupOutcome::kNoRow, 100};
constexpr LookupAnswer kNotAsked{};

LookupAnswer failed(int16_t code) { return {LookupOutcome::kFailed, code}; }

// A deadlock with one table lock, one row lock and one replayed request,
// answered as given.
Deadlock deadlockWith(LookupAnswer table, LookupAnswer row,
                      LookupAnswer isolation, LookupAnswer text) {
  Deadlock deadlock;
  // add counts nothing for a deadlock without a database, so the answers below matter only with
  // this flag set.
  deadlock.usedDatabase = true;
  deadlock.transactions.emplace_back();
  DeadlockLock tableLock;
  tableLock.lockType = 'T';
  tableLock.table.answer = table;
  DeadlockLock rowLock;
  rowLock.lockType = 'R';
  rowLock.rowData.answer = row;
  // The row lock has index 1; the test that adds up across deadlocks changes its answer through
  // that index.
  deadlock.transactions[0].locks = {tableLock, rowLock};
  ReplayedApplication application;
  ReplayedRequest request;
  request.isolationAnswer = isolation;
  request.textAnswer = text;
  application.requests.push_back(request);
  deadlock.applications.push_back(application);
  return deadlock;
}

// What counts is the outcome, not a code other than 0: kNoRow carries 100 and adds nothing. Code
// -2 is worded as a package that could not be bound, without a SQLCODE.
TEST(LookupFailuresTest, CountsOnlyFailuresOtherThanNotFound) {
  const struct {
    const char* why;
    Deadlock deadlock;
    int total;
    std::string text;
  } cases[] = {
      {"answered, not found or not asked: nothing to say",
       deadlockWith(kAnswered, kNoRow, kNotAsked, kNoRow), 0, ""},
      {"one engine error",
       deadlockWith(kAnswered, failed(-901), kAnswered, kAnswered), 1,
       "1 database lookup failed; what it would have shown is missing from "
       "the report:\n"
       "   row data: 1 with SQLCODE -901\n"},
      {"each kind, a bind failure among them",
       deadlockWith(failed(-2), failed(-901), failed(-204), failed(-2)), 4,
       "4 database lookups failed; what they would have shown is missing "
       "from the report:\n"
       "   table names: 1, the package could not be bound\n"
       "   row data: 1 with SQLCODE -901\n"
       "   isolation levels: 1 with SQLCODE -204\n"
       "   statement texts: 1, the package could not be bound\n"},
  };
  for (const auto& c : cases) {
    LookupFailures failures;
    failures.add(c.deadlock);
    EXPECT_EQ(failures.total(), c.total) << c.why;
    EXPECT_EQ(failures.text(), c.text) << c.why;
  }
}

TEST(LookupFailuresTest, AddsUpAcrossDeadlocksByKindAndCode) {
  LookupFailures failures;
  Deadlock deadlock =
      deadlockWith(kAnswered, failed(-901), kAnswered, kAnswered);
  failures.add(deadlock);
  failures.add(deadlock);
  // The third deadlock differs only in its code, so it gets a line of its own: 2 with -901, 1 with
  // -1224 and the time lookup below make 4. As a number -1224 is the smaller code, so its line
  // comes first.
  deadlock.transactions[0].locks[1].rowData.answer = failed(-1224);
  failures.add(deadlock);
  // The same code under another kind is not merged with the row data's -901.
  failures.count(LookupKind::kDatabaseTime, failed(-901));
  EXPECT_EQ(failures.total(), 4);
  EXPECT_EQ(failures.text(),
            "4 database lookups failed; what they would have shown is "
            "missing from the report:\n"
            "   row data: 1 with SQLCODE -1224\n"
            "   row data: 2 with SQLCODE -901\n"
            "   the database's time: 1 with SQLCODE -901\n");
}

// Without a database every lookup fails by design; a refused deadlock made
// none.
TEST(LookupFailuresTest, RunsWithoutADatabaseAndRefusedDeadlocksCountNone) {
  LookupFailures failures;
  Deadlock withoutDatabase =
      deadlockWith(failed(-1024), failed(-1024), failed(-1024), failed(-1024));
  withoutDatabase.usedDatabase = false;
  failures.add(withoutDatabase);
  // It has no transactions and no applications, so there is no answer to count although
  // usedDatabase is set.
  Deadlock refused;
  refused.refused = true;
  refused.usedDatabase = true;
  failures.add(refused);
  EXPECT_EQ(failures.total(), 0);
  EXPECT_EQ(failures.text(), "");
}

}  // namespace
