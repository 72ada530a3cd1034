/*
 * Builds recurring deadlocks as tables of parties, writes them as trace text, and counts from the
 * same tables what that text holds. historyParties serves both sides: appendHistoryDeadlock writes
 * its parties, and historyPlannedCounts calls it again with the same shape and variant. Its result
 * depends on its arguments alone, so the two calls agree. historyFixture hands out the variants,
 * and historyTrace writes a plan in the order given, without sorting.
 */
#include "tests/support/history_traces.h"

#include <set>

namespace {

// Modes for the last two fields of a TestLock: shape C's kS, kX is a lock held in S that is to
// become X, while the other shapes leave the last field 0.
constexpr uint8_t kIX = 2, kS = 3, kX = 5;
constexpr int32_t kTicksPerSecond = 1000;

}  // namespace

const char kHistoryNames[] =
    "12,APPL.ORDERS\n14,APPL.STOCK\n15,APPL.CUSTOMER\n16,APPL.INVOICE\n";

std::vector<HistoryParty> historyParties(char shape, int variant) {
  auto page = static_cast<uint32_t>(100 + variant);
  // A row must fit in a uint8_t, so it wraps at 200 while the page goes on: variant 203 gives page
  // 303, row 3.
  auto row = static_cast<uint8_t>(variant % 200);
  switch (shape) {
    case 'A':
      return {{1100 + 37 * (variant % 3),
               1,
               {14, page, row, 'R', 0, 0},
               {{12, 0, 0, 'T', kIX, 0}, {12, page, row, 'R', kX, 0}},
               "OPEN",
               "ORDPLAN",
               4},
              {1300 + 7 * (variant % 2),
               2,
               {12, page, row, 'R', 0, 0},
               {{14, 0, 0, 'T', kIX, 0}, {14, page, row, 'R', kX, 0}},
               "EXECUTE",
               "STKPLAN",
               5}};
    // Thread 3 waits for row 1 held by thread 1, which waits for row 2 held by thread 2, which
    // waits for row 9 held by thread 3. Only the page varies here.
    case 'B':
      return {{2051,
               3,
               {15, page, 1, 'R', 0, 0},
               {{14, page, 9, 'R', kX, 0}},
               "EXECUTE",
               "STKPLAN",
               5},
              {1204,
               1,
               {15, page, 2, 'R', 0, 0},
               {{15, page, 1, 'R', kX, 0}},
               "OPEN",
               "RPTPLAN",
               1},
              {1590,
               2,
               {14, page, 9, 'R', 0, 0},
               {{15, page, 2, 'R', kS, 0}},
               "EXECUTE",
               "ORDPLAN",
               3}};
    case 'C':
      return {{1700 + variant % 4,
               1,
               {15, page, row, 'R', 0, 0},
               {{15, page, row, 'R', kS, kX}},
               "EXECUTE",
               "RPTPLAN",
               2},
              {1800,
               2,
               {15, page, row, 'R', 0, 0},
               {{15, page, row, 'R', kS, kX}},
               "EXECUTE",
               "RPTPLAN",
               2}};
    // Any letter but A, B and C lands here. Pid 1100 and ORDPLAN section 4 also occur in shape A,
    // so their counts add up over both shapes.
    default:
      return {{2300,
               1,
               {12, page, row, 'R', 0, 0},
               {{16, page, row, 'R', kX, 0}},
               "EXECUTE",
               "INVPLAN",
               7},
              {1100,
               2,
               {16, page, row, 'R', 0, 0},
               {{12, page, row, 'R', kX, 0}},
               "OPEN",
               "ORDPLAN",
               4}};
  }
}

// The number must be the tid of one of the shape's parties in historyParties.
int historyVictimTid(char shape) {
  return shape == 'A' ? 2 : shape == 'B' ? 3 : 1;
}

std::vector<HistoryParty> appendHistoryDeadlock(TraceBuilder* trace, char shape,
                                                int variant, uint32_t seconds,
                                                int32_t tick) {
  std::vector<HistoryParty> parties = historyParties(shape, variant);
  for (const HistoryParty& p : parties) {
    trace->request(p.pid, p.tid, tick - 400, p.request, "APPL", p.plan,
                   p.section, {"P1: Statement handle 1"});
  }
  trace->start()
      .victim(static_cast<uint16_t>(historyVictimTid(shape)))
      .time(seconds, tick);
  for (const HistoryParty& p : parties) {
    trace->transactionWithLocks(static_cast<uint16_t>(p.pid),
                                static_cast<uint16_t>(p.tid), p.waitsFor,
                                p.locks);
  }
  for (const HistoryParty& p : parties) {
    trace->request(p.pid, p.tid, tick + 200, "COMMIT", "", "", 0, {});
  }
  return parties;
}

std::string historyTrace(const std::vector<PlannedDeadlock>& plan) {
  TraceBuilder trace;
  for (const PlannedDeadlock& d : plan) {
    // The remainder keeps the product within an int32_t: 1797724800 gives 724800 and so 724800000
    // ticks. Ticks start again from 0 every million seconds, which the fixture passes on day 3 at
    // 04:26:40.
    auto tick = static_cast<int32_t>(d.seconds % 1000000 * kTicksPerSecond);
    appendHistoryDeadlock(&trace, d.shape, d.variant, d.seconds, tick);
  }
  return trace.text();
}

std::vector<HistoryHost> historyFixture() {
  std::vector<HistoryHost> hosts = {{"alpha", {}}, {"beta", {}}, {"gamma", {}}};
  auto at = [](int day, int hour, int minute) {
    return kHistoryDay0 + static_cast<uint32_t>(day) * kHistoryDay +
           static_cast<uint32_t>(hour * 3600 + minute * 60);
  };
  // One counter runs over all hosts, so no two deadlocks share a variant; adding or moving a push
  // renumbers those after it, and with them their pages and some pids.
  int variant = 0;
  for (int day = 0; day < 10; ++day) {
    int times = day < 7 ? 1 : 4;
    for (int i = 0; i < times; ++i) {
      hosts[0].plan.push_back({'A', at(day, 2 + 5 * i, 10), variant++});
    }
    if (day % 2 == 0) hosts[1].plan.push_back({'B', at(day, 9, 30), variant++});
    if (day <= 4) hosts[1].plan.push_back({'C', at(day, 14, 5), variant++});
    if (day % 2 == 1)
      hosts[2].plan.push_back({'B', at(day, 11, 45), variant++});
    if (day >= 8) hosts[2].plan.push_back({'D', at(day, 16, 20), variant++});
  }
  return hosts;
}

std::map<std::string, int64_t> historyPlannedCounts(uint32_t from,
                                                    uint32_t to) {
  std::map<std::string, int64_t> counts;
  for (const HistoryHost& host : historyFixture()) {
    for (const PlannedDeadlock& d : host.plan) {
      if (d.seconds < from || d.seconds >= to) continue;
      // A set, so that a deadlock counts once for a row however many parties share it: both
      // parties of shape C give "table 15" and "statement RPTPLAN 2", yet each count rises by one.
      std::set<std::string> rows = {std::string("shape ") + d.shape};
      for (const HistoryParty& p : historyParties(d.shape, d.variant)) {
        rows.insert("table " + std::to_string(p.waitsFor.fileId));
        rows.insert(std::string("statement ") + p.plan + " " +
                    std::to_string(p.section));
        rows.insert("application " + std::to_string(p.pid));
      }
      for (const std::string& row : rows) ++counts[row];
    }
  }
  return counts;
}
