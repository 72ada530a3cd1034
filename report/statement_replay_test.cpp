#include "report/statement_replay.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "base/console.h"
#include "report/deadlock.h"
#include "report/deadlock_builder.h"
#include "report/writers/classic_report.h"
#include "tests/support/console_capture.h"
#include "tests/support/fresh_scan.h"
#include "tests/support/scan_text.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_files.h"
#include "tests/support/trace_builder.h"
#include "trace/deadlock_collector.h"
#include "trace/deadlock_model.h"
#include "trace/run_config.h"
#include "trace/scan_state.h"
#include "trace/trace_reader.h"

namespace {

constexpr int32_t kDeadlockTick = 1500000;
constexpr int32_t kDeadlockTime = 699804429;  // Mar 05 1992 14:07:09 UTC
constexpr const char* kOpening =
    "------- Start of SQL Statements -----------------\n"
    "------- for Transactions Involved in the Deadlock\n\n";
constexpr const char* kClosing =
    "------- End of SQL Statements -------------------\n\n";

// Runs the replay over a trace in memory with the report and the console
// going to memory, in UTC and with colours on.
class ReplayTest : public testing::Test {
 protected:
  void SetUp() override {
    startFreshScan();
    traceScan().collector.deadlockTime = kDeadlockTime;
    traceScan().collector.deadlockTick = kDeadlockTick;
    traceScan().collector.deadlockRecordsSeen |= kSeenTimeRecord;
  }
  void TearDown() override {
    if (traceScan().config.inputFile != nullptr)
      closeTrace(traceScan().config.inputFile);
    traceScan().config.inputFile = nullptr;
  }

  // The position the next record added to trace_ will have.
  TracePos here() const { return static_cast<TracePos>(trace_.text().size()); }

  void addTransaction(int16_t pid, int16_t tid) {
    TransactionEntry& t =
        traceScan().transactionTable[++traceScan().collector.transactionCount];
    t.pid = pid;
    t.tid = tid;
  }
  void openUnitOfWork(int16_t appId, TracePos start) {
    traceScan().uowTable[traceScan().tracker.uowCount++] =
        UowEntry{appId, start, {}};
  }

  // Replays up to deadlockStart (the end of the trace when kNoPosition);
  // returns the report text and leaves the console text in console_.
  std::string replay(TracePos deadlockStart = kNoPosition) {
    text_ = trace_.text();
    traceScan().config.inputFile = openTraceMemory(text_.data(), text_.size());
    traceScan().collector.deadlockStartPos =
        deadlockStart == kNoPosition ? static_cast<TracePos>(text_.size())
                                     : deadlockStart;
    ConsoleCapture console;
    Deadlock deadlock = buildDeadlock(traceScan());
    std::string report;
    appendStatementReplay(&report, deadlock);
    console_ = console.raw();
    return report;
  }

  // Builds the value of a deadlock starting at the end of the trace, as
  // replay does, without writing it.
  Deadlock replayValue() {
    text_ = trace_.text();
    traceScan().config.inputFile = openTraceMemory(text_.data(), text_.size());
    traceScan().collector.deadlockStartPos =
        static_cast<TracePos>(text_.size());
    ConsoleCapture console;
    Deadlock deadlock = buildDeadlock(traceScan());
    console_ = console.raw();
    closeTrace(traceScan().config.inputFile);
    traceScan().config.inputFile = nullptr;
    return deadlock;
  }

  TraceBuilder trace_;
  std::string console_;

 private:
  std::string text_;
  ScopedTimeZone zone_{"UTC0"};
};

TEST_F(ReplayTest, ListsTheApplicationsRecordsBeforeTheDeadlockStart) {
  TracePos start = here();
  trace_.request(5, 1, kDeadlockTick - 2000, "OPEN    ", "APPL", "PLAN", 1,
                 {"P1: Statement handle 1", "host var 1: 7"});
  trace_.request(6, 1, kDeadlockTick - 1500, "EXECUTE ", "APPL", "OTHER", 2,
                 {"not shown"});
  trace_.request(5, 2, kDeadlockTick - 1, "FETCH   ", "APPL", "PLAN", 1, {});
  TracePos deadlockStart = here();
  trace_.request(5, 1, kDeadlockTick + 5, "FETCH   ", "APPL", "PLAN", 1,
                 {"at the deadlock: not shown"});
  addTransaction(5, 1);
  openUnitOfWork(5, start);
  EXPECT_EQ(replay(deadlockStart),
            std::string(kOpening) +
                " PID = 5   TID = 1\n"
                "   ThreadID=1   Mar 05 14:07:07.000 1992\n"
                "     Request=OPEN       Plan=APPL.PLAN   Section=1   \n"
                "        host var 1: 7\n"
                "   ThreadID=2   Mar 05 14:07:08.999 1992\n"
                "     Request=FETCH      Plan=APPL.PLAN   Section=1   \n"
                "\n" +
                kClosing);
  EXPECT_EQ(console_, "");
}

TEST_F(ReplayTest, NothingWithoutAnOpenUnitOfWork) {
  trace_.request(5, 1, kDeadlockTick, "OPEN    ", "APPL", "PLAN", 1, {"x"});
  addTransaction(5, 1);  // entry without a unit of work
  addTransaction(6, 1);  // no entry
  openUnitOfWork(5, kNoPosition);
  EXPECT_EQ(replay(), "");
}

TEST_F(ReplayTest, AFailedRepositionSkipsOnlyThatTransaction) {
  addTransaction(5, 1);
  addTransaction(6, 2);
  trace_.request(6, 2, kDeadlockTick, "COMMIT  ", "", "", 0, {});
  openUnitOfWork(5, here() + 1000);  // beyond the input
  openUnitOfWork(6, 0);
  EXPECT_EQ(replay(), std::string(kOpening) +
                          " PID = 5   TID = 1\n"
                          "\n"
                          " PID = 6   TID = 2\n"
                          "   ThreadID=2   Mar 05 14:07:09.000 1992\n"
                          "     Request=COMMIT     Plan=.   Section=0   \n"
                          "\n" +
                          kClosing);
  EXPECT_EQ(console_, "\033[1m\033[31m\nError repositioning input file.\n");
}

TEST_F(ReplayTest, EndOfInputInsideARecordEndsOnlyThatTransaction) {
  // Two threads of one application: the same record under each, and the
  // second finds the input anew.
  addTransaction(5, 1);
  addTransaction(5, 2);
  openUnitOfWork(5, 0);
  trace_.request(5, 1, kDeadlockTick, "EXECUTE ", "APPL", "PLAN", 3,
                 {"host var 1: 1"}, /*closed=*/false);
  const std::string once =
      " PID = 5   TID = %d\n"
      "   ThreadID=1   Mar 05 14:07:09.000 1992\n"
      "     Request=EXECUTE    Plan=APPL.PLAN   Section=3   \n"
      "        host var 1: 1\n"
      "\n";
  std::string first = once, second = once;
  first.replace(first.find("%d"), 2, "1");
  second.replace(second.find("%d"), 2, "2");
  EXPECT_EQ(replay(), kOpening + first + second + kClosing);
}

// A record without its closing empty line ends before the next record's
// identification line, which the replay reads as that record: it is never
// shown as statement text.
TEST_F(ReplayTest, AnUnendedRecordEndsAtTheNextRecord) {
  addTransaction(5, 1);
  openUnitOfWork(5, 0);
  trace_.request(5, 1, kDeadlockTick, "EXECUTE ", "APPL", "PLAN", 3,
                 {"host var 1: 1"}, /*closed=*/false);
  trace_.request(6, 2, kDeadlockTick, "FETCH   ", "APPL", "PLAN", 3, {},
                 /*closed=*/false);
  trace_.request(5, 1, kDeadlockTick, "FETCH   ", "APPL", "PLAN", 3,
                 {"host var 1: 2"});
  EXPECT_EQ(replay(), std::string(kOpening) +
                          " PID = 5   TID = 1\n"
                          "   ThreadID=1   Mar 05 14:07:09.000 1992\n"
                          "     Request=EXECUTE    Plan=APPL.PLAN   Section=3"
                          "   \n"
                          "        host var 1: 1\n"
                          "   ThreadID=1   Mar 05 14:07:09.000 1992\n"
                          "     Request=FETCH      Plan=APPL.PLAN   Section=3"
                          "   \n"
                          "        host var 1: 2\n"
                          "\n" +
                          kClosing);
}

TEST_F(ReplayTest, HeaderWithoutTidOrTime) {
  addTransaction(5, 1);
  openUnitOfWork(5, 0);
  trace_.line("0000001  1.15.18.7     sqlra_request")
      .line("        app 5 node=0")
      .line("        reqhdr")
      .line("        rq DESCRIBE");
  EXPECT_EQ(replay(), std::string(kOpening) +
                          " PID = 5   TID = 1\n"
                          "   ThreadID=0   ??? ?? ??:??:??.??? ????\n"
                          "\n" +
                          kClosing);
}

TEST_F(ReplayTest, PlanFieldsEndAtABlankOrTheLineEnd) {
  addTransaction(5, 1);
  openUnitOfWork(5, 0);
  trace_.line("0000001  1.15.18.7     sqlra_request")
      .line("        app 5 tid=1 time=1500000")
      .line("        reqhdr")
      .line("        rq CLOSE     cr: ABCDEFGHI")
      .line("")
      .line("")
      .line("")
      .line("");
  trace_.line("0000002  1.15.18.7     sqlra_request")
      .line("        app 5 tid=1 time=1500000")
      .line("        reqhdr")
      .line("        rq CLOSE     cr: AB")
      .line("")
      .line("")
      .line("")
      .line("");
  EXPECT_EQ(replay(),
            std::string(kOpening) +
                " PID = 5   TID = 1\n"
                "   ThreadID=1   Mar 05 14:07:09.000 1992\n"
                "     Request=CLOSE      Plan=ABCDEFGH.   Section=0   \n"
                "   ThreadID=1   Mar 05 14:07:09.000 1992\n"
                "     Request=CLOSE      Plan=AB.   Section=0   \n"
                "\n" +
                kClosing);
}

// A text line is left out when it holds "P1: Statement" anywhere; the
// others are kept as read, a line longer than one read in its pieces.
TEST_F(ReplayTest, KeepsTheTextLinesButTheStatementHandleLines) {
  addTransaction(5, 1);
  openUnitOfWork(5, 0);
  const std::string longLine(300, 'x');
  trace_.request(
      5, 1, kDeadlockTick, "OPEN    ", "APPL", "PLAN", 1,
      {"P1: Statement handle 1", "host var 1: 7", "see P1: Statement handle 2",
       "P1: Statemen", "P1:Statement", "P1: Statement", longLine});
  Deadlock d = replayValue();
  ASSERT_EQ(d.applications.size(), 1u);
  ASSERT_EQ(d.applications[0].requests.size(), 1u);
  const std::string indent(8, ' ');
  const std::string indented = indent + longLine;
  const std::string firstPiece = indented.substr(0, kMaxLinePiece);
  const std::string lastPiece = indented.substr(kMaxLinePiece) + "\n";
  EXPECT_EQ(d.applications[0].requests[0].textLines.lines(),
            (std::vector<std::string_view>{
                indent + "host var 1: 7\n", indent + "P1: Statemen\n",
                indent + "P1:Statement\n", firstPiece, lastPiece}));
}

// A replay longer than a value holds is read again from the trace by each
// reader, on a scan of its own: every request as the held replay has it,
// the lookups' answers those of the build (none is asked again), as many
// times as it is read, and the thread's scan stays where it was.
TEST_F(ReplayTest, AReplayNotHeldReadsAsTheHeldOne) {
  const char* kinds[] = {"OPEN    ", "FETCH   ", "EXECUTE ", "EXECIMMD",
                         "CLOSE   ", "OPEN    ", "COMMIT  "};
  int16_t section = 1;
  for (const char* kind : kinds) {
    trace_.request(5, 1 + section % 2, kDeadlockTick, kind, "APPL", "PLAN",
                   section % 3, {"host var 1: " + std::to_string(section)});
    trace_.request(6, 1, kDeadlockTick, kind, "OTHER", "PLAN", 1, {"x"});
    ++section;
  }
  struct Case {
    size_t held;
    size_t positionBytes;
  };
  const Case kCases[] = {{SIZE_MAX, 0},
                         {0, kReplayPositionBytes},
                         {0, 0},
                         {3, kReplayPositionBytes},
                         {3, 4}};
  auto fieldsOf = [](const ReplayRequests& requests) {
    std::vector<std::string> fields;
    for (const ReplayedRequest& r : requests) {
      fields.push_back(
          std::to_string(r.offset) + " " + std::to_string(r.tid) + " " +
          std::to_string(r.tick) + " " + std::to_string(r.kind) + " " +
          r.planCreator + "." + r.planName + " " + std::to_string(r.section) +
          " " + std::to_string(static_cast<int>(r.isolationAnswer.outcome)) +
          r.isolation + std::to_string(static_cast<int>(r.textAnswer.outcome)) +
          " " + r.statementText + " " + r.textLines.bytes());
    }
    return fields;
  };
  // The statement of the last listed request naming a plan, as held.
  auto lastOf = [](const ReplayRequests& requests) {
    std::string last = "none";
    for (const ReplayedRequest& r : requests) {
      if (!r.listed || r.planName.empty()) continue;
      last = r.planCreator + "." + r.planName + " " + std::to_string(r.section);
    }
    return last;
  };
  std::vector<std::string> held;
  std::string heldLast;
  for (const Case& c : kCases) {
    startFreshScan();
    addTransaction(5, 1);
    openUnitOfWork(5, 0);
    traceScan().options.replayRequestsHeld = c.held;
    traceScan().options.replayPositionBytes = c.positionBytes;
    traceScan().cursor.linePos = 12345;
    Deadlock d = replayValue();
    traceScan().options.replayRequestsHeld = kReplayRequestsHeld;
    traceScan().options.replayPositionBytes = kReplayPositionBytes;
    const ReplayRequests& requests = d.applications.at(0).requests;
    EXPECT_EQ(requests.streamed(), c.held != SIZE_MAX) << c.held;
    EXPECT_EQ(requests.size(), std::size(kinds));
    if (c.held == SIZE_MAX) {
      held = fieldsOf(requests);
      heldLast = lastOf(requests);
      ASSERT_EQ(held.size(), std::size(kinds));
      ASSERT_NE(heldLast, "none");
      continue;
    }
    // Kept as the replay was read, without reading it again.
    const ReplayRequests::Statement* last = requests.lastStatement();
    ASSERT_NE(last, nullptr) << c.held;
    EXPECT_EQ(last->planCreator + "." + last->planName + " " +
                  std::to_string(last->section),
              heldLast)
        << c.held << " " << c.positionBytes;
    traceScan().cursor.linePos = 12345;
    EXPECT_EQ(fieldsOf(requests), held) << c.held << " " << c.positionBytes;
    EXPECT_EQ(fieldsOf(requests), held) << "read a second time";
    // A copy of the value reads the same.
    Deadlock copy = d;
    EXPECT_EQ(fieldsOf(copy.applications.at(0).requests), held);
    EXPECT_EQ(traceScan().cursor.linePos, 12345);
  }
}

// Without a database every lookup fails alike, and a run without one (/N)
// asks each kind once (db/catalog_queries.h): every record gets the same
// answers as a run that asks each time.
TEST_F(ReplayTest, WithoutADatabaseEveryRecordGetsTheLookupsAnswers) {
  const char* kinds[] = {"OPEN    ", "EXECUTE ", "EXECIMMD", "FETCH   ",
                         "OPEN    "};
  int16_t section = 1;
  for (const char* kind : kinds) {
    trace_.request(5, 1, kDeadlockTick, kind, "APPL", "PLAN", section++, {});
  }
  auto answersOf = [this](int16_t noDatabase) {
    startFreshScan();
    addTransaction(5, 1);
    openUnitOfWork(5, 0);
    traceScan().config.noDatabase = noDatabase;
    Deadlock d = replayValue();
    EXPECT_EQ(console_, "");
    std::vector<std::string> answers;
    for (const ReplayedRequest& r : d.applications.at(0).requests) {
      answers.push_back(
          std::to_string(static_cast<int>(r.isolationAnswer.outcome)) + " " +
          std::to_string(r.isolationAnswer.code) + " " + r.isolation + " " +
          std::to_string(static_cast<int>(r.textAnswer.outcome)) + " " +
          std::to_string(r.textAnswer.code) + " " + r.statementText);
    }
    return answers;
  };
  std::vector<std::string> asked = answersOf(0);
  std::vector<std::string> kept = answersOf(1);
  traceScan().config.noDatabase = 0;
  EXPECT_EQ(kept, asked);
  ASSERT_EQ(asked.size(), 5u);
  EXPECT_EQ(asked[0], "3 -1024   3 -1024 ");  // failed: no database
  EXPECT_EQ(asked[3], "0 0   0 0 ");          // FETCH asks nothing
}

// The line the scan goes on with is looked at again: a record right after
// another application's header line, or after the request line of a kind
// that is not listed, is still found.
TEST_F(ReplayTest, RecordsRightAfterLinesThatEndAHandledRecord) {
  addTransaction(5, 1);
  openUnitOfWork(5, 0);
  trace_.line("0000001  1.15.18.7     sqlra_request");
  trace_.request(5, 1, kDeadlockTick, "DESCRIBE", "APPL", "PLAN", 1, {});
  trace_.request(5, 3, kDeadlockTick, "COMMIT  ", "", "", 0, {});
  EXPECT_EQ(replay(), std::string(kOpening) +
                          " PID = 5   TID = 1\n"
                          "   ThreadID=1   Mar 05 14:07:09.000 1992\n"
                          "   ThreadID=3   Mar 05 14:07:09.000 1992\n"
                          "     Request=COMMIT     Plan=.   Section=0   \n"
                          "\n" +
                          kClosing);
}

}  // namespace

#include "driver/driver.h"
#include "trace/scan_step.h"

namespace {

// How a replay finds an application's records (and, for kScanAgain,
// whether the scan reads request records ahead while it collects a
// deadlock or reads the deadlock's stretch again; kKept and kFewKept go to
// the tracker's positions and take the records earlier replays read there,
// as many as are kept by default or only three).
// kStreamed and kStreamedScan hold no request in the value: each output
// reads them again, at their positions or by scanning the unit of work.
enum class ReplayWay {
  kScanAgain,
  kScan,
  kMemos,
  kPositions,
  kKept,
  kFewKept,
  kStreamed,
  kStreamedScan,
};
constexpr ReplayWay kEveryOtherWay[] = {
    ReplayWay::kScan,        ReplayWay::kMemos,   ReplayWay::kPositions,
    ReplayWay::kKept,        ReplayWay::kFewKept, ReplayWay::kStreamed,
    ReplayWay::kStreamedScan};

// The report of a whole /N scan over text, with replays scanning every
// unit of work, remembering what earlier ones found, or going to the
// tracker's positions where they allow it.
std::string reportOf(const std::string& text, ReplayWay way) {
  startFreshScan();
  bool streamed =
      way == ReplayWay::kStreamed || way == ReplayWay::kStreamedScan;
  bool kept = way == ReplayWay::kKept || way == ReplayWay::kFewKept || streamed;
  if (streamed) traceScan().options.replayRequestsHeld = 0;
  if (way == ReplayWay::kStreamedScan) {
    traceScan().options.replayPositionBytes = 0;
  }
  traceScan().options.replayMemos = way == ReplayWay::kMemos || kept;
  traceScan().options.replayFromPositions =
      way == ReplayWay::kPositions || kept;
  if (way == ReplayWay::kFewKept) traceScan().options.replayRecordsKept = 3;
  traceScan().options.readAhead = way != ReplayWay::kScanAgain;
  // The plain way reads every record line by line, the others read a
  // record that lies whole in the buffer where it lies.
  traceScan().options.bufferedRecords = way != ReplayWay::kScanAgain;
  TextScanSettings settings;
  settings.noDatabase = true;
  settings.consoleInReport = true;  // warnings show in the comparison too
  std::string report = scanText(text, settings).report;
  traceScan().options.replayMemos = true;
  traceScan().options.replayFromPositions = true;
  traceScan().options.replayRecordsKept = kReplayRecordsKept;
  traceScan().options.replayRequestsHeld = kReplayRequestsHeld;
  traceScan().options.replayPositionBytes = kReplayPositionBytes;
  traceScan().options.readAhead = true;
  traceScan().options.bufferedRecords = true;
  return report;
}

// Random traces: applications that keep units of work open across many
// deadlocks, short ones, records that run on without their empty line, and
// request identifiers inside text lines (in the odd rounds only, so that
// the even ones replay from the tracker's positions). Remembering earlier
// replays, or going to the tracker's positions, must not change a byte of
// the report.
TEST(ReplayMemoTest, RememberedReplaysGiveTheSameReport) {
  uint32_t seed = 2026;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  uint32_t oddSeed = 7;
  auto oddLine = [&oddSeed](uint32_t n) {
    oddSeed = oddSeed * 1103515245u + 12345u;
    return (oddSeed >> 16) % n;
  };
  const char* kinds[] = {"OPEN",     "FETCH",    "EXECUTE", "COMMIT",
                         "ROLLBACK", "EXECIMMD", "DESCRIBE"};
  for (int round = 0; round < 40; ++round) {
    TraceBuilder trace(round % 2 == 1);
    int32_t tick = 1000;
    int deadlocks = 0;
    for (int step = 0; step < 400; ++step) {
      int app = 100 + static_cast<int>(next(5));
      tick += static_cast<int32_t>(next(50));
      if (next(20) == 0) {
        TestLock lock{5, next(9), static_cast<uint8_t>(next(4)), 'R', 5, 0};
        trace.start().victim(1).time(
            700000000 + static_cast<uint32_t>(tick / 1000), tick);
        int involved = 2 + static_cast<int>(next(2));
        for (int t = 0; t < involved; ++t) {
          trace.transactionWithLocks(static_cast<uint16_t>(100 + next(5)),
                                     static_cast<uint16_t>(1 + next(2)), lock,
                                     {lock});
        }
        ++deadlocks;
        continue;
      }
      // Application 100 rarely ends its unit of work.
      const char* kind = kinds[next(app == 100 ? 3 : 7)];
      std::vector<std::string> text = {"P1: Statement handle 1",
                                       "value " + std::to_string(next(1000))};
      if (std::string(kind) == "EXECIMMD" && next(2)) text = {"commit work"};
      // Text lines that read differently from their bytes: a NUL ends
      // what the line shows, a carriage return before the line feed is
      // dropped, a line longer than a piece comes in pieces. Drawn from a
      // sequence of their own, so that the traces are otherwise as before.
      switch (oddLine(12)) {
        case 0:
          text.push_back(std::string("cut\0here P1: Statement", 22));
          break;
        case 1:
          text.push_back("ends in a carriage return\r");
          break;
        case 2:
          text.push_back(std::string(300, 'x'));
          break;
        default:
          break;
      }
      bool odd = round % 2 == 1;
      if (odd && next(40) == 0)
        text.push_back("stray 1.15.18.7 in a text line");
      trace.request(app, 1 + static_cast<int>(next(2)), tick, kind, "APPL",
                    "PLAN", static_cast<int>(next(9)), text,
                    !odd || next(30) != 0);
    }
    std::string plain = reportOf(trace.text(), ReplayWay::kScanAgain);
    for (ReplayWay way : kEveryOtherWay) {
      ASSERT_EQ(plain, reportOf(trace.text(), way))
          << "round " << round << ", way " << static_cast<int>(way);
    }
    ASSERT_GT(deadlocks, 0);
  }
}

// Traces the fuzzer found where a short cut once read differently from a
// second reading of the stretch: request identifiers on a deadlock record's
// first line, on its other lines, and on the start record's data line.
TEST(ReplayMemoTest, FoundTracesGiveTheSameReportEveryWay) {
  const char* const kTraces[] = {
      "request-on-a-deadlock-line.trc",
      "requests-inside-deadlock-records.trc",
      "request-and-deadlock-on-one-line.trc",
      "request-on-a-start-records-data-line.trc",
  };
  for (const char* name : kTraces) {
    std::string text =
        readFile(std::string(VORNKAPE_SOURCE_DIR) + "/report/testdata/" + name);
    ASSERT_FALSE(text.empty()) << name;
    std::string plain = reportOf(text, ReplayWay::kScanAgain);
    for (ReplayWay way : kEveryOtherWay) {
      EXPECT_EQ(plain, reportOf(text, way))
          << name << ", way " << static_cast<int>(way);
    }
  }
}

}  // namespace
