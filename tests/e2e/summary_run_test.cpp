// The summary of a long trace: a generated trace of some hundred deadlocks
// of three recurring shapes, whose summary is compared with the counts the
// generator kept while writing it and with a count of the trace's start
// records, and byte for byte with tests/e2e/summary/generated.txt
// (VORNKAPE_UPDATE_GOLDEN=1 writes that file anew; read it before
// committing it).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/history_traces.h"
#include "tests/support/run_program.h"
#include "tests/support/test_files.h"
#include "tests/support/trace_builder.h"

namespace {

constexpr int kDeadlocks = 300;
constexpr uint32_t kStart = 1797844445;  // 2026-12-21 09:14:05 UTC
constexpr int32_t kStartTick = 1000000;
const std::string kExpected =
    std::string(VORNKAPE_SOURCE_DIR) + "/tests/e2e/summary/generated.txt";

// What the generator wrote, counted as it wrote it.
struct Written {
  std::string trace;
  std::map<char, int> shapes;       // 'A', 'B', 'C'
  std::map<int, int> parties;       // deadlocks each pid takes part in
  std::map<int, int> victims;       // deadlocks each pid is the victim of
  std::map<int, int> waitedTables;  // deadlocks waiting on each file id
};

// Shapes A, B and C of the history's traces (tests/support/history_traces.h),
// mixed five to three to two.
Written generate() {
  Written w;
  TraceBuilder trace;
  uint32_t seconds = kStart;
  for (int i = 0; i < kDeadlocks; ++i) {
    int pick = (i * 7 + 3) % 10;
    char shape = pick < 5 ? 'A' : pick < 8 ? 'B' : 'C';
    int victimTid = historyVictimTid(shape);
    auto tick = static_cast<int32_t>(kStartTick + (seconds - kStart) * 1000);
    std::vector<HistoryParty> parties =
        appendHistoryDeadlock(&trace, shape, i, seconds, tick);
    ++w.shapes[shape];
    std::map<int, bool> tables;
    for (const HistoryParty& p : parties) {
      ++w.parties[p.pid];
      if (p.tid == victimTid) ++w.victims[p.pid];
      tables[p.waitsFor.fileId] = true;
    }
    for (const auto& entry : tables) ++w.waitedTables[entry.first];
    seconds += 60 * (3 + (i * 5) % 17);
  }
  w.trace = trace.text();
  return w;
}

int countLines(const std::string& text, const std::string& part) {
  int count = 0;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find(part) != std::string::npos) ++count;
  }
  return count;
}

// The ranked rows of the summary's section titled title: "count victims"
// by the row's last word (a pid or "(file N)").
std::map<std::string, std::string> sectionRows(const std::string& summary,
                                               const std::string& title) {
  std::map<std::string, std::string> rows;
  size_t at = summary.find("------- " + title);
  if (at == std::string::npos) return rows;
  std::istringstream in(summary.substr(at));
  std::string line;
  std::getline(in, line);  // the heading
  std::getline(in, line);  // the column heading
  while (std::getline(in, line) && !line.empty()) {
    std::istringstream fields(line);
    std::string count, victims, share, last, word;
    fields >> count >> victims >> share;
    while (fields >> word) last = word;
    rows[last] = count + " " + victims;
  }
  return rows;
}

TEST(SummaryRunTest, CountsAGeneratedTraceAsItsGeneratorDid) {
  Written w = generate();
  TempDirectory dir;
  writeFile(dir.path() + "/trace.trc", w.trace);
  writeFile(dir.path() + "/names.csv",
            "12,APPL.ORDERS\n14,APPL.STOCK\n15,APPL.CUSTOMER\n");
  ProgramRun run =
      runVornkape(dir.path(),
                  {"--summary=summary.txt", "--top=20", "--names=names.csv",
                   "trace.trc", "report.txt", "/N"},
                  "");
  ASSERT_EQ(run.exitCode, 0) << run.console;
  std::string summary = readFile(dir.path() + "/summary.txt");

  // Independent of the tool: every deadlock starts with one record 10.
  int starts = countLines(w.trace, "trace_point: 10 ");
  ASSERT_EQ(starts, kDeadlocks);
  EXPECT_NE(summary.find("Deadlocks reported:       " + std::to_string(starts) +
                         "\n"),
            std::string::npos)
      << summary;

  std::map<std::string, std::string> applications =
      sectionRows(summary, "Applications");
  ASSERT_EQ(applications.size(), w.parties.size()) << summary;
  for (const auto& [pid, count] : w.parties) {
    EXPECT_EQ(applications[std::to_string(pid)],
              std::to_string(count) + " " + std::to_string(w.victims[pid]))
        << "pid " << pid;
  }
  std::map<std::string, std::string> tables =
      sectionRows(summary, "Tables waited for");
  ASSERT_EQ(tables.size(), w.waitedTables.size()) << summary;
  for (const auto& [fileId, count] : w.waitedTables) {
    std::string key = std::to_string(fileId) + ")";
    EXPECT_EQ(tables[key].substr(0, tables[key].find(' ')),
              std::to_string(count))
        << "file " << fileId;
  }

  // The three shapes, most frequent first, whoever took part.
  std::vector<int> shapeCounts;
  for (const auto& entry : w.shapes) shapeCounts.push_back(entry.second);
  std::sort(shapeCounts.rbegin(), shapeCounts.rend());
  ASSERT_EQ(shapeCounts.size(), 3u);
  size_t at = 0;
  for (int i = 0; i < 3; ++i) {
    std::string line = "  #" + std::to_string(i + 1) + "  " +
                       std::to_string(shapeCounts[i]) + " deadlocks,";
    at = summary.find(line, at);
    EXPECT_NE(at, std::string::npos) << line << "\n" << summary;
  }
  EXPECT_EQ(summary.find("  #4 "), std::string::npos);

  // The summary in its own file leaves the report as without it, but for
  // the table names the names file gives.
  TempDirectory plain;
  writeFile(plain.path() + "/trace.trc", w.trace);
  ProgramRun plainRun =
      runVornkape(plain.path(), {"trace.trc", "report.txt", "/N"}, "");
  std::string named = readFile(dir.path() + "/report.txt");
  for (const std::string name : {"APPL.ORDERS", "APPL.STOCK"}) {
    for (size_t at = named.find(name); at != std::string::npos;
         at = named.find(name)) {
      named.erase(at, name.size());
    }
  }
  EXPECT_EQ(named, readFile(plain.path() + "/report.txt"));
  EXPECT_EQ(run.console, plainRun.console);
  EXPECT_EQ(countLines(readFile(plain.path() + "/report.txt"),
                       "======= Start of Deadlock"),
            kDeadlocks);

  if (std::getenv("VORNKAPE_UPDATE_GOLDEN") != nullptr) {
    writeFile(kExpected, summary);
  } else {
    EXPECT_EQ(summary, readFile(kExpected));
  }
}

}  // namespace
