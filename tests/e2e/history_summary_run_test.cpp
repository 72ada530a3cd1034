// The summary over a store (--history --summary), its comparison of two
// periods (--compare) and --fail-on-new, on the fixture of three hosts
// over ten days (tests/support/history_traces.h) stored into both back
// ends: the counts are those the test reckons from what it wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/history_traces.h"
#include "tests/support/run_program.h"
#include "tests/support/store_targets.h"
#include "tests/support/store_test.h"
#include "tests/support/test_files.h"

namespace {

// Midnight UTC at the start of day n of the fixture. Day 0 is 2026-12-20: the cases below pair
// --from=2026-12-23 with day(3). As an upper bound it is exclusive, so --to=2026-12-25, which
// includes that day, pairs with day(6).
uint32_t day(int n) {
  return kHistoryDay0 + static_cast<uint32_t>(n) * kHistoryDay;
}

// The text between the heading that starts with title and the next one.
std::string section(const std::string& summary, const std::string& title) {
  // The title need only be the beginning of the heading. A missing section gives "", which callers
  // can assert on.
  size_t at = summary.find("------- " + title);
  if (at == std::string::npos) return "";
  // Searching from at + 1 keeps the heading from ending its own section. If one of the two markers
  // is missing, find gives npos, the largest size_t, and min picks the other; if both are, substr
  // runs to the end of the summary.
  size_t end = summary.find("\n-------", at + 1);
  size_t close = summary.find("\n=======", at + 1);
  return summary.substr(at, std::min(end, close) - at);
}

// The list rows of a summary section, "count victims" by row: "table 14",
// "statement ORDPLAN 4", "application 1100".
std::map<std::string, std::string> listRows(const std::string& text,
                                            const std::string& kind) {
  std::map<std::string, std::string> rows;
  std::istringstream in(text);
  std::string line;
  // Two lines are dropped before the rows: the section's heading and the line under it. The rows
  // then end at the first blank line.
  std::getline(in, line);
  std::getline(in, line);
  while (std::getline(in, line) && !line.empty()) {
    // rfind with position 0 is a starts-with test: a line indented this deeply continues the row
    // above and has no counts of its own.
    if (line.rfind("                       ", 0) == 0) continue;  // a text
    std::istringstream fields(line);
    std::string count, victims, share, name, word;
    // The share is read just to get past it; the words after it name the row.
    fields >> count >> victims >> share;
    std::vector<std::string> words;
    while (fields >> word) words.push_back(word);
    if (kind == "table") {
      name = words.back().substr(0, words.back().size() - 1);  // "14)"
    } else if (kind == "statement") {
      // The first word is creator.plan and the third the section number, so the key keeps what
      // follows the dot and that number, as in "ORDPLAN 4". The creator is left out because the
      // expected keys are built without it.
      name = words[0].substr(words[0].find('.') + 1) + " " + words[2];
    } else {
      name = words[0];
    }
    rows[kind + " " + name] = count + " " + victims;
  }
  return rows;
}

// Fills the store with the fixture's traces before each test, then lets the test run the program
// on it. Tests read the summary that historySummary returns and find the run's console output in
// last_.
class HistorySummaryRunTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // A skip or fatal failure in the base SetUp returns from that function alone, so it has to be
    // checked here before store_ is used.
    if (IsSkipped() || HasFatalFailure()) return;
    writeFile(work_.file("names.csv"), kHistoryNames);
    // Each host's trace stored by a run of its own; the store names the
    // machine that ran it, so the test names the hosts afterwards.
    for (const HistoryHost& host : historyFixture()) {
      const std::string trace = host.host + ".trc";
      writeFile(work_.file(trace), historyTrace(host.plan));
      ProgramRun run =
          vornkape({"--store=" + store_->dest(), "--names=names.csv", trace,
                    host.host + ".rpt", "/N"});
      ASSERT_EQ(run.exitCode, 0) << run.console;
      // Finds the trace just stored by the end of its path, so the trace files need distinct
      // names. An empty answer is what the test takes for success.
      ASSERT_EQ(store_->query("UPDATE traces SET host = '" + host.host +
                              "' WHERE path LIKE '%/" + trace + "';"),
                "");
    }
  }

  ProgramRun vornkape(std::vector<std::string> args) {
    std::vector<std::string> env = store_->environment();
    env.push_back("NO_COLOR=1");
    // zone_ is read anew at each run, so a test can change the local time between two runs on the
    // same store.
    env.push_back("TZ=" + zone_);
    return runVornkape(work_.path(), args, "", env);
  }

  // The summary file of a --history run with args; its exit code in *code.
  std::string historySummary(std::vector<std::string> args,
                             int* code = nullptr) {
    // The tests compare whole lists, so --top has to be large enough that no row of the fixture is
    // cut off.
    args.insert(args.begin(), {"--history=" + store_->dest(), "--summary-only",
                               "--summary=summary.txt", "--top=20"});
    args.push_back("report.txt");
    ProgramRun run = vornkape(args);
    // A caller that passes code judges the exit code itself; for the others anything but 0 fails
    // the test.
    if (code != nullptr) {
      *code = run.exitCode;
    } else {
      EXPECT_EQ(run.exitCode, 0) << run.console;
    }
    last_ = run;
    return readFile(work_.file("summary.txt"));
  }

  ProgramRun last_;
  // With UTC, the dates in the options begin at the same seconds as day() gives.
  std::string zone_ = "UTC";  // the runs' local time
};

// Reckons each case a second time from the fixture's plan, applying the filters by hand, and
// compares the result with the three lists and the total in the summary.
TEST_P(HistorySummaryRunTest, CountsWhatTheTracesHold) {
  struct Case {
    const char* why;
    std::vector<std::string> args;
    // Half-open: from belongs to the range, to does not. Both must be kept in step with the dates
    // in args.
    uint32_t from, to;  // the deadlocks it covers
    std::vector<std::string> hosts;
    // What the deadlocks must hold: a lock on or a wait for the table, a
    // party of the application, as many parties (0, none: any).
    uint16_t table = 0;
    int app = 0;
    size_t parties = 0;
  };
  const Case cases[] = {
      {"the whole store", {}, day(0), day(10), {}},
      {"a period",
       {"--from=2026-12-23", "--to=2026-12-25"},
       day(3),
       day(6),
       {}},
      {"one host", {"--host=beta"}, day(0), day(10), {"beta"}},
      {"two hosts over a period",
       {"--host=alpha", "--host=gamma", "--from=2026-12-27"},
       day(7),
       day(10),
       {"alpha", "gamma"}},
      {"a table", {"--table=15"}, day(0), day(10), {}, 15},
      {"a table and an application",
       {"--table=12", "--app=1137"},
       day(0),
       day(10),
       {},
       12,
       1137},
      {"an application on one host over a period",
       {"--app=1204", "--host=beta", "--from=2026-12-23"},
       day(3),
       day(10),
       {"beta"},
       0,
       1204},
      {"three parties over a period",
       {"--min-parties=3", "--to=2026-12-25"},
       day(0),
       day(6),
       {},
       0,
       0,
       3},
      {"three parties waiting for a table",
       {"--min-parties=3", "--table=14"},
       day(0),
       day(10),
       {},
       14,
       0,
       3},
  };
  for (const Case& c : cases) {
    std::string summary = historySummary(c.args);
    std::map<std::string, int64_t> expected;
    for (const HistoryHost& host : historyFixture()) {
      if (!c.hosts.empty() && std::find(c.hosts.begin(), c.hosts.end(),
                                        host.host) == c.hosts.end()) {
        continue;
      }
      for (const PlannedDeadlock& d : host.plan) {
        if (d.seconds < c.from || d.seconds >= c.to) continue;
        const std::vector<HistoryParty> parties =
            historyParties(d.shape, d.variant);
        // A filter of 0 counts as met from the start. Otherwise one party is enough to meet it,
        // and table and application may be met by different parties of the same deadlock.
        bool table = c.table == 0, app = c.app == 0;
        for (const HistoryParty& p : parties) {
          table = table || p.waitsFor.fileId == c.table;
          for (const TestLock& lock : p.locks) {
            table = table || lock.fileId == c.table;
          }
          app = app || p.pid == c.app;
        }
        if (!table || !app || parties.size() < c.parties) continue;
        // The filters choose whole deadlocks, so the rows of all their parties count: with
        // --table=15 the other tables of those deadlocks are listed too. The set makes two parties
        // waiting for the same table add 1 to it, not 2.
        std::set<std::string> rows;  // each counts once a deadlock
        for (const HistoryParty& p : parties) {
          rows.insert("table " + std::to_string(p.waitsFor.fileId));
          rows.insert(std::string("statement ") + p.plan + " " +
                      std::to_string(p.section));
          rows.insert("application " + std::to_string(p.pid));
        }
        for (const std::string& row : rows) ++expected[row];
        // The total shares the map with the rows under a key of its own, which is taken out again
        // before the lists are compared.
        ++expected["deadlocks"];
      }
    }
    std::map<std::string, std::string> shown;
    for (const auto& [title, kind] :
         std::vector<std::pair<std::string, std::string>>{
             {"Tables waited for", "table"},
             {"Statements", "statement"},
             {"Applications", "application"}}) {
      for (const auto& [row, counts] :
           listRows(section(summary, title), kind)) {
        // Keeps the count and drops the victims: "7 3" becomes "7".
        shown[row] = counts.substr(0, counts.find(' '));
      }
    }
    std::map<std::string, std::string> wanted;
    for (const auto& [row, count] : expected) {
      if (row != "deadlocks") wanted[row] = std::to_string(count);
    }
    EXPECT_EQ(shown, wanted) << c.why << "\n" << summary;
    // The newline pins the end of the number; without it an expected 1 would also be found in 19.
    EXPECT_NE(summary.find("Deadlocks reported:       " +
                           std::to_string(expected["deadlocks"]) + "\n"),
              std::string::npos)
        << c.why << "\n"
        << summary;
  }
}

// The baseline covers days 0 to 6 and the period days 7 to 9, so the two meet at day(7) without
// overlapping.
TEST_P(HistorySummaryRunTest, ComparesTwoPeriods) {
  std::string summary = historySummary({"--from=2026-12-27", "--to=2026-12-29",
                                        "--compare=2026-12-20..2026-12-26"});
  std::string against = section(summary, "Against 2026-12-20..2026-12-26");
  ASSERT_FALSE(against.empty()) << summary;
  std::map<std::string, int64_t> before = historyPlannedCounts(day(0), day(7));
  std::map<std::string, int64_t> now = historyPlannedCounts(day(7), day(10));
  EXPECT_NE(against.find("Reported in the baseline: 19\n"), std::string::npos)
      << against;
  // Each subsection's rows but the shapes', as "table 16 0 2".
  std::map<std::string, std::set<std::string>> shown;
  std::string part, line;
  std::istringstream in(against);
  while (std::getline(in, line)) {
    // An unindented line opens a subsection, known by its first word: "New", "Gone", "Grown:" or
    // "Shrunk:". The colon stays, as the expected keys have it too.
    if (!line.empty() && line[0] != ' ') {
      part = line.substr(0, line.find(' '));
      continue;
    }
    std::istringstream fields(line);
    std::string baseline, period, change, kind, name, word;
    fields >> baseline >> period >> change >> kind;
    if (kind == "table") {
      while (fields >> word) name = word.substr(0, word.size() - 1);
    } else if (kind == "statement") {
      // The second read into word overwrites the first, which skips the word between the plan and
      // its section number.
      fields >> name >> word >> word;
      name = name.substr(name.find('.') + 1) + " " + word;
    } else if (kind == "application") {
      fields >> name;
    } else {
      // Shape rows end up here and are checked by their text further down; so do blank lines,
      // which leave kind empty.
      continue;
    }
    shown[part].insert(kind + " " + name + " " + baseline + " " + period);
  }
  std::map<std::string, std::set<std::string>> expected;
  // The union of both periods' rows, since a row that is new or gone is missing from one of the
  // maps. Looking it up there with [] gives 0.
  std::set<std::string> all;
  for (const auto& entry : before) all.insert(entry.first);
  for (const auto& entry : now) all.insert(entry.first);
  for (const std::string& row : all) {
    // Rows with equal counts are expected in no subsection.
    if (row.rfind("shape", 0) == 0 || before[row] == now[row]) continue;
    // The order matters: a row with 0 before is new, however large it is now, and would otherwise
    // pass for grown. Table 16 goes from 0 to 2 and is expected under "New" as "table 16 0 2".
    const char* part = before[row] == 0         ? "New"
                       : now[row] == 0          ? "Gone"
                       : now[row] > before[row] ? "Grown:"
                                                : "Shrunk:";
    expected[part].insert(row + " " + std::to_string(before[row]) + " " +
                          std::to_string(now[row]));
  }
  EXPECT_EQ(shown, expected) << against;
  // The shapes: D new, C gone, A grown, B shrunk.
  for (const char* row : {"         0       2      +2  shape ",
                          "         5       0      -5  shape ",
                          "         7      12      +5  shape ",
                          "         7       3      -4  shape "}) {
    EXPECT_NE(against.find(row), std::string::npos) << row << "\n" << against;
  }
}

TEST_P(HistorySummaryRunTest, ShowsEachTopRowPerDayAndWhatIsNew) {
  // The last three days, each row's counts a day and whether it was seen
  // before them; the rows as the lists name them. Days begin at midnight
  // local time: in a zone 6 hours 55 minutes east of UTC, within the hour
  // of a deadlock of each day (17:10 UTC, the next day's), in which the
  // period also begins and ends.
  const struct {
    const char* zone;
    // POSIX counts zone offsets positive to the west, so the -6:55 in the zone string lies east of
    // UTC, here 24900 seconds.
    uint32_t east;  // seconds
  } kZones[] = {{"UTC", 0}, {"<+0655>-6:55", 6 * 3600 + 55 * 60}};
  for (const auto& z : kZones) {
    SCOPED_TRACE(z.zone);
    zone_ = z.zone;
    // Local midnight in UTC seconds. In the eastern zone day 7 begins at 17:05 UTC on day 6, so a
    // deadlock at 17:10 falls five minutes into it.
    auto local = [&](int d) { return day(d) - z.east; };
    std::string trends = section(
        historySummary({"--from=2026-12-27", "--to=2026-12-29", "--trends"}),
        "Trends by day");
    ASSERT_FALSE(trends.empty());
    EXPECT_NE(trends.find("3 days from 2026-12-27 00:00"), std::string::npos)
        << trends;
    std::map<std::string, int64_t> before =
        historyPlannedCounts(local(0), local(7));
    std::map<std::string, std::string> shown, expected;
    std::istringstream in(trends);
    std::string line, part, counts;
    while (std::getline(in, line)) {
      // A heading sets the part; a blank line clears it until the next heading.
      if (line.empty() || line.rfind("-------", 0) == 0 || line[0] != ' ') {
        part = line;
        continue;
      }
      size_t colon = line.find(": ");
      // Each row takes two lines, so a skipped one must take its counts line with it, or the
      // reading falls out of step.
      if (colon == std::string::npos || part == "Shapes") {
        std::getline(in, counts);
        continue;
      }
      std::string name = line.substr(2, colon - 2), row;
      if (part == "Tables waited for") {
        // Takes two characters after the last space, which suits the fixture's two-digit table
        // numbers.
        row = "table " + name.substr(name.rfind(' ') + 1, 2);
      } else if (part == "Statements") {
        row = "statement " +
              name.substr(name.find('.') + 1,
                          name.find(' ') - name.find('.') - 1) +
              " " + name.substr(name.rfind(' ') + 1);
      } else {
        row = "application " + name;
      }
      std::getline(in, counts);
      // Cutting three characters leaves one space before the first count, matching wanted, which
      // puts a space before each number.
      shown[row] = line.substr(colon + 2) + " |" + counts.substr(3);
      std::string wanted;
      int seen = 0;
      for (int d = 7; d < 10; ++d) {
        // Reckoned day by day between local midnights; a row absent on a day counts 0.
        int64_t count = historyPlannedCounts(local(d), local(d + 1))[row];
        wanted += " " + std::to_string(count);
        seen += count > 0 ? 1 : 0;
      }
      // A row without a deadlock before the three days is "new", whatever its days hold. Otherwise
      // the days with a count above 0 are given: 2 0 1 would read "seen on 2 of the last 3 days".
      expected[row] = (before[row] == 0 ? std::string("new")
                                        : "seen on " + std::to_string(seen) +
                                              " of the last 3 days") +
                      " |" + wanted;
    }
    EXPECT_EQ(shown, expected) << trends;
    // The expected rows are built from the rows shown, so this row and the least number of rows
    // make sure that the trends were really read.
    EXPECT_EQ(shown["table 16"], "new | 0 1 1") << trends;
    EXPECT_GT(shown.size(), 10u) << trends;
  }
}

TEST_P(HistorySummaryRunTest, FailsOnANewShapeOnlyWhenAsked) {
  struct Case {
    const char* why;
    std::vector<std::string> args;
    int exitCode;
  };
  // Shape D occurs in the last three days and not in the baseline, which gives exit code 6. In the
  // last case the period lies inside the baseline, so no shape in it can be new.
  const Case cases[] = {
      {"the last days hold the new shape D",
       {"--from=2026-12-27", "--compare=2026-12-20..2026-12-26",
        "--fail-on-new"},
       6},
      {"without --fail-on-new the run succeeds",
       {"--from=2026-12-27", "--compare=2026-12-20..2026-12-26"},
       0},
      {"the last two days hold no shape the last three lack",
       {"--from=2026-12-28", "--compare=2026-12-27..2026-12-29",
        "--fail-on-new"},
       0},
      {"a shape only gone is not new",
       {"--from=2026-12-25", "--to=2026-12-26",
        "--compare=2026-12-20..2026-12-26", "--fail-on-new"},
       0},
  };
  for (const Case& c : cases) {
    int code = -1;
    std::string summary = historySummary(c.args, &code);
    EXPECT_EQ(code, c.exitCode) << c.why << "\n" << last_.console;
    // The message and exit code 6 must come together or not at all.
    EXPECT_EQ(last_.console.find("The period holds deadlock shapes") !=
                  std::string::npos,
              c.exitCode == 6)
        << c.why << "\n"
        << last_.console;
    // The comparison is written to the summary whether or not the run fails on it.
    EXPECT_NE(summary.find("------- Against"), std::string::npos) << c.why;
  }
}

TEST_P(HistorySummaryRunTest, TheRollupsAreWhatTheDeadlocksRowsGive) {
  // The rollups the runs wrote with their deadlocks, against those the
  // migrations make from the deadlocks' rows in a store of version 4.
  const std::string rollups =
      "SELECT trace_id, timed, span_start, file_id, deadlocks, victims,"
      " first_offset, last_offset, first_seconds, table_name FROM"
      " summary_tables ORDER BY 1, 2, 3, 4;"
      " SELECT trace_id, timed, span_start, pid, deadlocks, victims,"
      " victim_transactions, first_offset, last_offset, first_seconds FROM"
      " summary_applications ORDER BY 1, 2, 3, 4;"
      " SELECT trace_id, timed, span_start, plan_creator, plan_name, section,"
      " deadlocks, victims, first_offset, last_offset, first_seconds FROM"
      " summary_statements ORDER BY 1, 2, 3, 4, 5, 6;";
  const std::string written = store_->query(rollups);
  // Guards against two empty answers comparing equal below.
  EXPECT_GT(std::count(written.begin(), written.end(), '\n'), 100) << written;
  // Taken before the store is set back, as the reference for the run after it.
  const std::string summary = historySummary({"--trends"});
  ASSERT_EQ(store_->query(kBackToVersion4Sql), "");
  // This run finds a store of version 4 and has to bring it up to date, so the rollups can be
  // queried again only after it.
  EXPECT_EQ(historySummary({"--trends"}), summary);
  EXPECT_EQ(store_->query(rollups), written);
}

TEST_P(HistorySummaryRunTest, RefusesWhatIsNoPeriod) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"--compare=2026-12-20"}, "Option --compare needs a baseline period"},
      {{"--compare=2026-12-32..2026-12-26"}, "'2026-12-32' is not one."},
      {{"--compare=2026-12-26..2026-12-20"}, "its start lies after its end."},
      {{"--fail-on-new"}, "Option --fail-on-new needs --compare=FROM..TO."},
  };
  for (const Case& c : cases) {
    // Built here and not through historySummary, whose own options would join the ones under test.
    std::vector<std::string> args = {"--history=" + store_->dest()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("report.txt");
    ProgramRun run = vornkape(args);
    EXPECT_EQ(run.exitCode, 4) << c.args[0];
    EXPECT_NE(run.console.find(c.message), std::string::npos) << run.console;
  }
  // alpha.trc is there from SetUp, so the refusal cannot come from a missing input. The period
  // with an open start is not what the message objects to, but the lack of a store to compare in.
  ProgramRun run = vornkape({"--compare=..2026-12-20", "alpha.trc", "x.rpt"});
  EXPECT_EQ(run.exitCode, 4);
  EXPECT_NE(run.console.find("Option --compare needs --history=DEST."),
            std::string::npos)
      << run.console;
}

INSTANTIATE_TEST_SUITE_P(BackEnds, HistorySummaryRunTest,
                         testing::Values("sqlite", "postgres"),
                         [](const auto& info) {
                           // Names the instances after their back end, so a failure shows "sqlite"
                           // or "postgres" in place of an index.
                           return std::string(info.param);
                         });

}  // namespace
