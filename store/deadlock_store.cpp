/*
 * Stores deadlocks and their wait analysis in a database, filling batches on the calling thread
 * and writing them on a second one. open records the trace and the run and starts the writer;
 * write turns a deadlock into rows of the batch being filled, and handOn queues that batch when it
 * is large enough. The writer puts each batch in one transaction with its rollups, then gives the
 * emptied batch back for reuse. The mutex guards the queue, the spare batches and the flags, and
 * the first failure stops further writing. The back end has no lock of its own here: the calling
 * thread may use it only before the writer starts, after commit has drained the queue, or after
 * the join in finish.
 */
#include "store/deadlock_store.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/fnv1a.h"
#include "report/analysis/deadlock_shape.h"
#include "report/analysis/summary.h"
#include "report/iso_time.h"
#include "report/latin1.h"
#include "report/vocabulary.h"
#include "store/store_schema.h"
#include "store/summary_rollup.h"

namespace {

// A text from the trace or the database as the store keeps it: each byte
// the Latin-1 character of its number, in UTF-8, and a NUL (which a
// PostgreSQL text cannot hold) as U+2400, the same on both back ends.
std::string textOf(const std::string& bytes) {
  std::string utf8 = latin1ToUtf8(bytes);
  std::string out;
  out.reserve(utf8.size());
  // Looking at single bytes is enough, since no byte of a longer UTF-8 character is zero.
  for (char c : utf8) {
    if (c == '\0') {
      out += "\xE2\x90\x80";
    } else {
      out += c;
    }
  }
  return out;
}

const char* lookupText(LookupOutcome outcome) {
  switch (outcome) {
    case LookupOutcome::kNotAsked:
      return "not_asked";
    case LookupOutcome::kAnswered:
      return "answered";
    case LookupOutcome::kNoRow:
      return "no_row";
    case LookupOutcome::kFailed:
      return "failed";
  }
  return "not_asked";
}

// Widens a bool or a narrower integer, so that it enters a StoreValue as an int64_t.
int64_t I(int64_t value) { return value; }

// Where each of text's lines ends in its bytes ("12,30"), when splitting
// the bytes after each line feed would not give its lines back (a piece of
// a long line, a line feed put in elsewhere, an empty line); NULL when it
// would, as for nearly every record.
StoreValue lineEndsOf(const RecordText& text) {
  // The lines are views into bytes, so a line's end is its distance from the start of bytes plus
  // its length. For the bytes "abcd" and a line feed, held as the lines "ab" and "cd" with the
  // feed, the first line has no feed and ends at 2, not at 5, so the result is "2,5". Held as one
  // line, the same bytes give NULL.
  if (text.empty()) return std::monostate{};
  const std::string& bytes = text.bytes();
  std::string ends;
  bool natural = true;
  for (std::string_view line : text.lines()) {
    size_t end = static_cast<size_t>(line.data() - bytes.data()) + line.size();
    size_t feed = line.find('\n');
    // A line is natural when its only line feed is its last byte; the last line may also end
    // without one. An empty line can never come out of such a split.
    if (line.empty() ||
        (feed != std::string_view::npos && feed + 1 != line.size()) ||
        (feed == std::string_view::npos && end != bytes.size())) {
      natural = false;
    }
    if (!ends.empty()) ends += ',';
    ends += std::to_string(end);
  }
  if (natural) return std::monostate{};
  return ends;
}

void appendNumber(std::string* out, int64_t value) {
  // An int64_t takes at most 20 characters with its sign, so 24 leave room for the comma. to_chars
  // writes no terminating zero, which is why the length is passed to append.
  char digits[24];
  char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  *end++ = ',';
  out->append(digits, static_cast<size_t>(end - digits));
}

// writeBatch adds one group of placeholders for each row. The 16 columns must stay in the order in
// which addDeadlock lists the values of a row that is not completing.
constexpr const char* kInsertDeadlock =
    "INSERT INTO deadlocks (trace_id, trace_offset, fingerprint, run_id,"
    " refused, cut_short, epoch_seconds, utc_time, local_time, tick,"
    " victim_tid, victim_pid, used_database, shape_key, transaction_count,"
    " has_time) VALUES";
// The test of cut_short lets only one writer complete a row: if another run has done so already,
// no offset comes back and writeBatch leaves that run's rows alone. The trace and the offset are
// the last two parameters here, not the first two as in the insert.
constexpr const char* kCompleteDeadlock =
    "UPDATE deadlocks SET fingerprint = ?, run_id = ?, refused = ?,"
    " cut_short = ?, epoch_seconds = ?, utc_time = ?, local_time = ?,"
    " tick = ?, victim_tid = ?, victim_pid = ?, used_database = ?,"
    " shape_key = ?, transaction_count = ?, has_time = ?"
    " WHERE trace_id = ? AND trace_offset = ? AND cut_short = 1"
    " RETURNING trace_offset";
// The rows a deadlock has in each table besides its own, in the order
// they are written (and cleared before a deadlock stored cut short is
// completed); each begins with trace_id and trace_offset. Then the
// replayed requests, which are the run's.
struct ChildTable {
  const char* name;
  std::vector<std::string> columns;
  bool deadlocks = true;  // the rows of the deadlock they begin with
};
// The columns must stand in the order in which addDeadlock and addReplayRequest add their cells,
// since a cell carries no column name. The number of columns is also the width of the table's
// StoreRows in a Batch.
const ChildTable kChildTables[] = {
    {"transactions",
     {"trace_id", "trace_offset", "txn", "pid", "tid", "lock_count",
      "locks_read", "wait_file_id", "wait_page", "wait_row", "wait_lock_type",
      "wait_table", "victim", "plan_creator", "plan_name", "section"}},
    {"locks",
     {"trace_id",
      "trace_offset",
      "txn",
      "lock_index",
      "file_id",
      "page",
      "row_number",
      "lock_type",
      "held_mode",
      "convert_mode",
      "first_waiter",
      "table_lookup",
      "table_code",
      "table_creator",
      "table_name",
      "row_lookup",
      "row_code",
      "row_fixed_hex",
      "row_variable_hex",
      "table_catalog_index",
      "row_catalog_index",
      "row_fixed_cut"}},
    {"edges",
     {"trace_id", "trace_offset", "edge", "waiter", "holder", "file_id", "page",
      "row_number", "lock_type", "table_name", "asked_mode", "held_mode"}},
    {"cycles",
     {"trace_id", "trace_offset", "cycle_index", "step", "txn", "edge"}},
    {"applications",
     {"trace_id", "trace_offset", "application", "txn", "unit_of_work_start",
      "positioned", "replay_run", "replay", "request_count"}},
    // Not a deadlock's own: the requests of the run's replays, which the
    // applications of its deadlocks name (written whether or not the batch
    // took the deadlock that added them, for a later one may name them too).
    {"replay_requests",
     {"trace_id",         "run_id",       "replay",         "request",
      "record_offset",    "tid",          "tick",           "kind",
      "listed",           "plan_creator", "plan_name",      "section",
      "isolation_lookup", "isolation",    "text_lookup",    "text_code",
      "statement_text",   "kind_code",    "isolation_code", "text_lines",
      "text_line_ends"},
     false},
};
// Indexes both kChildTables and Batch::children, so the names must follow the order of the entries
// above. A new table needs its place in both lists.
enum ChildIndex {
  kTransactions,
  kLocks,
  kEdges,
  kCycles,
  kApplications,
  kReplayRequests
};
constexpr size_t kChildCount = sizeof kChildTables / sizeof kChildTables[0];

// Deadlock rows a statement inserts at most.
constexpr size_t kDeadlocksPerInsert = 100;

// Appends bytes to out as textOf gives them, without a string of their own.
void appendText(std::string* out, std::string_view bytes) {
  for (char c : bytes) {
    auto byte = static_cast<unsigned char>(c);
    if (byte == 0) {
      out->append("\xE2\x90\x80");
    } else if (byte < 0x80) {
      out->push_back(c);
    } else {
      out->push_back(static_cast<char>(0xC0 | (byte >> 6)));
      out->push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
  }
}

// The text is built in the rows' own buffer between beginText and endText, so no other cell may be
// added in between.
void addText(StoreRows* rows, std::string_view bytes) {
  rows->beginText();
  appendText(&rows->textBuffer(), bytes);
  rows->endText();
}

void addChar(StoreRows* rows, uint8_t code) {
  char c = static_cast<char>(code);
  addText(rows, std::string_view(&c, 1));
}

// Gives "?" for the unknown mode, the decimal number for a mode without a name, and the word for
// the others.
void addMode(StoreRows* rows, uint8_t mode) {
  if (mode == kUnknownMode) {
    rows->addText("?");
  } else if (lockModeName(mode) == nullptr) {
    rows->addText(std::to_string(mode));
  } else {
    rows->addText(lockModeWord(mode));
  }
}

// Two lower-case digits a byte, the high half first: 0x4F becomes "4f". No bytes give an empty
// text, which is not the NULL that addDeadlock stores where there is no row data.
void addHex(StoreRows* rows, const std::vector<unsigned char>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  rows->beginText();
  std::string& out = rows->textBuffer();
  for (unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  rows->endText();
}

// hash going on with what the store keeps of request: equal chains are
// equal runs of requests (within a run: the hash is the standard
// library's, fast and not kept).
uint64_t chainedRequestHash(uint64_t hash, const ReplayedRequest& request) {
  // A field that addReplayRequest stores must have its part in this hash. Otherwise two replays
  // that differ only in that field would pass for the same one, and the later one's value would
  // never be written.
  struct Fixed {
    int64_t offset;
    int64_t isolationCode;
    int64_t textCode;
    int32_t tick;
    int16_t tid, kind, section;
    uint8_t hasTime, listed, isolationOutcome, textOutcome;
    char isolation;
  } fixed;
  std::memset(&fixed, 0, sizeof fixed);  // the padding too: it is hashed
  fixed.offset = request.offset;
  fixed.isolationCode = request.isolationAnswer.code;
  fixed.textCode = request.textAnswer.code;
  fixed.tick = request.tick;
  fixed.tid = request.tid;
  fixed.kind = request.kind;
  fixed.section = request.section;
  fixed.hasTime = request.hasTime;
  fixed.listed = request.listed;
  fixed.isolationOutcome =
      static_cast<uint8_t>(request.isolationAnswer.outcome);
  fixed.textOutcome = static_cast<uint8_t>(request.textAnswer.outcome);
  fixed.isolation = request.isolation;
  const std::hash<std::string_view> text;
  // Each value is mixed into the result of those before it, so the order of the requests and of
  // their fields counts. Texts are mixed one by one, which keeps "ab" and "c" apart from "a" and
  // "bc".
  auto mix = [&hash](uint64_t value) {
    hash = (hash ^ value) * 0x9E3779B97F4A7C15ULL;
    hash ^= hash >> 29;
  };
  mix(text(
      std::string_view(reinterpret_cast<const char*>(&fixed), sizeof fixed)));
  mix(text(request.planCreator));
  mix(text(request.planName));
  mix(text(request.statementText));
  mix(text(request.textLines.bytes()));
  // The bytes alone do not tell how the text is cut into lines, so the length of each line and
  // their number go in too.
  size_t lines = 0;
  for (std::string_view line : request.textLines.lines()) {
    mix(line.size());
    ++lines;
  }
  mix(lines);
  return hash;
}

}  // namespace

std::string utcTimeText(int64_t seconds) {
  time_t t = static_cast<time_t>(seconds);
  struct tm parts;
  // gmtime_r fails when the year does not fit its type; the text is then empty. Zero seconds give
  // "1970-01-01T00:00:00Z".
  if (gmtime_r(&t, &parts) == nullptr) return "";
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// Digests what was read of the deadlock itself: its place, times, transactions and locks. Catalog
// answers, table names and replayed requests are left out, so a run that gets other answers still
// finds the same fingerprint. The result is stored and compared by later runs, so a change in the
// fields or their order would make deadlocks already held count as differing.
std::string deadlockFingerprint(const Deadlock& deadlock) {
  std::string facts;
  facts.reserve(64 + 64 * deadlock.transactions.size());
  appendNumber(&facts, deadlock.offset);
  appendNumber(&facts, deadlock.refused);
  appendNumber(&facts, deadlock.cutShort);
  appendNumber(&facts, deadlock.seconds);
  appendNumber(&facts, deadlock.tick);
  appendNumber(&facts, deadlock.victimTid);
  for (const DeadlockTransaction& t : deadlock.transactions) {
    // The letters T and L mark where a transaction or a lock begins, and each number ends in a
    // comma, so different lists cannot run together into the same text.
    facts += 'T';
    appendNumber(&facts, t.pid);
    appendNumber(&facts, t.tid);
    appendNumber(&facts, t.lockCount);
    appendNumber(&facts, t.locksRead);
    appendNumber(&facts, t.waitFileId);
    appendNumber(&facts, t.waitPage);
    appendNumber(&facts, t.waitRow);
    appendNumber(&facts, t.waitLockType);
    for (const DeadlockLock& lock : t.locks) {
      facts += 'L';
      appendNumber(&facts, lock.fileId);
      appendNumber(&facts, lock.page);
      appendNumber(&facts, lock.row);
      appendNumber(&facts, lock.lockType);
      appendNumber(&facts, lock.heldMode);
      appendNumber(&facts, lock.convertMode);
    }
  }
  return fnv1a64Hex(facts);
}

// One transaction's worth of work. deadlocks and facts run in parallel, the same index meaning the
// same deadlock, and children has one StoreRows for each entry of kChildTables. A batch belongs to
// one thread at a time: it is filled by the caller, then passed through the queue to the writer.
struct DeadlockStore::Batch {
  struct Row {
    int64_t traceId = 0;
    int64_t offset = 0;
    bool completing = false;
    StoreRow values;  // kInsertDeadlock's, or kCompleteDeadlock's
  };
  std::vector<Row> deadlocks;
  // What each of deadlocks adds to the summary's rollups.
  std::vector<DeadlockListFacts> facts;
  std::vector<StoreRows> children;
  int64_t values = 0;

  Batch() {
    for (const ChildTable& table : kChildTables) {
      children.emplace_back(static_cast<int>(table.columns.size()));
    }
  }
  // Counts the cells of the child rows only; write uses it to hand on a batch that is large though
  // it has few deadlocks.
  size_t cells() const {
    size_t count = 0;
    for (const StoreRows& rows : children) count += rows.cells();
    return count;
  }
  void clear() {
    deadlocks.clear();
    facts.clear();
    for (StoreRows& rows : children) rows.clear();
  }
};

DeadlockStore::DeadlockStore(std::unique_ptr<StoreBackend> backend,
                             const TableNames* names)
    : backend_(std::move(backend)),
      names_(names),
      filling_(std::make_unique<Batch>()) {
  setTakesEveryDeadlock();
}

DeadlockStore::~DeadlockStore() {
  // A run that ends without finish keeps what was committed: the batches
  // not yet written are dropped, the one being written ends.
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queued_.clear();
    stopping_ = true;
  }
  changed_.notify_all();
  // There is no thread to join when open failed before starting it or when finish has joined it. A
  // std::thread destroyed while still joinable would end the process.
  if (writer_.joinable()) writer_.join();
}

std::string DeadlockStore::failure() const {
  // The writer thread may be setting the text, so it is copied under the lock.
  std::lock_guard<std::mutex> lock(mutex_);
  return failure_;
}

// Sets traceId_ to the trace's row, adding one if none fits. Host, path, device and inode only
// narrow the choice; the hash of the first bytes decides, so a new file that took over the path
// and the inode is a trace of its own.
bool DeadlockStore::findTrace(const TraceIdentity& trace, std::string* error) {
  std::vector<StoreRow> rows;
  if (!backend_->query(
          "SELECT trace_id, head_length, head_hash, size FROM traces"
          " WHERE host = ? AND path = ? AND device = ? AND inode = ?"
          " ORDER BY trace_id",
          {trace.host, textOf(trace.path), trace.device, trace.inode}, &rows)) {
    *error = backend_->error();
    return false;
  }
  // The trace the store knows whose first bytes are still this file's
  // first bytes (it may have grown since).
  for (const StoreRow& row : rows) {
    int64_t headLength = storeInteger(row[1]);
    // A file whose head is now shorter than the one recorded cannot be that trace grown longer.
    if (headLength > trace.headLength) continue;
    // The heads may differ in length because the file has grown. If 100 bytes were hashed when it
    // was recorded and 4096 are now, the first 100 are read and hashed again for the comparison.
    // Without a descriptor to read from, such a row does not match.
    bool same =
        headLength == trace.headLength
            ? storeText(row[2]) == trace.headHash
            : trace.contentFd >= 0 &&
                  headHashOf(trace.contentFd, headLength) == storeText(row[2]);
    if (!same) continue;
    traceId_ = storeInteger(row[0]);
    if (trace.size > storeInteger(row[3]) || headLength < trace.headLength) {
      // The condition on size keeps a run that saw the file earlier, and smaller, from undoing
      // what a later look at it recorded.
      if (!backend_->execute(
              "UPDATE traces SET size = ?, head_length = ?, head_hash = ?"
              " WHERE trace_id = ? AND size <= ?",
              {trace.size, trace.headLength, trace.headHash, traceId_,
               trace.size})) {
        *error = backend_->error();
        return false;
      }
    }
    return true;
  }
  StoreRow key = {trace.host, textOf(trace.path), trace.device, trace.inode,
                  trace.headHash};
  // Another run may add the same trace between the search and this insert. The conflict is then
  // passed over, and the query after it finds the row whichever run wrote it.
  if (!backend_->execute(
          "INSERT INTO traces (host, path, device, inode, head_hash, size,"
          " head_length, first_seen) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"
          " ON CONFLICT DO NOTHING",
          {trace.host, textOf(trace.path), trace.device, trace.inode,
           trace.headHash, trace.size, trace.headLength,
           utcTimeText(std::time(nullptr))}) ||
      !backend_->query(
          "SELECT trace_id FROM traces WHERE host = ? AND"
          " path = ? AND device = ? AND inode = ? AND head_hash = ?",
          key, &rows) ||
      rows.empty()) {
    *error = backend_->error();
    return false;
  }
  traceId_ = storeInteger(rows[0][0]);
  return true;
}

// The schema must be in place before startTrace uses the tables. The writer thread is started
// last, so up to then the back end is used by this thread alone, and a failed open leaves no
// thread behind.
bool DeadlockStore::open(const TraceIdentity& trace, const StoreRunInfo& run,
                         std::string* error) {
  if (!migrateStore(*backend_, error)) return false;
  run_ = run;
  if (!startTrace(trace, error)) return false;
  writer_ = std::thread([this] { writeBatches(); });
  return true;
}

bool DeadlockStore::nextTrace(const TraceIdentity& trace) {
  // Once commit has returned, the writer thread has written every batch
  // of the trace before and waits for the next: the back end is this
  // thread's until a batch of the next trace is handed on.
  if (!commit()) return false;
  std::string error;
  // The trace before is closed with an empty read error, that is, as read whole; the caller goes
  // on to the next only in that case.
  if (!finishTrace("", &error) || !startTrace(trace, &error)) {
    failWith(error);
    return false;
  }
  return true;
}

void DeadlockStore::failWith(const std::string& reason) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the first reason is kept. The queue is emptied so that a wait in commit can end, and
    // the waiting threads are told after the lock is released.
    if (failed_) return;
    failure_ = reason;
    failed_ = true;
    queued_.clear();
  }
  changed_.notify_all();
}

bool DeadlockStore::startTrace(const TraceIdentity& trace, std::string* error) {
  // The trace and the run in one transaction: runs that meet a new trace
  // at once record it once.
  if (!backend_->begin()) {
    *error = backend_->error();
    return false;
  }
  std::vector<StoreRow> rows;
  bool ok = findTrace(trace, error);
  if (ok) {
    ok = backend_->query(
             "INSERT INTO runs (trace_id, started_at, tool_version, options)"
             " VALUES (?, ?, ?, ?) RETURNING run_id",
             {traceId_, utcTimeText(run_.startedAt), textOf(run_.toolVersion),
              textOf(run_.options)},
             &rows) &&
         !rows.empty();
    if (!ok) *error = backend_->error();
  }
  if (ok && !backend_->commit()) {
    *error = backend_->error();
    ok = false;
  }
  if (!ok) {
    backend_->rollback();
    return false;
  }
  // The run's number must be taken before rows is used again for the query below.
  runId_ = storeInteger(rows[0][0]);
  // The run's replays are numbered anew under its new run row.
  replays_.clear();
  replayCount_ = 0;
  // The deadlocks held from earlier runs of this trace, by offset. Offsets mean something only
  // within one trace, so the map is built anew for each. It may fall behind what other runs store
  // meanwhile; the conflict clauses in writeBatch deal with that.
  known_.clear();
  if (!backend_->query("SELECT trace_offset, fingerprint, cut_short FROM"
                       " deadlocks WHERE trace_id = ?",
                       {traceId_}, &rows)) {
    *error = backend_->error();
    return false;
  }
  for (const StoreRow& row : rows) {
    known_[storeInteger(row[0])] = {storeText(row[1]),
                                    storeInteger(row[2]) != 0};
  }
  return true;
}

bool DeadlockStore::write(const Deadlock& deadlock,
                          const WaitAnalysis& analysis) {
  // A true result from write means the deadlock was taken or needed nothing, not that it is in the
  // database; commit or finish tells that.
  if (failed_) return false;
  bool completing = false;
  auto known = known_.find(deadlock.offset);
  if (known != known_.end()) {
    // Held whole already, or held cut short and read cut short again.
    if (!known->second.cutShort || deadlock.cutShort || deadlock.refused) {
      if (!known->second.cutShort && !deadlock.cutShort &&
          deadlockFingerprint(deadlock) != known->second.fingerprint) {
        ++differing_;
      }
      return true;
    }
    completing = true;
  }
  std::string fingerprint = deadlockFingerprint(deadlock);
  addDeadlock(deadlock, analysis, fingerprint, completing);
  // Noted before the batch is written, so the same offset met again in this run is judged against
  // this reading.
  known_[deadlock.offset] = {fingerprint, deadlock.cutShort};
  ++stored_;
  if (filling_->deadlocks.size() >= static_cast<size_t>(kBatchDeadlocks) ||
      filling_->cells() >= static_cast<size_t>(kBatchValues)) {
    handOn();
  }
  return !failed_;
}

void DeadlockStore::handOn() {
  if (filling_->deadlocks.empty()) return;
  std::unique_lock<std::mutex> lock(mutex_);
  // Holds the scan back while the queue is full, which bounds the memory taken when the database
  // is slower than the reading. A failure must end the wait too, for the writer may have nothing
  // left to finish.
  changed_.wait(lock, [this] {
    return queued_.size() < kBatchesQueued || failed_.load();
  });
  if (failed_) {
    filling_->clear();
    return;
  }
  queued_.push_back(std::move(filling_));
  // filling_ was moved away above and must never stay null, since write uses it without a test.
  // Batches the writer has emptied are taken before a new one is made.
  if (spare_.empty()) {
    filling_ = std::make_unique<Batch>();
  } else {
    filling_ = std::move(spare_.back());
    spare_.pop_back();
  }
  lock.unlock();
  changed_.notify_all();
}

bool DeadlockStore::commit() {
  if (failed_) return false;
  handOn();
  std::unique_lock<std::mutex> lock(mutex_);
  // Both conditions are needed: a batch leaves the queue before it is written, so an empty queue
  // alone does not mean that its transaction has ended.
  changed_.wait(lock, [this] { return queued_.empty() && !writing_; });
  return !failed_;
}

void DeadlockStore::writeBatches() {
  for (;;) {
    std::unique_ptr<Batch> batch;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return !queued_.empty() || stopping_; });
      // The queue is looked at before the wish to stop, so batches still waiting are written
      // first. The destructor empties the queue itself when they are to be dropped.
      if (queued_.empty()) return;
      batch = std::move(queued_.front());
      queued_.pop_front();
      // Set under the same lock as the pop, so commit can never find the queue empty and writing_
      // false while a batch is in hand.
      writing_ = true;
    }
    std::string reason;
    // The mutex is not held here, so the caller can fill and queue batches meanwhile. After a
    // failure a batch taken from the queue is only cleared and given back.
    bool ok = failed_ || writeBatch(*batch, &reason);
    batch->clear();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      writing_ = false;
      spare_.push_back(std::move(batch));
      if (!ok && !failed_) {
        failure_ = reason;
        failed_ = true;
        queued_.clear();
      }
    }
    changed_.notify_all();
  }
}

bool DeadlockStore::writeBatch(Batch& batch, std::string* reason) {
  // The batch goes in one short transaction: another writer of an SQLite
  // store waits only while it is written, not while this run scans.
  auto failed = [&] {
    *reason = backend_->error();
    backend_->rollback();
    return false;
  };
  if (!backend_->begin()) return failed();
  // The deadlocks whose rows this transaction writes: those it inserted
  // or completed. Another writer's are left as that writer stores them.
  std::unordered_set<int64_t> taken;
  size_t asked = 0;
  std::vector<StoreRow> rows;
  std::vector<const Batch::Row*> inserts;
  for (const Batch::Row& row : batch.deadlocks) {
    if (!row.completing) {
      inserts.push_back(&row);
      continue;
    }
    ++asked;
    if (!backend_->query(kCompleteDeadlock, row.values, &rows)) {
      return failed();
    }
    // The deadlock was no longer cut short, so another writer completed it first and its child
    // rows must not be touched.
    if (rows.empty()) continue;
    // The rows of the cut-short reading must go before those of the full one are inserted, or the
    // two would stand side by side. The replay requests have no trace_offset and belong to the
    // run, so they stay.
    for (const ChildTable& table : kChildTables) {
      if (!table.deadlocks) continue;
      if (!backend_->execute(std::string("DELETE FROM ") + table.name +
                                 " WHERE trace_id = ? AND trace_offset = ?",
                             {row.traceId, row.offset})) {
        return failed();
      }
    }
    taken.insert(row.offset);
  }
  // With 250 new deadlocks this makes three statements, of 100, 100 and 50 rows. RETURNING gives
  // only the rows really inserted, so a deadlock that another run stored first is missing from
  // taken.
  for (size_t first = 0; first < inserts.size(); first += kDeadlocksPerInsert) {
    size_t count = std::min(kDeadlocksPerInsert, inserts.size() - first);
    std::string sql = kInsertDeadlock;
    StoreRow params;
    for (size_t i = 0; i < count; ++i) {
      sql += i == 0 ? " (" : ", (";
      const StoreRow& values = inserts[first + i]->values;
      for (size_t v = 0; v < values.size(); ++v) sql += v == 0 ? "?" : ", ?";
      sql += ")";
      params.insert(params.end(), values.begin(), values.end());
    }
    sql += " ON CONFLICT DO NOTHING RETURNING trace_offset";
    asked += count;
    if (!backend_->query(sql, params, &rows)) return failed();
    for (const StoreRow& row : rows) taken.insert(storeInteger(row[0]));
  }
  for (size_t t = 0; t < kChildCount; ++t) {
    const StoreRows& all = batch.children[t];
    if (all.rows() == 0) continue;
    bool ok;
    // If each deadlock asked for was taken, the rows go in as they are. If one of five was not,
    // its child rows are filtered out by the second column, which is trace_offset in the
    // deadlocks' own tables. In replay_requests that column is the run, so those rows must not go
    // through the filter.
    if (taken.size() == asked || !kChildTables[t].deadlocks) {
      ok = backend_->insertRows(kChildTables[t].name, kChildTables[t].columns,
                                all);
    } else {
      StoreRows mine(all.columns());
      for (size_t r = 0; r < all.rows(); ++r) {
        if (taken.count(all.cell(r, 1).number) != 0) mine.addRowOf(all, r);
      }
      ok = backend_->insertRows(kChildTables[t].name, kChildTables[t].columns,
                                mine);
    }
    if (!ok) return failed();
  }
  // The rollups go into the same transaction as the rows they count, so a failure leaves neither
  // behind.
  if (!writeRollups(batch, taken)) return failed();
  if (!backend_->commit()) return failed();
  return true;
}

bool DeadlockStore::writeRollups(const Batch& batch,
                                 const std::unordered_set<int64_t>& taken) {
  SummaryRollups rollups;
  // Counts a deadlock only if this transaction took it, so one stored by another run is not added
  // twice.
  for (size_t i = 0; i < batch.deadlocks.size(); ++i) {
    const Batch::Row& row = batch.deadlocks[i];
    if (taken.count(row.offset) != 0) {
      rollups.add(row.traceId, row.offset, batch.facts[i]);
    }
  }
  return rollups.write(*backend_);
}

void DeadlockStore::addDeadlock(const Deadlock& deadlock,
                                const WaitAnalysis& analysis,
                                const std::string& fingerprint,
                                bool completing) {
  const int64_t offset = deadlock.offset;
  StoreValue null = std::monostate{};
  // A refused deadlock gets its own row, with NULL for its times, victim and shape, and no child
  // rows.
  bool whole = !deadlock.refused;
  StoreValue epoch = whole ? StoreValue(I(deadlock.seconds)) : null;
  StoreValue utc = whole ? StoreValue(utcTimeText(deadlock.seconds)) : null;
  StoreValue local =
      whole ? StoreValue(isoLocalTime(deadlock.seconds, 0)) : null;
  StoreValue tick = whole ? StoreValue(I(deadlock.tick)) : null;
  StoreValue victimTid = whole ? StoreValue(I(deadlock.victimTid)) : null;
  StoreValue victimPidValue = whole ? StoreValue(I(victimPid(deadlock))) : null;
  StoreValue shape =
      whole ? StoreValue(shapeId(deadlockShape(deadlock, analysis, names_)))
            : null;
  const int64_t count = static_cast<int64_t>(deadlock.transactions.size());
  Batch& batch = *filling_;
  // The same values in two orders: the update sets the columns first and names the trace and
  // offset last, the insert begins with them.
  if (completing) {
    batch.deadlocks.push_back(
        {traceId_,
         offset,
         true,
         {fingerprint, runId_, I(deadlock.refused), I(deadlock.cutShort), epoch,
          utc, local, tick, victimTid, victimPidValue, I(deadlock.usedDatabase),
          shape, count, I(deadlock.hasTime), traceId_, offset}});
  } else {
    batch.deadlocks.push_back(
        {traceId_,
         offset,
         false,
         {traceId_, offset, fingerprint, runId_, I(deadlock.refused),
          I(deadlock.cutShort), epoch, utc, local, tick, victimTid,
          victimPidValue, I(deadlock.usedDatabase), shape, count,
          I(deadlock.hasTime)}});
  }
  // The statements of the rollups are gathered as the replays are gone
  // through (addReplay), not in a pass of their own.
  batch.facts.push_back(deadlockListFacts(deadlock, names_, false));
  if (!whole) return;

  StoreRows& transactions = batch.children[kTransactions];
  StoreRows& locks = batch.children[kLocks];
  for (size_t t = 0; t < deadlock.transactions.size(); ++t) {
    const DeadlockTransaction& txn = deadlock.transactions[t];
    ShapeStatement running = runningStatement(deadlock, static_cast<int>(t));
    transactions.addInteger(traceId_);
    transactions.addInteger(offset);
    transactions.addInteger(static_cast<int64_t>(t));
    transactions.addInteger(txn.pid);
    transactions.addInteger(txn.tid);
    transactions.addInteger(txn.lockCount);
    transactions.addInteger(txn.locksRead);
    transactions.addInteger(txn.waitFileId);
    transactions.addInteger(txn.waitPage);
    transactions.addInteger(txn.waitRow);
    addChar(&transactions, txn.waitLockType);
    addText(&transactions, tableNameFor(deadlock, txn.waitFileId, names_));
    transactions.addInteger(txn.victim);
    addText(&transactions, running.planCreator);
    addText(&transactions, running.planName);
    transactions.addInteger(running.section);
    for (size_t l = 0; l < txn.locks.size(); ++l) {
      const DeadlockLock& lock = txn.locks[l];
      bool tableLock = lock.lockType == kTableLock;
      bool rowLock = lock.lockType == 'R';
      locks.addInteger(traceId_);
      locks.addInteger(offset);
      locks.addInteger(static_cast<int64_t>(t));
      locks.addInteger(static_cast<int64_t>(l));
      locks.addInteger(lock.fileId);
      locks.addInteger(lock.page);
      locks.addInteger(lock.row);
      addChar(&locks, lock.lockType);
      addMode(&locks, lock.heldMode);
      // A convert mode of zero means that no conversion was asked for, which is stored as NULL and
      // not as a mode.
      if (lock.convertMode != 0) {
        addMode(&locks, lock.convertMode);
      } else {
        locks.addNull();
      }
      // Only the first waiter is kept in this table; the waits themselves are in edges.
      if (lock.waiters.empty()) {
        locks.addNull();
      } else {
        locks.addInteger(lock.waiters[0]);
      }
      locks.addText(lookupText(lock.table.answer.outcome));
      locks.addInteger(lock.table.answer.code);
      // Names are kept only for a table lock whose table is known. Each branch adds two cells,
      // here and for the row data below: one cell more or less would shift the cells after it into
      // the wrong columns.
      if (tableLock && lock.table.known) {
        addText(&locks, lock.table.creator);
        addText(&locks, lock.table.name);
      } else {
        locks.addNull();
        locks.addNull();
      }
      locks.addText(lookupText(lock.rowData.answer.outcome));
      locks.addInteger(lock.rowData.answer.code);
      if (rowLock && lock.rowData.present) {
        addHex(&locks, lock.rowData.fixed);
        addHex(&locks, lock.rowData.variable);
      } else {
        locks.addNull();
        locks.addNull();
      }
      locks.addInteger(lock.table.catalogIndex);
      locks.addInteger(lock.rowData.catalogIndex);
      locks.addInteger(lock.rowData.fixedCut);
    }
  }
  StoreRows& edges = batch.children[kEdges];
  for (size_t e = 0; e < analysis.edges.size(); ++e) {
    const WaitEdge& edge = analysis.edges[e];
    edges.addInteger(traceId_);
    edges.addInteger(offset);
    edges.addInteger(static_cast<int64_t>(e));
    edges.addInteger(edge.waiter);
    edges.addInteger(edge.holder);
    edges.addInteger(edge.fileId);
    edges.addInteger(edge.page);
    edges.addInteger(edge.row);
    addChar(&edges, edge.lockType);
    addText(&edges, tableNameFor(deadlock, edge.fileId, names_));
    addMode(&edges, edge.askedMode);
    addMode(&edges, edge.heldMode);
  }
  StoreRows& cycles = batch.children[kCycles];
  for (size_t c = 0; c < analysis.cycles.size(); ++c) {
    const WaitCycle& cycle = analysis.cycles[c];
    for (size_t s = 0; s < cycle.transactions.size(); ++s) {
      cycles.addInteger(traceId_);
      cycles.addInteger(offset);
      cycles.addInteger(static_cast<int64_t>(c));
      cycles.addInteger(static_cast<int64_t>(s));
      cycles.addInteger(cycle.transactions[s]);
      // A cycle may list fewer edges than transactions; a step without one gets -1.
      cycles.addInteger(s < cycle.edges.size() ? cycle.edges[s] : -1);
    }
  }
  StoreRows& applications = batch.children[kApplications];
  ReplayStatements statements;
  for (size_t a = 0; a < deadlock.applications.size(); ++a) {
    const ReplayedApplication& app = deadlock.applications[a];
    // The replay must be added first, since its number and its count of requests go into the
    // application's row. An application without requests names no replay, and its run and replay
    // are NULL.
    const auto [replay, requests] =
        addReplay(app, replayOfVictim(deadlock, app), &statements);
    applications.addInteger(traceId_);
    applications.addInteger(offset);
    applications.addInteger(static_cast<int64_t>(a));
    applications.addInteger(app.transaction);
    applications.addInteger(app.unitOfWorkStart);
    applications.addInteger(app.positioned);
    if (requests == 0) {
      applications.addNull();
      applications.addNull();
    } else {
      applications.addInteger(runId_);
      applications.addInteger(replay);
    }
    applications.addInteger(requests);
  }
  // facts.back() is still this deadlock's entry: write hands the batch on only after this method
  // has returned.
  statements.into(&batch.facts.back());
}

// Returns the replay's number and how many of its requests are the application's. Suppose three
// requests are kept and the application has five: the first three are only hashed, the chain is
// compared at the third, and the fourth and fifth are added with the indexes 3 and 4. With the
// same three again, nothing is written and the same number is returned.
std::pair<int64_t, int64_t> DeadlockStore::addReplay(
    const ReplayedApplication& app, bool victim, ReplayStatements* statements) {
  // The run's replay of the unit of work so far, if the application's
  // first requests are its requests; else a replay of its own.
  auto kept = replays_.find(app.unitOfWorkStart);
  const bool extends = kept != replays_.end();
  const int64_t replay = extends ? kept->second.number : replayCount_;
  const int64_t keptCount = extends ? kept->second.count : 0;
  int64_t count = 0;
  uint64_t chain = kFnv1aBasis;
  bool same = true;
  for (const ReplayedRequest& request : app.requests) {
    chain = chainedRequestHash(chain, request);
    statements->add(request, victim);
    ++count;
    // No request is added before the chain has been compared, so a replay that turns out different
    // leaves no stray rows under the kept number.
    if (count < keptCount) continue;
    if (count == keptCount) {
      if (chain != kept->second.chain) {
        same = false;
        break;
      }
      continue;
    }
    addReplayRequest(replay, count - 1, request);
  }
  // No replay number is used up here; addDeadlock takes the zero count as the sign to store NULL.
  if (count == 0) return {0, 0};
  if (same && count >= keptCount) {
    if (extends) {
      kept->second.count = count;
      kept->second.chain = chain;
    } else {
      // Uses the number that replay already holds, under which the requests were added above, and
      // moves the counter past it.
      replays_[app.unitOfWorkStart] = {replayCount_++, count, chain};
    }
    return {replay, count};
  }
  // Not the replay kept (rare: a shorter one, or other answers): all of
  // it again, as a replay of its own, which later ones go on from.
  const int64_t own = replayCount_++;
  count = 0;
  chain = kFnv1aBasis;
  for (const ReplayedRequest& request : app.requests) {
    chain = chainedRequestHash(chain, request);
    statements->add(request, victim);
    addReplayRequest(own, count++, request);
  }
  // Takes the place of the kept replay in the map only. The rows under the old number stay, since
  // applications stored before may name them.
  replays_[app.unitOfWorkStart] = {own, count, chain};
  return {own, count};
}

// index is the request's place in the replay, from 0. The cells follow the columns of
// replay_requests, where the codes of the kind and the isolation come near the end, away from
// their texts.
void DeadlockStore::addReplayRequest(int64_t replay, int64_t index,
                                     const ReplayedRequest& request) {
  StoreRows& requests = filling_->children[kReplayRequests];
  std::string_view kind = requestKindName(request.kind);
  while (!kind.empty() && kind.back() == ' ') kind.remove_suffix(1);
  requests.addInteger(traceId_);
  requests.addInteger(runId_);
  requests.addInteger(replay);
  requests.addInteger(index);
  requests.addInteger(request.offset);
  requests.addInteger(request.tid);
  // A request without a time gets NULL, so that its tick is not read as a real one.
  if (request.hasTime) {
    requests.addInteger(request.tick);
  } else {
    requests.addNull();
  }
  addText(&requests, kind);
  requests.addInteger(request.listed);
  addText(&requests, request.planCreator);
  addText(&requests, request.planName);
  requests.addInteger(request.section);
  requests.addText(lookupText(request.isolationAnswer.outcome));
  addChar(&requests, static_cast<uint8_t>(request.isolation));
  requests.addText(lookupText(request.textAnswer.outcome));
  requests.addInteger(request.textAnswer.code);
  addText(&requests, request.statementText);
  requests.addInteger(request.kind);
  requests.addInteger(request.isolationAnswer.code);
  addText(&requests, request.textLines.bytes());
  // The ends count bytes of the trace's text, while text_lines is stored in UTF-8. They are
  // therefore positions in characters there, not in bytes: a line of one byte 0xE9 ends at 1,
  // though it is stored as two bytes.
  StoreValue ends = lineEndsOf(request.textLines);
  if (const std::string* text = std::get_if<std::string>(&ends)) {
    requests.addText(*text);
  } else {
    requests.addNull();
  }
}

// Closes the run's row, whose finished_at startTrace leaves out when it inserts it. read_whole is
// 1 exactly when there is no read error, and read_error is then NULL. It uses the back end on the
// calling thread, so the writer must be idle or joined.
bool DeadlockStore::finishTrace(const std::string& readError,
                                std::string* error) {
  if (!backend_->execute(
          "UPDATE runs SET finished_at = ?, read_whole = ?, read_error = ?"
          " WHERE run_id = ?",
          {utcTimeText(std::time(nullptr)), I(readError.empty()),
           readError.empty() ? StoreValue(std::monostate{})
                             : StoreValue(textOf(readError)),
           runId_})) {
    *error = backend_->error();
    return false;
  }
  return true;
}

bool DeadlockStore::finish(const Summary& summary) {
  // The result can be passed over because failed_ is looked at after the join. The thread has to
  // be stopped and joined even after a failure.
  commit();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (writer_.joinable()) writer_.join();
  if (failed_) return false;
  // A run stops at the first trace it cannot read to its end: the
  // summary's read error is the current trace's.
  std::string error;
  if (!finishTrace(summary.readError, &error)) {
    failWith(error);
    return false;
  }
  return true;
}
