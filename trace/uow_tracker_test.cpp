#include "trace/uow_tracker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/fresh_scan.h"
#include "tests/support/trace_builder.h"
#include "trace/deadlock_model.h"
#include "trace/run_config.h"
#include "trace/scan_state.h"
#include "trace/scan_step.h"
#include "trace/trace_reader.h"

namespace {

struct Request {
  int appId;
  std::string name;
  std::vector<std::string> text;
  bool closed = true;
};

class UowTrackerTest : public testing::Test {
 protected:
  void SetUp() override {
    closeInput();
    startFreshScan();
  }
  void TearDown() override { closeInput(); }

  // Appends a request record and returns its position.
  TracePos add(const Request& r, bool tabs = false) {
    TracePos pos = static_cast<TracePos>(trace_.size());
    TraceBuilder one(tabs);
    one.request(r.appId, 1, 1000, r.name, "APPL", "PLAN", 1, r.text, r.closed);
    trace_ += one.text();
    return pos;
  }

  // Scans the trace as the driver does while no deadlock is in progress:
  // every request record goes to the tracker, which consumes its lines.
  void track() {
    closeInput();
    traceScan().config.inputFile =
        openTraceMemory(trace_.data(), trace_.size());
    while (scanStep(traceScan()) != kEndOfInput) {
    }
  }

  // The start of appId's unit of work; fails when it has no entry.
  TracePos startOf(int appId) {
    for (int32_t i = 0; i < traceScan().tracker.uowCount; ++i) {
      if (traceScan().uowTable[i].appId == appId)
        return traceScan().uowTable[i].startPos;
    }
    ADD_FAILURE() << "no entry for " << appId;
    return kNoPosition;
  }

  void closeInput() {
    if (traceScan().config.inputFile != nullptr)
      closeTrace(traceScan().config.inputFile);
    traceScan().config.inputFile = nullptr;
  }

  std::string trace_;
};

TEST_F(UowTrackerTest, OpensKeepsAndCloses) {
  TracePos first = add({7, "OPEN    ", {"host var 1: 1"}});
  add({7, "FETCH   ", {}});
  track();
  EXPECT_EQ(first, 0) << "a record on the first line is read too";
  EXPECT_EQ(traceScan().tracker.uowCount, 1);
  EXPECT_EQ(startOf(7), first);

  add({7, "COMMIT  ", {}});
  track();
  EXPECT_EQ(startOf(7), kNoPosition);

  TracePos reopened = add({7, "EXECUTE ", {"host var 1: 2"}});
  add({7, "UNKNOWN ", {}});  // kind without a row: does not end it
  track();
  EXPECT_EQ(startOf(7), reopened);
  add({7, "ROLLBACK", {}});
  track();
  EXPECT_EQ(startOf(7), kNoPosition);
  EXPECT_EQ(traceScan().tracker.uowCount, 1);
}

TEST_F(UowTrackerTest, ClosingRequestWithoutAnEntryMakesAnEmptyOne) {
  add({9, "ROLLBACK", {}});
  track();
  ASSERT_EQ(traceScan().tracker.uowCount, 1);
  EXPECT_EQ(traceScan().uowTable[0].appId, 9);
  EXPECT_EQ(traceScan().uowTable[0].startPos, kNoPosition);
}

TEST_F(UowTrackerTest, ExecuteImmediateClosesWhenItsLastTextLineCommits) {
  static const struct {
    std::vector<std::string> text;
    bool closes;
    const char* why;
  } cases[] = {
      {{"commit work"}, true, "lower case is upper-cased first"},
      {{"ROLLBACK"}, true, "rollback"},
      {{"update t set c = 'uncommitted'"}, true, "inside a longer word"},
      {{"COMMIT", "-- done"}, false, "the last text line decides"},
      {{"update t set c = 1", "commit"}, true, "on the last of two lines"},
      {{}, false, "no text lines"},
      {{"insert into t values (1)"}, false, "neither word"},
  };
  for (bool tabs : {false, true}) {
    for (const auto& c : cases) {
      SetUp();
      trace_.clear();
      TracePos opened = add({3, "OPEN    ", {}}, tabs);
      add({3, "EXECIMMD", c.text}, tabs);
      track();
      EXPECT_EQ(startOf(3), c.closes ? kNoPosition : opened)
          << c.why << (tabs ? " (tabs)" : "");
    }
  }
}

TEST_F(UowTrackerTest, OnlyExecuteImmediateLooksAtTheText) {
  TracePos opened = add({3, "EXECUTE ", {"commit"}});
  track();
  EXPECT_EQ(startOf(3), opened);
  add({3, "COMMIT  ", {"not a commit text"}});  // closes by its kind
  track();
  EXPECT_EQ(startOf(3), kNoPosition);
}

TEST_F(UowTrackerTest, FindsTheApplicationBeforeAFreeSlot) {
  add({1, "OPEN    ", {}});
  TracePos second = add({2, "OPEN    ", {}});
  add({1, "COMMIT  ", {}});  // entry 0 is now free
  add({2, "FETCH   ", {}});  // must find entry 1, not take entry 0
  track();
  ASSERT_EQ(traceScan().tracker.uowCount, 2);
  EXPECT_EQ(traceScan().uowTable[1].appId, 2);
  EXPECT_EQ(traceScan().uowTable[1].startPos, second);

  TracePos third = add({3, "OPEN    ", {}});  // reuses the free entry 0
  track();
  EXPECT_EQ(traceScan().tracker.uowCount, 2);
  EXPECT_EQ(traceScan().uowTable[0].appId, 3);
  EXPECT_EQ(traceScan().uowTable[0].startPos, third);
  EXPECT_EQ(traceScan().uowTable[1].startPos, second);
}

TEST_F(UowTrackerTest, TableGrowsPastItsFirstSize) {
  const int apps = kInitialUowEntries + 44;
  std::vector<TracePos> starts;
  for (int app = 1; app <= apps; ++app) {
    starts.push_back(add({app, "OPEN    ", {}}));
  }
  track();
  ASSERT_EQ(traceScan().tracker.uowCount, apps);
  ASSERT_GE(traceScan().uowTable.size(), static_cast<size_t>(apps));
  for (int app = 1; app <= apps; ++app) {
    EXPECT_EQ(traceScan().uowTable[app - 1].appId, app);
    EXPECT_EQ(traceScan().uowTable[app - 1].startPos, starts[app - 1]);
  }
}

TEST_F(UowTrackerTest, ReturnsTheStatusOfTheClosingEmptyLine) {
  add({4, "OPEN    ", {"a", "b"}});
  trace_ += "next line\n";
  traceScan().config.inputFile = openTraceMemory(trace_.data(), trace_.size());
  readTraceLine();
  EXPECT_EQ(trackRequestRecord(), '\n');
  readTraceLine();
  EXPECT_STREQ(traceScan().cursor.lineBuffer, "next line\n");
}

// The input ending inside a record: the entry exists, as found or made,
// and the unit of work is neither opened nor closed.
TEST_F(UowTrackerTest, EndOfInputInsideARecord) {
  TraceBuilder full;
  full.request(8, 1, 1000, "COMMIT  ", "APPL", "PLAN", 1, {"text"});
  const std::string record = full.text();
  std::vector<size_t> lineEnds;
  for (size_t at = record.find('\n'); at != std::string::npos;
       at = record.find('\n', at + 1)) {
    lineEnds.push_back(at + 1);
  }
  // Cut after lines 1 (no line 2) to 8 (no closing empty line).
  for (size_t lines = 1; lines + 1 < lineEnds.size(); ++lines) {
    for (bool hadUnitOfWork : {false, true}) {
      SetUp();
      trace_.clear();
      TracePos opened = kNoPosition;
      if (hadUnitOfWork) opened = add({8, "OPEN    ", {}});
      trace_ += record.substr(0, lineEnds[lines - 1]);
      track();
      if (lines == 1 && !hadUnitOfWork) {
        EXPECT_EQ(traceScan().tracker.uowCount, 0)
            << "no line 2, no application";
      } else {
        EXPECT_EQ(startOf(8), opened) << lines << " lines";
      }
      closeInput();
    }
  }
}

// A record whose text is not ended by an empty line ends before the next
// line that holds a record identifier, which is read as the record it
// begins.
TEST_F(UowTrackerTest, UnendedTextEndsAtTheNextRecord) {
  TracePos opened = add({5, "OPEN    ", {"text"}, /*closed=*/false});
  TracePos sixOpened = add({6, "OPEN    ", {}, /*closed=*/false});
  add({5, "COMMIT  ", {}});
  add({6, "FETCH   ", {}});
  track();
  EXPECT_EQ(opened, 0);
  ASSERT_EQ(traceScan().tracker.uowCount, 2);
  EXPECT_EQ(startOf(5), kNoPosition) << "its COMMIT was read as a record";
  EXPECT_EQ(startOf(6), sixOpened);
}

// The record's fixed lines are read as they stand, identifiers or not; only
// its text lines end at one. An EXECUTE IMMEDIATE's text ended so still
// decides by its last text line.
TEST_F(UowTrackerTest, OnlyTextLinesEndAtAnIdentifier) {
  // Line 3 of the first record names an identifier: still its line 3.
  trace_ +=
      "0000001  1.15.18.7     sqlra_request     pid=5 tid=1\n"
      "        app 5 tid=1 time=1000 node=0\n"
      "        reqhdr 1.15.18.7\n"
      "        rq OPEN      cr: APPL     PLAN                 sect 1\n"
      "        hvars=0002 sqlda=0000\n"
      "        cursor=C1\n"
      "        ----\n"
      "        text\n"
      "\n";
  add({7, "EXECIMMD", {"commit work"}, /*closed=*/false});
  TracePos next = add({8, "OPEN    ", {}});
  track();
  EXPECT_EQ(startOf(5), 0);
  // 7's last text line committed: its slot was free for 8.
  ASSERT_EQ(traceScan().tracker.uowCount, 2);
  EXPECT_EQ(traceScan().uowTable[1].appId, 8);
  EXPECT_EQ(startOf(8), next);
}

}  // namespace
