#include "trace/uow_tracker.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/fresh_scan.h"
#include "tests/support/test_files.h"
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
      {{"-- then CoMmIt"}, true, "any mix of cases"},
      {{"update accounts set n = 1; commit"}, true, "past sixteen bytes"},
      {{"update accounts s; rollback work"}, true, "rollback past sixteen"},
      {{"1234567890123com"
        "mit"},
       true,
       "across sixteen bytes"},
      {{"update t set c = 'com'"}, false, "cut short at the line's end"},
      {{std::string("commi\0t rollback", 16)}, false, "a NUL ends the line"},
      {{"[OMMIT ROLLBACC rOLLBACk"}, true, "bit 5 of other letters"},
      {{"[OMMIT KOMMIT ROLLBAC"}, false, "near misses"},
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

// What reading one request record left: the record and where the reader
// stands.
struct RecordRead {
  TrackedRecord record;
  TracePos next;
  TracePos linePos;
  unsigned linePoints;
  std::string columns;  // lineBuffer up to kClearedColumns
  uint64_t insideRecordMarks;
  TracePos hiddenRequestPos;
};

RecordRead readRecordAt(TracePos pos, bool buffered) {
  TraceScan& scan = traceScan();
  scan.options.bufferedRecords = buffered;
  EXPECT_TRUE(seekTrace(scan.config.inputFile, pos));
  readTraceLine();
  RecordRead read;
  read.record = readTrackedRecord();
  read.next = tellTrace(scan.config.inputFile);
  read.linePos = scan.cursor.linePos;
  read.linePoints = scan.cursor.linePoints;
  read.columns = std::string(scan.cursor.lineBuffer, kClearedColumns);
  read.insideRecordMarks = scan.insideRecordMarks;
  read.hiddenRequestPos = scan.hiddenRequestPos;
  scan.options.bufferedRecords = true;
  return read;
}

// Random request records over several of the reader's buffers: short and
// empty header and request lines, tabs, every kind that ends a unit of
// work, empty lines among lines 5 to 7, text lines with COMMIT, NULs,
// carriage returns, identifiers and more than a piece, records without
// their empty line, and noise between them.
std::string randomRecords(uint32_t seed, std::vector<TracePos>* starts) {
  auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  const char* const headers[] = {
      "        app 1204  tid=1  time=58203417  agent=1244\n",
      "\tapp 77  tid=2  time=5\n",
      "        app 12;x\n",
      "        app\n",
      "\n",
      "\tap\n",
      "        app 9",  // a NUL follows
  };
  const char* const requests[] = {
      "        rq OPEN      cr: APPL     ORDPLAN                  sect 1\n",
      "        rq COMMIT    cr:                                   sect 0\n",
      "\trq ROLLBACK  cr: NULLID   SQLDYN                   sect 2\n",
      "        rq EXECIMMD  cr: NULLID   SQLDYN                   sect 2\n",
      "\trq EXECIMMD  cr: NULLID\n",
      "        rq EXECIMMD\n",
      "        rq COMM\n",
      "\n",
  };
  const char* const fixed[] = {"        hvars=0002  sqlda=0x00000000\n", "\n",
                               "        ----\n", "\tcursor=C1\n"};
  const char* const texts[] = {
      "        commit work\n",
      "\tupdate stock set qty = 1\n",
      "        ROLLBACK\n",
      "        x",  // a NUL follows
      "        rollback\r\n",
      "        see 1.15.18.7 here\n",
      "        P1: Statement handle 1\n",
  };
  auto pick = [&next](const auto& table) {
    return std::string(table[next(sizeof table / sizeof table[0])]);
  };
  std::string text;
  while (text.size() < 4 * kTraceBufferSize) {
    starts->push_back(static_cast<TracePos>(text.size()));
    text += "0000012  1.15.18.7  sqlrr_appl_request   pid 1  tid 1  node 0\n";
    std::string header = pick(headers);
    text += header;
    if (header.back() != '\n') text += std::string(1, '\0') + "1\n";
    text += next(5) == 0 ? "\n" : "        req_hdr  len=0180  flags=0001\n";
    text += pick(requests);
    for (int line = 0; line < 3; ++line) text += pick(fixed);
    for (uint32_t lines = next(4); lines > 0; --lines) {
      std::string line = pick(texts);
      if (line.back() != '\n') line += std::string(1, '\0') + "COMMIT\n";
      if (next(40) == 0) line = std::string(250 + next(10), 'y') + "\n";
      text += line;
    }
    if (next(12) != 0) text += "\n";
    if (next(10) == 0) text += "0000013  1.2.9.1    bufpool_read\n\n";
  }
  return text;
}

// A request record read where it lies in the buffer is the record, and
// leaves the reader, exactly as reading its lines one by one: from memory
// and from a file (whose blocks end inside records), every record.
class BufferedRecordTest : public testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(MemoryAndFile, BufferedRecordTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "File" : "Memory";
                         });

TEST_P(BufferedRecordTest, ReadsEachRecordAsItsLinesOneByOne) {
  TempDirectory dir;
  for (uint32_t seed : {1u, 77u}) {
    startFreshScan();
    std::vector<TracePos> starts;
    std::string text = randomRecords(seed, &starts);
    if (GetParam()) {
      writeFile(dir.file("t.trc"), text);
      traceScan().config.inputFile = openTraceFile(dir.file("t.trc").c_str());
    } else {
      traceScan().config.inputFile = openTraceMemory(text.data(), text.size());
    }
    ASSERT_NE(traceScan().config.inputFile, nullptr);
    size_t inPlace = 0;
    for (TracePos start : starts) {
      ASSERT_TRUE(seekTrace(traceScan().config.inputFile, start));
      readTraceLine();
      BufferedRecord lines;
      if (findBufferedRecord(&lines)) ++inPlace;
      RecordRead buffered = readRecordAt(start, true);
      RecordRead byLines = readRecordAt(start, false);
      const TrackedRecord& a = buffered.record;
      const TrackedRecord& b = byLines.record;
      ASSERT_EQ(a.pos, b.pos) << "record at " << start;
      ASSERT_EQ(a.headerRead, b.headerRead) << "record at " << start;
      ASSERT_EQ(a.appId, b.appId) << "record at " << start;
      ASSERT_EQ(a.complete, b.complete) << "record at " << start;
      ASSERT_EQ(a.ends, b.ends) << "record at " << start;
      ASSERT_EQ(a.status, b.status) << "record at " << start;
      ASSERT_EQ(buffered.next, byLines.next) << "record at " << start;
      ASSERT_EQ(buffered.linePos, byLines.linePos) << "record at " << start;
      ASSERT_EQ(buffered.linePoints, byLines.linePoints)
          << "record at " << start;
      ASSERT_EQ(buffered.columns, byLines.columns) << "record at " << start;
      ASSERT_EQ(buffered.insideRecordMarks, byLines.insideRecordMarks);
      ASSERT_EQ(buffered.hiddenRequestPos, byLines.hiddenRequestPos);
    }
    EXPECT_GT(inPlace, starts.size() / 3) << "seed " << seed;
    EXPECT_LT(inPlace, starts.size()) << "seed " << seed;
    closeTrace(traceScan().config.inputFile);
    traceScan().config.inputFile = nullptr;
  }
}

// A record that runs to the end of the bytes held, or just past them: the
// reader's first block ends at each of its bytes in turn, lines 2 to 7,
// the text and the empty line alike.
TEST_P(BufferedRecordTest, RecordsAtTheEndOfABlock) {
  const std::string head =
      "0000012  1.15.18.7  sqlrr_appl_request   pid 1  tid 1  node 0\n";
  const std::string rest =
      "        app 1204  tid=1  time=58203417  agent=1244\n"
      "        req_hdr  len=0180  flags=0001\n"
      "        rq EXECIMMD  cr: NULLID   SQLDYN                   sect 2\n"
      "        hvars=0002  sqlda=0x00000000\n"
      "        cursor=C1\n"
      "        ----\n"
      "        commit work\n"
      "\n";
  TempDirectory dir;
  for (size_t cut = 0; cut <= rest.size() + 2; ++cut) {
    startFreshScan();
    // The record's first line ends cut bytes before the block's end.
    size_t before = kTraceBufferSize - cut - head.size();
    std::string text = std::string(before - 1, 'y') + "\n" + head + rest;
    text += head + rest;
    TracePos start = static_cast<TracePos>(before);
    if (GetParam()) {
      writeFile(dir.file("t.trc"), text);
      traceScan().config.inputFile = openTraceFile(dir.file("t.trc").c_str());
    } else {
      traceScan().config.inputFile = openTraceMemory(text.data(), text.size());
    }
    ASSERT_NE(traceScan().config.inputFile, nullptr);
    // Read from the start, as the scan reads, so that the first block
    // ends where it should.
    while (readTraceLine() != kEndOfInput &&
           traceScan().cursor.linePos < start) {
    }
    ASSERT_EQ(traceScan().cursor.linePos, start);
    RecordRead byLines = readRecordAt(start, false);
    closeTrace(traceScan().config.inputFile);
    if (GetParam()) {
      traceScan().config.inputFile = openTraceFile(dir.file("t.trc").c_str());
    } else {
      traceScan().config.inputFile = openTraceMemory(text.data(), text.size());
    }
    while (readTraceLine() != kEndOfInput &&
           traceScan().cursor.linePos < start) {
    }
    traceScan().options.bufferedRecords = true;
    TrackedRecord record = readTrackedRecord();
    EXPECT_EQ(record.appId, byLines.record.appId) << "cut " << cut;
    EXPECT_EQ(record.complete, byLines.record.complete) << "cut " << cut;
    EXPECT_EQ(record.ends, byLines.record.ends) << "cut " << cut;
    EXPECT_TRUE(record.ends) << "cut " << cut;
    EXPECT_EQ(tellTrace(traceScan().config.inputFile), byLines.next)
        << "cut " << cut;
    EXPECT_EQ(traceScan().cursor.linePos, byLines.linePos) << "cut " << cut;
    closeTrace(traceScan().config.inputFile);
    traceScan().config.inputFile = nullptr;
  }
}

}  // namespace
