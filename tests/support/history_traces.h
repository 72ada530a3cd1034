// Traces for the history's tests: deadlocks of four recurring shapes at
// chosen times, and the fixture of three hosts over ten days that the
// summaries, trends and comparisons over a store are checked against. The
// parties of each deadlock are known to the test, so that it counts what
// it wrote itself.
#ifndef VORNKAPE_TESTS_SUPPORT_HISTORY_TRACES_H_
#define VORNKAPE_TESTS_SUPPORT_HISTORY_TRACES_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/support/trace_builder.h"

// One transaction of a planned deadlock, with the statement its
// application ran before it (kind, plan of creator APPL, section).
struct HistoryParty {
  int pid;
  int tid;
  TestLock waitsFor;
  std::vector<TestLock> locks;
  const char* request;
  const char* plan;
  int section;
};

// A deadlock to write: its shape, its time (seconds since 1970) and a
// number that varies its rows and pids.
//  A: an order row against a stock row (files 12, 14), thread 2 the victim;
//  B: three parties in a ring over stock and customer rows (14, 15),
//     thread 3 the victim;
//  C: two readers of one customer row both converting to X (15), thread 1
//     the victim;
//  D: an invoice row against an order row (16, 12), thread 1 the victim.
struct PlannedDeadlock {
  char shape;
  uint32_t seconds;
  int variant = 0;
};

std::vector<HistoryParty> historyParties(char shape, int variant);
int historyVictimTid(char shape);

// The trace of plan, in its order: each deadlock after its parties'
// requests, followed by their commits.
std::string historyTrace(const std::vector<PlannedDeadlock>& plan);

// Appends to trace a deadlock of shape (historyParties' parties of
// variant) at seconds and tick: each party's request before it, the
// deadlock with the shape's victim, each party's COMMIT after it. Returns
// the parties.
std::vector<HistoryParty> appendHistoryDeadlock(TraceBuilder* trace, char shape,
                                                int variant, uint32_t seconds,
                                                int32_t tick);

// The names a run without a database is given for the fixture's tables
// (--names): "12,APPL.ORDERS" and so on, one a line.
extern const char kHistoryNames[];

// The fixture: ten days from 2026-12-20 00:00 UTC (kHistoryDay0), three
// hosts.
//  alpha: A once a day on days 0-6, four times a day on days 7-9 (grown);
//  beta:  B on the even days, C on days 0-4 (gone after day 4);
//  gamma: B on the odd days, D on days 8 and 9 (new).
constexpr uint32_t kHistoryDay0 = 1797724800;  // 2026-12-20T00:00:00Z
constexpr uint32_t kHistoryDay = 86400;
struct HistoryHost {
  std::string host;
  std::vector<PlannedDeadlock> plan;
};
std::vector<HistoryHost> historyFixture();

// The counts of each row of each list over the fixture's deadlocks in
// [from, to), as the test reckons them from what it planned: "shape A",
// "table 14", "statement ORDPLAN 4", "application 1100".
std::map<std::string, int64_t> historyPlannedCounts(uint32_t from, uint32_t to);

#endif  // VORNKAPE_TESTS_SUPPORT_HISTORY_TRACES_H_
