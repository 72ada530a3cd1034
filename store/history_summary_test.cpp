// The summary a store gives by its aggregates against the summary a run
// builds from the same deadlocks one by one: the same text, whatever the
// filters and however short the lists.
#include "store/history_summary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "report/analysis/deadlock_filter.h"
#include "report/analysis/deadlock_shape.h"
#include "report/analysis/summary_builder.h"
#include "report/analysis/table_names.h"
#include "report/analysis/wait_graph.h"
#include "report/local_time.h"
#include "report/writers/summary_text.h"
#include "store/deadlock_store.h"
#include "store/sqlite_backend.h"
#include "tests/support/console_capture.h"
#include "tests/support/fresh_scan.h"
#include "tests/support/history_traces.h"
#include "tests/support/keeping_writer.h"
#include "tests/support/scan_text.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_files.h"
#include "trace/scan_state.h"

namespace {

// One scanned trace. The same Deadlock objects are written to the store and given to the builder,
// so a difference between the two summaries can't come from the input.
struct StoredTrace {
  std::string host;
  std::vector<Deadlock> deadlocks;
};

// Comparing the rendered text covers every figure the text writer shows and its order, and a
// failed comparison prints something readable.
std::string summaryText(const Summary& summary) {
  MemoryStream out;
  writeSummaryText(out.stream(), summary);
  return out.text();
}

// Holds one set of deadlocks in two forms: in traces_ as scanned, and in a store written from
// them. builtSummary goes through traces_ one deadlock at a time, storedSummary asks the store,
// and the tests expect equal text from both.
class HistorySummaryTest : public testing::Test {
 protected:
  // Scans each host's trace without a database and keeps its deadlocks, then writes every trace
  // through a DeadlockStore of its own. The traces are written in the order of traces_, which is
  // also the order builtSummary reads them in; ties are broken by first appearance, so the two
  // orders have to agree.
  void SetUp() override {
    ASSERT_TRUE(dir_.valid());
    std::string error;
    ASSERT_TRUE(names_.parse(kHistoryNames, "names", &error)) << error;
    for (const HistoryHost& host : historyFixture()) {
      KeepingWriter keeping;
      TextScanSettings settings;
      settings.writers = {&keeping};
      settings.noDatabase = true;
      scanText(historyTrace(host.plan), settings);
      // Starts the next host with an empty trace state, so that nothing read from this trace is
      // carried over.
      testScan().trace = TraceScan();
      traces_.push_back({host.host, keeping.deadlocks});
    }
    // The tests read through this connection, while the writers below open others on the same
    // file.
    store_ = openSqliteStore(dir_.path() + "/store.db", &error);
    ASSERT_NE(store_, nullptr) << error;
    int inode = 0;
    for (const StoredTrace& trace : traces_) {
      // The store keeps the backend: each trace gets one of its own.
      DeadlockStore writer(openSqliteStore(dir_.path() + "/store.db", &error),
                           &names_);
      TraceIdentity identity;
      identity.host = trace.host;
      identity.path = "/traces/" + trace.host + ".trc";
      identity.device = 1;
      // The inode counts up from 1 on the one device, so no two traces share an identity even
      // though device stays the same.
      identity.inode = ++inode;
      identity.headHash = trace.host;
      ASSERT_TRUE(writer.open(identity, {0, "test", ""}, &error)) << error;
      for (const Deadlock& d : trace.deadlocks) {
        ASSERT_TRUE(writer.write(d, analyseWaits(d))) << writer.failure();
      }
      // The run's summary is handed over empty, so no figure the tests compare can have been taken
      // from it.
      ASSERT_TRUE(writer.finish(Summary())) << writer.failure();
    }
  }

  // The summary a run over every trace writes, filtered by settings.
  std::string builtSummary(const FilterSettings& settings, int top,
                           const std::vector<std::string>& hosts = {}) {
    DeadlockFilter filter;
    filter.useNames(&names_);
    std::string error;
    EXPECT_TRUE(filter.setUp(settings, &error)) << error;
    SummaryBuilder builder;
    builder.useNames(&names_);
    for (const StoredTrace& trace : traces_) {
      // An empty host list means every trace. A trace of another host is skipped whole, before
      // countFound, so its deadlocks don't appear in the found figure either.
      if (!hosts.empty() &&
          std::find(hosts.begin(), hosts.end(), trace.host) == hosts.end()) {
        continue;
      }
      for (const Deadlock& d : trace.deadlocks) {
        // Counted before the filter decides: found includes what the filter drops, and only kept
        // deadlocks reach add.
        builder.countFound();
        if (filter.keeps(d)) builder.add(d, analyseWaits(d));
      }
    }
    return summaryText(builder.summary(top, "", filter.active()));
  }

  // Turns the same settings into a HistorySelection and lets the store do the selecting. The
  // victims-only setting has no field of its own there and arrives only through filtered.
  std::string storedSummary(const FilterSettings& settings, int top,
                            const std::vector<std::string>& hosts = {}) {
    HistorySelection selection;
    TimeStretch stretch;
    if (!settings.from.empty()) {
      EXPECT_TRUE(parseIsoTime(settings.from, &stretch));
      selection.hasFrom = true;
      selection.fromMs = stretch.startMs;
    }
    if (!settings.to.empty()) {
      EXPECT_TRUE(parseIsoTime(settings.to, &stretch));
      selection.hasTo = true;
      // toEndMs is exclusive, so it takes the end of the stretch the text names, not its start;
      // the stretch itself then lies inside the period.
      selection.toEndMs = stretch.endMs;
    }
    selection.tables = settings.tables;
    selection.apps = settings.apps;
    selection.minParties = settings.minParties;
    selection.hosts = hosts;
    // This filter sees no deadlock. It is set up only for active(), the same flag builtSummary
    // passes to its builder.
    DeadlockFilter filter;
    std::string error;
    filter.setUp(settings, &error);
    selection.filtered = filter.active();
    HistorySummary history(*store_);
    Summary summary;
    EXPECT_TRUE(history.summary(selection, top, "", &summary, &error)) << error;
    return summaryText(summary);
  }

  // The period bounds are read as local times; a fixed zone keeps the cases the same on every
  // machine.
  ScopedTimeZone zone_{"UTC"};
  TempDirectory dir_;
  TableNames names_;
  std::vector<StoredTrace> traces_;
  // Declared after dir_ and therefore destroyed before it, so the database is closed while its
  // directory still exists.
  std::unique_ptr<StoreBackend> store_;
};

TEST_F(HistorySummaryTest, GivesTheSummaryARunBuildsFromTheSameDeadlocks) {
  struct Case {
    const char* why;
    FilterSettings filters;
    int top;
  };
  // The filters are given by position: from, to, tables, applications, victims only, least number
  // of parties. The number after them is the length the lists are cut to; 1 and 2 are there to
  // make the cut fall among ties.
  const Case cases[] = {
      {"everything", {}, 10},
      {"lists cut: ties broken by first appearance", {}, 2},
      {"one of each", {}, 1},
      {"a period", {"2026-12-27", "2026-12-29", {}, {}, false, 0}, 10},
      {"a period that starts within a day",
       {"2026-12-22T10:00", "2026-12-25T12:00:30", {}, {}, false, 0},
       10},
      {"a period that starts and ends within the hour of a deadlock",
       {"2026-12-22T09:20:15", "2026-12-28T17:30", {}, {}, false, 0},
       10},
      {"a period within the hour of a deadlock",
       {"2026-12-22T09:25", "2026-12-22T09:40", {}, {}, false, 0},
       10},
      {"a period with nothing in it",
       {"2027-03-01", "2027-03-02", {}, {}, false, 0},
       10},
      {"a table by file id", {"", "", {"15"}, {}, false, 0}, 10},
      {"a table by its name alone, in any case",
       {"", "", {"invoice"}, {}, false, 0},
       10},
      {"a table by creator and name",
       {"", "", {"APPL.STOCK"}, {}, false, 0},
       10},
      {"an application", {"", "", {}, {1204}, false, 0}, 10},
      {"three parties or more", {"", "", {}, {}, false, 3}, 10},
      {"victims only selects nothing", {"", "", {}, {}, true, 0}, 10},
      {"everything at once",
       {"2026-12-21", "2026-12-28", {"14", "CUSTOMER"}, {2051, 1100}, true, 2},
       3},
  };
  // EXPECT lets the remaining cases run after one differs, and why names the case that did.
  for (const Case& c : cases) {
    EXPECT_EQ(storedSummary(c.filters, c.top), builtSummary(c.filters, c.top))
        << c.why;
  }
}

TEST_F(HistorySummaryTest, SelectsByHost) {
  // Both sides get the same hosts, so the store's found figure must leave out the deadlocks of
  // other hosts, as the builder's does.
  for (const std::vector<std::string>& hosts :
       std::vector<std::vector<std::string>>{
           {"alpha"}, {"beta", "gamma"}, {"nowhere"}}) {
    EXPECT_EQ(storedSummary({}, 10, hosts), builtSummary({}, 10, hosts))
        << hosts[0];
  }
}

TEST_F(HistorySummaryTest, ShowsEachShapeAsItsFirstDeadlockHasIt) {
  // The ids of the shapes the store computed when it stored them are
  // those of the cycles read back.
  HistorySummary history(*store_);
  Summary summary;
  std::string error;
  ASSERT_TRUE(history.summary({}, 10, "", &summary, &error)) << error;
  // Stops the test if the list is short: with no shapes the loop below would pass without checking
  // anything. The top of 10 is above the four shapes, so none is cut off.
  ASSERT_EQ(summary.shapes.size(), 4u);
  for (const SummaryShape& shape : summary.shapes) {
    EXPECT_EQ(shapeId(shape.cycles), shape.key);
  }
}

TEST_F(HistorySummaryTest, ComparesAPeriodWithItsBaseline) {
  // Days 7 to 9 against days 0 to 6.
  const uint32_t day7 = kHistoryDay0 + 7 * kHistoryDay;
  // The expected counts come from the fixture's plan, not from the store or the summary builder.
  // Their keys are labels such as "shape A", the form rowOf gives to the rows of the comparison.
  std::map<std::string, int64_t> before =
      historyPlannedCounts(kHistoryDay0, day7);
  std::map<std::string, int64_t> now =
      historyPlannedCounts(day7, kHistoryDay0 + 10 * kHistoryDay);
  // Shape ids by the planned shape's letter.
  std::map<std::string, std::string> letters;
  // Deadlock i of trace h is taken to be the one planned at place i, so the scan must have kept
  // one deadlock for each plan entry, in order. The shape id computed from it then leads back to
  // the planned letter.
  const std::vector<HistoryHost> hosts = historyFixture();
  for (size_t h = 0; h < hosts.size(); ++h) {
    for (size_t i = 0; i < hosts[h].plan.size(); ++i) {
      const Deadlock& d = traces_[h].deadlocks[i];
      letters[shapeId(deadlockShape(d, analyseWaits(d), &names_))] =
          std::string("shape ") + hosts[h].plan[i].shape;
    }
  }
  // Gives a row of any of the four lists its label. A shape id that no planned deadlock has gives
  // an empty label.
  auto rowOf = [&](const SummaryChange& c) {
    if (c.list == "shape") return letters[c.shape];
    if (c.list == "table") return "table " + std::to_string(c.fileId);
    if (c.list == "statement") {
      return "statement " + c.planName + " " + std::to_string(c.section);
    }
    return "application " + std::to_string(c.pid);
  };

  // The baseline's exclusive end is the period's inclusive start, so a deadlock at that very
  // instant counts once, in the period. The seconds are widened to 64 bits before the
  // multiplication, since as milliseconds they don't fit in 32.
  HistorySelection period, baseline;
  period.hasFrom = baseline.hasFrom = true;
  period.hasTo = baseline.hasTo = true;
  period.fromMs = int64_t{day7} * 1000;
  period.toEndMs = int64_t{kHistoryDay0 + 10 * kHistoryDay} * 1000;
  baseline.fromMs = int64_t{kHistoryDay0} * 1000;
  baseline.toEndMs = int64_t{day7} * 1000;
  HistorySummary history(*store_);
  // The three calls build on each other: the aggregates feed the summary, and both go into the
  // comparison.
  HistoryAggregates aggregates;
  Summary summary;
  std::string error;
  ASSERT_TRUE(history.aggregate(period, &aggregates, &error)) << error;
  ASSERT_TRUE(
      history.summaryOf(period, aggregates, 10, "", nullptr, &summary, &error));
  ASSERT_TRUE(history.addComparison(period, aggregates, baseline,
                                    "2026-12-20..2026-12-26", &summary, &error))
      << error;

  const SummaryComparison& c = summary.comparison;
  std::map<std::string, std::string> listed;  // row -> list and counts
  // The list's name becomes part of the value, as in "grown 7 12", so a row with the right counts
  // in the wrong list still fails.
  for (const auto& [name, rows] :
       std::vector<std::pair<std::string, const std::vector<SummaryChange>*>>{
           {"added", &c.added},
           {"gone", &c.gone},
           {"grown", &c.grown},
           {"shrunk", &c.shrunk}}) {
    for (const SummaryChange& change : *rows) {
      listed[rowOf(change)] = name + " " + std::to_string(change.baseline) +
                              " " + std::to_string(change.period);
    }
  }
  std::map<std::string, std::string> expected;
  // The union of both periods' rows; going through one map alone would miss either the new rows or
  // the gone ones.
  std::set<std::string> all;
  for (const auto& entry : before) all.insert(entry.first);
  for (const auto& entry : now) all.insert(entry.first);
  for (const std::string& row : all) {
    // A row missing from a map reads as 0 here, which is what makes it added or gone.
    int64_t was = before[row], is = now[row];
    if (was == is) continue;
    // The tests for zero come first: 0 to 2 is also a rise, but has to be "added", not "grown".
    const char* kind = was == 0   ? "added"
                       : is == 0  ? "gone"
                       : is > was ? "grown"
                                  : "shrunk";
    expected[row] = std::string(kind) + " " + std::to_string(was) + " " +
                    std::to_string(is);
  }
  EXPECT_EQ(listed, expected);
  // The fixture was made to hold one of each.
  EXPECT_EQ(expected["shape D"], "added 0 2");
  EXPECT_EQ(expected["shape C"], "gone 5 0");
  EXPECT_EQ(expected["shape A"], "grown 7 12");
  EXPECT_EQ(expected["shape B"], "shrunk 7 3");
  // Each deadlock has one shape, so the baseline's shapes add up to it: A 7, B 7, C 5 and D 0 make
  // 19.
  EXPECT_EQ(c.baselineDeadlocks, 19);
}

}  // namespace
