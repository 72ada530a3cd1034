/*
 * Checks that deadlocks written to a SQLite store come back from StoreReader as they went in.
 * Builders make Deadlock values, the fixture's store() writes them as one run over one trace, and
 * readBack() reopens the same file and drains a reader into a vector. Equality is mostly judged on
 * shown(), the joined text of four outputs, so a field that none of them prints needs a check of
 * its own, as the wait markers have. Several store() calls in one test add traces to one store,
 * and the results then come back trace by trace. The last tests cover batch edges, a database
 * without a history and the byte encoding of stored text.
 */
#include "store/store_reader.h"

#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "report/analysis/summary.h"
#include "report/analysis/wait_graph.h"
#include "report/writers/classic_report.h"
#include "report/writers/dot_writer.h"
#include "report/writers/html/html_deadlock.h"
#include "report/writers/json_writer.h"
#include "store/deadlock_store.h"
#include "store/sqlite_backend.h"
#include "store/stored_text.h"
#include "tests/support/test_files.h"
#include "trace/deadlock_model.h"

namespace {

DeadlockLock tableLock(uint16_t fileId, const char* creator, const char* name,
                       int16_t catalogIndex) {
  DeadlockLock lock;
  lock.fileId = fileId;
  lock.lockType = 'T';
  lock.heldMode = 2;
  lock.table.answer = {LookupOutcome::kAnswered, 0};
  lock.table.known = true;
  lock.table.creator = creator;
  lock.table.name = name;
  lock.table.catalogIndex = catalogIndex;
  return lock;
}

// Sets no lookup answer and no row data, so the caller fills in rowData where the test needs it.
DeadlockLock rowLock(uint16_t fileId, uint32_t page, uint16_t row) {
  DeadlockLock lock;
  lock.fileId = fileId;
  lock.page = page;
  lock.row = row;
  lock.lockType = 'R';
  lock.heldMode = 5;
  return lock;
}

// Two requests built with the same offset and kind are equal in every field, which the replay test
// relies on when it repeats a request in several deadlocks.
ReplayedRequest request(TracePos offset, int16_t kind) {
  ReplayedRequest r;
  r.offset = offset;
  r.tid = 1;
  r.hasTime = true;
  r.tick = 1200;
  r.kind = kind;
  r.listed = true;
  r.planCreator = "APPL";
  r.planName = "ORDPLAN";
  r.section = 3;
  return r;
}

// Two parties around a cycle, with every fact the outputs show set to
// something other than its default.
Deadlock everyFact() {
  // This offset lies between those of cutWithoutTime() (0) and refused() (9000), so the three sort
  // in an order other than the one they are stored in.
  Deadlock d;
  d.offset = 4194;
  d.seconds = 1797844445;
  d.tick = 58203417;
  d.victimTid = 2;
  d.usedDatabase = true;
  DeadlockTransaction first;
  first.pid = 1204;
  first.tid = 1;
  // A count above the locks read, in a field whose high bits are set.
  first.lockCount = 0x00030005;
  // Equals the number of locks pushed below; keep the two in step when adding a lock.
  first.locksRead = 3;
  // File 14, page 88, row 2 is the row lock the second transaction holds, and the second waits for
  // this one's lock on file 12, page 230, row 4. The two waits close the cycle, so changing one of
  // these numbers means changing the matching lock too.
  first.waitFileId = 14;
  first.waitPage = 88;
  first.waitRow = 2;
  first.waitLockType = 'R';
  first.locks.push_back(tableLock(12, "APPL", "ORD\xE9RS", 3));
  DeadlockLock held = rowLock(12, 230, 4);
  held.rowData.answer = {LookupOutcome::kAnswered, 0};
  held.rowData.present = true;
  // Zero bytes inside the row data show that it is stored by length and not cut at the first zero.
  held.rowData.fixed = {0x86, 0x87, 0x00, 0x01, 'C', '-', 0xFF};
  held.rowData.variable = {'d', 'o', 0x00, 'k'};
  held.rowData.fixedCut = true;
  held.rowData.catalogIndex = 5;
  // Waiters are indexes into d.transactions, not tids: 1 is the second transaction, whose tid is
  // 2.
  held.waiters = {1};
  first.locks.push_back(held);
  // A mode without a name, a lock type of its own, converting.
  DeadlockLock odd;
  odd.fileId = 13;
  odd.lockType = 'X';
  odd.heldMode = 12;
  odd.convertMode = 4;
  first.locks.push_back(odd);

  DeadlockTransaction second;
  // A negative pid has to come back with its sign.
  second.pid = -25536;
  second.tid = 2;
  second.victim = true;
  second.lockCount = 2;
  second.locksRead = 2;
  second.waitFileId = 12;
  second.waitPage = 230;
  second.waitRow = 4;
  second.waitLockType = 'R';
  DeadlockLock failed = tableLock(14, "", "", -1);
  // Drops the known flag, the names and the index tableLock() set, so that only the failed answer
  // and its code remain.
  failed.table = TableName();
  failed.table.answer = {LookupOutcome::kFailed, -1024};
  second.locks.push_back(failed);
  DeadlockLock noRow = rowLock(14, 88, 2);
  noRow.rowData.answer = {LookupOutcome::kNoRow, 100};
  // The catalog index is set even though no row was found, so it must be kept apart from the row
  // data.
  noRow.rowData.catalogIndex = 7;
  noRow.waiters = {0};
  second.locks.push_back(noRow);
  d.transactions = {first, second};

  ReplayedApplication replayed;
  replayed.transaction = 0;
  replayed.unitOfWorkStart = 1667;
  ReplayedRequest open = request(1667, kRequestOpen);
  open.isolationAnswer = {LookupOutcome::kAnswered, 0};
  open.isolation = 'R';
  open.textAnswer = {LookupOutcome::kAnswered, 0};
  // The length is given because a plain literal would end at the zero byte: 28 bytes up to and
  // including the opening quote, the zero byte, then the closing quote make 30.
  open.statementText = std::string("SELECT \xE9\x80 FROM T WHERE C = '\0'", 30);
  // Lines the scan may give: a piece of a long line, an empty one, a line
  // feed inside one, a last line without one.
  open.textLines = RecordText({"        host var 1: 'C-0815'\n", "a piece ", "",
                               "two\nlines\n", "last"});
  ReplayedRequest failedLookups = request(2023, kRequestExecute);
  failedLookups.hasTime = false;
  // Eight bytes with the zero counted: three, the zero, then four.
  failedLookups.planName = std::string("ORD\0PLAN", 8);
  failedLookups.isolationAnswer = {LookupOutcome::kFailed, -818};
  failedLookups.textAnswer = {LookupOutcome::kNoRow, 100};
  failedLookups.textLines = RecordText({"        rows=1 sqlcode=0\n"});
  // A kind whose name other rows of the table share.
  ReplayedRequest unlisted = request(2300, 3);
  unlisted.listed = false;
  replayed.requests =
      std::vector<ReplayedRequest>{open, failedLookups, unlisted};
  // An application whose unit of work could not be reached: no requests.
  ReplayedApplication unreached;
  // An index into d.transactions again, so this application belongs to the second transaction.
  unreached.transaction = 1;
  unreached.unitOfWorkStart = 99;
  unreached.positioned = false;
  d.applications = {replayed, unreached};
  return d;
}

Deadlock refused() {
  Deadlock d;
  d.offset = 9000;
  d.refused = true;
  return d;
}

// Cut short and without its time record.
Deadlock cutWithoutTime() {
  Deadlock d;
  // Offset 0 is also the reader's initial lastOffset_, so a first batch that started after that
  // offset alone would lose this deadlock.
  d.offset = 0;
  d.cutShort = true;
  d.hasTime = false;
  d.seconds = 77;
  // No transaction here has tid 9, so the victim is one the deadlock names but does not list.
  d.victimTid = 9;
  DeadlockTransaction only;
  only.pid = 1;
  only.tid = 1;
  only.lockCount = 4;
  d.transactions = {only};
  return d;
}

// What every output shows of d.
std::string shown(const Deadlock& d) {
  WaitAnalysis analysis = analyseWaits(d);
  std::string section;
  appendDeadlockSection(&section, d, &analysis);
  // Starts at 0 on each call, and the number passed to the writers is fixed at 1, so equal
  // deadlocks give equal text wherever they stood in the store.
  size_t openAt = 0;
  return section + "\n" + deadlockJson(d, analysis, 1) + "\n" +
         dotCluster(d, analysis, 1) + "\n" +
         deadlockSectionHtml(d, analysis, 1, &openAt);
}

class StoreReaderTest : public testing::Test {
 protected:
  // A fatal failure here keeps the test body from running.
  void SetUp() override { ASSERT_TRUE(dir_.valid()); }

  // Stores deadlocks as a run over a trace at path on host would.
  void store(const std::vector<Deadlock>& deadlocks, const std::string& path,
             const std::string& host) {
    // The ASSERT macros below leave only this function, not the calling test, which then goes on
    // with whatever was stored.
    std::string error;
    std::unique_ptr<StoreBackend> backend =
        openSqliteStore(dir_.file("store.db"), &error);
    ASSERT_NE(backend, nullptr) << error;
    DeadlockStore writer(std::move(backend));
    TraceIdentity trace;
    trace.host = host;
    trace.path = path;
    // Derived from the path, so that each path gives a repeatable identity. The length alone does
    // not tell traces apart: "/a.trc" and "/b.trc" both give 6, and the head hash and path differ
    // instead.
    trace.inode = static_cast<int64_t>(path.size());
    trace.headHash = path;
    StoreRunInfo run;
    run.toolVersion = "test";
    ASSERT_TRUE(writer.open(trace, run, &error)) << error;
    for (const Deadlock& d : deadlocks) {
      ASSERT_TRUE(writer.write(d, analyseWaits(d)));
    }
    // The writer took over the back end and goes out of scope here, before readBack() opens the
    // file again.
    ASSERT_TRUE(writer.finish(Summary()));
  }

  std::vector<StoredDeadlock> readBack(const StoreSelection& selection = {}) {
    std::string error;
    // Opens only a store that is already there, so a test that forgot to store fails here. EXPECT
    // is used because ASSERT needs a function returning void.
    std::unique_ptr<StoreBackend> backend = openSqliteStore(
        dir_.file("store.db"), &error, SqliteStoreOpening::kExisting);
    EXPECT_NE(backend, nullptr) << error;
    std::vector<StoredDeadlock> out;
    if (backend == nullptr) return out;
    StoreReader reader(std::move(backend));
    EXPECT_TRUE(reader.open(selection, &error)) << error;
    // Moved from after each step and then reused, so next() has to set the whole value and not
    // just the fields that differ.
    StoredDeadlock d;
    while (reader.next(&d)) out.push_back(std::move(d));
    // next() returns false both at the end and on failure; without this check a broken read would
    // look like a short store.
    EXPECT_FALSE(reader.failed()) << reader.error();
    return out;
  }

  TempDirectory dir_;
};

TEST_F(StoreReaderTest, EveryFactComesBackAsItWasStored) {
  const struct {
    const char* why;
    Deadlock deadlock;
  } kCases[] = {
      {"every fact set", everyFact()},
      {"refused for its size", refused()},
      {"cut short, no time record", cutWithoutTime()},
  };
  std::vector<Deadlock> all;
  for (const auto& c : kCases) all.push_back(c.deadlock);
  // Host and path hold bytes above 0x7F that are not valid UTF-8. A hex escape runs on over
  // following hex digits, so the letter after \xE9 must not be one; "n" is not.
  store(all, "/var/log/\xE9ngine.trc", "db\xB1");
  std::vector<StoredDeadlock> read = readBack();
  ASSERT_EQ(read.size(), 3u);
  // In trace order, whatever order they were written in.
  const int kOrder[] = {2, 0, 1};
  // The cases have offsets 4194, 9000 and 0; sorted, that is 0, 4194, 9000, or cases 2, 0, 1.
  for (size_t i = 0; i < read.size(); ++i) {
    const auto& c = kCases[kOrder[i]];
    SCOPED_TRACE(c.why);
    Deadlock expected = c.deadlock;
    // The builders leave the source unset while the reader fills it in, host first and then path,
    // so the expected value needs it before the two are compared.
    expected.source = {"db\xB1", "/var/log/\xE9ngine.trc"};
    EXPECT_EQ(shown(read[i].deadlock), shown(expected));
    // The wait markers are reckoned as the scan reckoned them.
    for (size_t t = 0; t < expected.transactions.size(); ++t) {
      for (size_t l = 0; l < expected.transactions[t].locks.size(); ++l) {
        EXPECT_EQ(read[i].deadlock.transactions[t].locks[l].waiters,
                  expected.transactions[t].locks[l].waiters);
      }
    }
  }
}

// Deadlocks of one unit of work, one after the other: each adds to the
// store only the requests its replay holds beyond the one kept, and one
// that does not go on from it (shorter, or other answers) is kept whole;
// every one reads back as it was.
TEST_F(StoreReaderTest, EachReplayKeepsOnlyWhatItAdds) {
  ReplayedRequest first = request(500, kRequestOpen);
  ReplayedRequest second = request(600, kRequestExecute);
  ReplayedRequest third = request(700, kRequestExecute);
  // Same offset and kind as first but with another text answer, so a replay starting with it does
  // not continue one that starts with first.
  ReplayedRequest answered = first;
  answered.textAnswer = {LookupOutcome::kAnswered, 0};
  answered.statementText = "SELECT 1";
  ReplayedRequest otherLines = second;
  otherLines.textLines = RecordText({"        x\n"});
  // Each case is measured against the replay kept before it, so their order matters. The three
  // requests of the second case extend the first by one row; {first} alone is shorter and is
  // stored whole, one row; {answered, second} differs at its first request, two rows; otherLines
  // differs at the second request, so all three are stored. The sum is 2+1+0+1+2+1+3+0 = 10.
  const struct {
    const char* why;
    std::vector<ReplayedRequest> requests;
    int added;  // request rows the deadlock adds
  } kCases[] = {
      {"the first", {first, second}, 2},
      {"and one more", {first, second, third}, 1},
      {"the same again", {first, second, third}, 0},
      {"fewer", {first}, 1},
      {"other answers", {answered, second}, 2},
      {"on from those", {answered, second, third}, 1},
      {"other text lines", {answered, otherLines, third}, 3},
      {"none", {}, 0},
  };
  std::vector<Deadlock> all;
  for (size_t i = 0; i < std::size(kCases); ++i) {
    Deadlock d = cutWithoutTime();
    d.cutShort = false;
    // Rising offsets (1000, 1100, up to 1700) make the reading order equal the writing order, so
    // read[i] can be compared with all[i].
    d.offset = 1000 + static_cast<TracePos>(i) * 100;
    ReplayedApplication app;
    // The same start in every case makes these replays of one unit of work.
    app.unitOfWorkStart = 400;
    app.requests = kCases[i].requests;
    d.applications = {app};
    all.push_back(d);
  }
  store(all, "/uow.trc", "one");
  int added = 0;
  for (const auto& c : kCases) added += c.added;
  std::string error;
  std::unique_ptr<StoreBackend> backend = openSqliteStore(
      dir_.file("store.db"), &error, SqliteStoreOpening::kExisting);
  ASSERT_NE(backend, nullptr) << error;
  // Counts the whole table, which works because this store holds a single trace.
  std::vector<StoreRow> rows;
  ASSERT_TRUE(
      backend->query("SELECT COUNT(*) FROM replay_requests", {}, &rows));
  EXPECT_EQ(storeInteger(rows.at(0).at(0)), added);
  std::vector<StoredDeadlock> read = readBack();
  ASSERT_EQ(read.size(), all.size());
  for (size_t i = 0; i < read.size(); ++i) {
    SCOPED_TRACE(kCases[i].why);
    Deadlock expected = all[i];
    expected.source = {"one", "/uow.trc"};
    EXPECT_EQ(shown(read[i].deadlock), shown(expected));
  }
}

TEST_F(StoreReaderTest, TheSelectionChoosesInTheStore) {
  std::vector<Deadlock> first, second;
  for (int i = 0; i < 5; ++i) {
    Deadlock d = cutWithoutTime();
    d.offset = 100 * i;
    d.cutShort = false;
    // cutWithoutTime() clears the flag, and a deadlock without a time would never pass the time
    // selection below.
    d.hasTime = true;
    d.seconds = 1000 + i;
    first.push_back(d);
    // The first list already has its own copy, so both traces get the same offsets and differ in
    // their times: 1000 to 1004 and 2000 to 2004.
    d.seconds = 2000 + i;
    second.push_back(d);
  }
  store(first, "/a.trc", "one");
  store(second, "/b.trc", "two");
  auto times = [this](const StoreSelection& selection) {
    std::vector<int64_t> out;
    for (const StoredDeadlock& d : readBack(selection)) {
      out.push_back(d.deadlock.seconds);
    }
    return out;
  };
  StoreSelection byHost;
  byHost.hosts = {"two"};
  EXPECT_EQ(times(byHost),
            (std::vector<int64_t>{2000, 2001, 2002, 2003, 2004}));
  StoreSelection byTrace;
  // Entries of one list are alternatives, so a path the store does not hold takes nothing away.
  byTrace.traces = {"/a.trc", "/none.trc"};
  EXPECT_EQ(times(byTrace),
            (std::vector<int64_t>{1000, 1001, 1002, 1003, 1004}));
  StoreSelection byTime;
  byTime.fromGiven = byTime.toGiven = true;
  byTime.fromSeconds = 1003;
  byTime.toSeconds = 2001;
  // Both bounds are inclusive, 1003 and 2001 being returned, and the range reaches across the two
  // traces.
  EXPECT_EQ(times(byTime), (std::vector<int64_t>{1003, 1004, 2000, 2001}));
  StoreSelection none;
  // Different lists must hold together: host "one" read only /a.trc, so adding /b.trc leaves
  // nothing.
  none.hosts = {"one"};
  none.traces = {"/b.trc"};
  EXPECT_TRUE(times(none).empty());
}

TEST_F(StoreReaderTest, ReadsBatchByBatch) {
  std::vector<Deadlock> many;
  // 2 * 256 + 1 = 513 deadlocks make two full batches and one of a single deadlock.
  for (int i = 0; i < 2 * StoreReader::kBatchDeadlocks + 1; ++i) {
    Deadlock d = cutWithoutTime();
    d.offset = i;
    many.push_back(d);
  }
  store(many, "/many.trc", "one");
  std::vector<StoredDeadlock> read = readBack();
  ASSERT_EQ(read.size(), many.size());
  for (size_t i = 0; i < read.size(); ++i) {
    // A deadlock skipped or repeated where batches meet, such as between offsets 255 and 256,
    // would shift every later offset.
    EXPECT_EQ(read[i].deadlock.offset, static_cast<TracePos>(i));
    EXPECT_EQ(read[i].deadlock.transactions.size(), 1u);
  }
}

TEST_F(StoreReaderTest, ADatabaseWithoutAHistoryIsRefusedAndLeftEmpty) {
  std::string error;
  std::unique_ptr<StoreBackend> backend =
      openSqliteStore(dir_.file("other.db"), &error);
  ASSERT_NE(backend, nullptr) << error;
  // A table of its own makes this a real database with content, yet not a deadlock store.
  ASSERT_TRUE(backend->executeScript("CREATE TABLE notes (x TEXT)"));
  StoreReader reader(std::move(backend));
  EXPECT_FALSE(reader.open({}, &error));
  EXPECT_EQ(error, "it holds no deadlock history");
}

TEST(StoredTextTest, BytesComeBackFromTheirStoredText) {
  const std::string kTexts[] = {
      "", "APPL.ORDERS", std::string("a\0b", 3), "\xE9\x80\xFF\x7F\x01",
      // The bytes of U+2400 in UTF-8 are three Latin-1 characters, not NUL.
      "\xE2\x90\x80"};
  for (const std::string& text : kTexts) {
    EXPECT_EQ(bytesOfStoredText(storedText(text)), text);
  }
  // Fixes the stored form itself, which a round trip cannot do: a zero byte is stored as the
  // character U+2400, three bytes in UTF-8. The length 1 is needed because "\0" alone would give
  // an empty string.
  EXPECT_EQ(storedText(std::string("\0", 1)), "\xE2\x90\x80");
}

}  // namespace
