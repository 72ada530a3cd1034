/*
 * Reads the stored history back into deadlock structures, a batch at a time in the order of
 * trace_id and trace_offset. open comes first, as it takes the selection and checks the schema;
 * each next then hands out one deadlock and has readBatch fetch more when the batch is used up. A
 * batch is one query for the deadlocks and further ones for their child rows, which find attaches
 * to their deadlock. The last key read is where the following batch starts. next returns false at
 * the end and on failure alike; failed_ and error_ tell the two apart.
 */
#include "store/store_reader.h"

#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "report/analysis/wait_graph.h"
#include "report/vocabulary.h"
#include "store/store_schema.h"
#include "store/stored_text.h"
#include "trace/deadlock_model.h"

namespace {

bool isNull(const StoreValue& value) {
  return std::holds_alternative<std::monostate>(value);
}

// NULL and texts that are no number become 0, so where NULL has a meaning of its own the callers
// ask isNull as well.
int64_t number(const StoreValue& value) { return storeInteger(value, 0); }

bool truth(const StoreValue& value) { return storeInteger(value, 0) != 0; }

std::string bytes(const StoreValue& value) {
  return bytesOfStoredText(storeText(value));
}

// The first byte of the decoded text, 0 when there is none.
uint8_t byteOf(const StoreValue& value) {
  std::string text = bytes(value);
  return text.empty() ? 0 : static_cast<uint8_t>(text[0]);
}

// A lock mode as the store names it: its word ("IX", "" for mode 0), "?"
// where the waiter's list lacks the lock, or the number of a mode without
// a name.
uint8_t modeOf(const StoreValue& value) {
  std::string text = storeText(value);
  if (text == "?") return kUnknownMode;
  // "12" gives mode 12. A leading digit decides, so this comes before the comparison with the
  // words.
  if (!text.empty() && text[0] >= '0' && text[0] <= '9') {
    return static_cast<uint8_t>(std::strtol(text.c_str(), nullptr, 10));
  }
  for (int mode = 0; mode < kLockModeNames; ++mode) {
    if (lockModeWord(static_cast<uint8_t>(mode)) == text) {
      return static_cast<uint8_t>(mode);
    }
  }
  // A word that no mode has counts as mode 0.
  return 0;
}

LookupOutcome outcomeOf(const StoreValue& value) {
  std::string text = storeText(value);
  if (text == "answered") return LookupOutcome::kAnswered;
  if (text == "no_row") return LookupOutcome::kNoRow;
  if (text == "failed") return LookupOutcome::kFailed;
  // NULL and words other than the three above count as not asked.
  return LookupOutcome::kNotAsked;
}

LookupAnswer answerOf(const StoreValue& outcome, const StoreValue& code) {
  return {outcomeOf(outcome), static_cast<int16_t>(number(code))};
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // A character that is no hex digit counts as 0.
  return 0;
}

std::vector<unsigned char> bytesOfHex(const StoreValue& value) {
  std::string hex = storeText(value);
  std::vector<unsigned char> out;
  out.reserve(hex.size() / 2);
  // Two digits make a byte: "1aF0" gives 26 and 240. A single digit left at the end is dropped.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<unsigned char>(hexDigit(hex[i]) * 16 +
                                             hexDigit(hex[i + 1])));
  }
  return out;
}

// A request kind a store of version 1 kept only by its name: the first
// row of the request table of that name (the unknown kind for none).
int16_t kindNamed(const std::string& name) {
  for (int16_t kind = 0; kind < kRequestTableRows; ++kind) {
    // The table's name is compared without its trailing blanks; the stored name is taken as it is.
    std::string row = requestKindName(kind);
    while (!row.empty() && row.back() == ' ') row.pop_back();
    if (row == name) return kind;
  }
  return kRequestUnknown;
}

// The record's text lines: bytes split after each line feed, or at ends
// ("12,30", where each line ends) when the store kept them.
RecordText textLinesOf(const std::string& bytes, const StoreValue& ends) {
  RecordText text;
  if (isNull(ends)) {
    // Each line keeps its line feed, and the last may lack one: "SELECT\nFROM" gives a line of 7
    // bytes and one of 4. Empty bytes give no line.
    size_t start = 0;
    while (start < bytes.size()) {
      size_t feed = bytes.find('\n', start);
      size_t end = feed == std::string::npos ? bytes.size() : feed + 1;
      text.append(std::string_view(bytes).substr(start, end - start));
      start = end;
    }
    return text;
  }
  std::string list = storeText(ends);
  size_t start = 0;
  // With "12,30" the first pass takes bytes 0 to 11 and the second bytes 12 to 29. The last number
  // has no comma after it, so the list's end stands in for one and at then passes list.size(),
  // which ends the loop.
  for (size_t at = 0; at <= list.size();) {
    size_t comma = list.find(',', at);
    if (comma == std::string::npos) comma = list.size();
    size_t end =
        std::strtoull(list.substr(at, comma - at).c_str(), nullptr, 10);
    // An end before the line's start or past the bytes is taken as the end of the bytes, which
    // keeps the substr below in range.
    if (end < start || end > bytes.size()) end = bytes.size();
    text.append(std::string_view(bytes).substr(start, end - start));
    start = end;
    at = comma + 1;
  }
  return text;
}

// Two locks are the same when file, page, row and lock type all agree; the modes play no part.
bool sameWait(const DeadlockTransaction& t, const DeadlockLock& lock) {
  return t.waitFileId == lock.fileId && t.waitPage == lock.page &&
         t.waitRow == lock.row && t.waitLockType == lock.lockType;
}

// Every transaction whose wait lock is the lock's name, in trace order, as
// the scan named them.
void reckonWaiters(Deadlock* deadlock) {
  for (DeadlockTransaction& holder : deadlock->transactions) {
    for (DeadlockLock& lock : holder.locks) {
      // Waiters are kept as positions in deadlock->transactions. The holder itself is not left
      // out: one that waits on a lock it already has, as in a conversion, is listed too.
      lock.waiters.clear();
      for (size_t t = 0; t < deadlock->transactions.size(); ++t) {
        if (sameWait(deadlock->transactions[t], lock)) {
          lock.waiters.push_back(static_cast<int>(t));
        }
      }
    }
  }
}

// placeholders(3) is "?, ?, ?". A count of 0 gives an empty text, and PostgreSQL rejects "IN ()",
// so callers leave the condition out for an empty list.
std::string placeholders(size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) text += i == 0 ? "?" : ", ?";
  return text;
}

}  // namespace

StoreReader::StoreReader(std::unique_ptr<StoreBackend> backend)
    : backend_(std::move(backend)) {}

// Ends the reading for good: with ended_ set and the batch empty, each later next returns false
// without a query. The return value lets a caller fail and return in one statement.
bool StoreReader::fail(const std::string& reason) {
  failed_ = true;
  ended_ = true;
  error_ = reason;
  batch_.clear();
  return false;
}

bool StoreReader::open(const StoreSelection& selection, std::string* error) {
  // Only the selection is set here, not the position in the history, so a reader serves one
  // reading.
  selection_ = selection;
  // A database without the version table holds no history; nothing is
  // made in it.
  std::vector<StoreRow> rows;
  // The catalog is asked because a query on a table that does not exist would itself fail, and a
  // database without history could not be told from a real error.
  if (!backend_->query(
          backend_->dialect() == StoreDialect::kSqlite
              ? "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'"
                " AND name = 'store_version'"
              : "SELECT COUNT(*) FROM pg_catalog.pg_tables WHERE tablename ="
                " 'store_version' AND schemaname = current_schema()",
          {}, &rows)) {
    *error = backend_->error();
    return false;
  }
  if (rows.empty() || number(rows[0][0]) == 0) {
    *error = "it holds no deadlock history";
    return false;
  }
  int version = 0;
  if (!storeVersion(*backend_, &version, error)) return false;
  // A store of another schema version has to get through migrateStore before it is read, since the
  // queries below name the current columns.
  if (version != kStoreSchemaVersion && !migrateStore(*backend_, error)) {
    return false;
  }
  return true;
}

// Builds the condition that the queries share and appends its values to params in the order of its
// "?" marks, so a caller has to add its own marks and values after these. The query must name
// deadlocks d and traces t. Two hosts and a start time give "t.host IN (?, ?)" and
// "d.epoch_seconds >= ?" with three values.
std::string StoreReader::selectionSql(bool withTime, StoreRow* params) const {
  // A condition that is always true, so that each part below can begin with AND.
  std::string sql = "1 = 1";
  if (!selection_.hosts.empty()) {
    sql += " AND t.host IN (" + placeholders(selection_.hosts.size()) + ")";
    for (const std::string& host : selection_.hosts) {
      params->emplace_back(std::in_place_type<std::string>, host);
    }
  }
  if (!selection_.traces.empty()) {
    sql += " AND t.path IN (" + placeholders(selection_.traces.size()) + ")";
    for (const std::string& path : selection_.traces) {
      // The path column holds paths in their stored form, so the given path is converted before it
      // is compared.
      params->emplace_back(std::in_place_type<std::string>, storedText(path));
    }
  }
  if (withTime && (selection_.fromGiven || selection_.toGiven)) {
    // With a time bound given, refused deadlocks and those without a time drop out. A NULL
    // has_time passes, and epoch_seconds alone decides, as in readBatch. Both bounds are
    // inclusive.
    sql +=
        " AND d.epoch_seconds IS NOT NULL AND d.refused = 0"
        " AND (d.has_time IS NULL OR d.has_time <> 0)";
    if (selection_.fromGiven) {
      sql += " AND d.epoch_seconds >= ?";
      params->emplace_back(std::in_place_type<int64_t>, selection_.fromSeconds);
    }
    if (selection_.toGiven) {
      sql += " AND d.epoch_seconds <= ?";
      params->emplace_back(std::in_place_type<int64_t>, selection_.toSeconds);
    }
  }
  return sql;
}

bool StoreReader::countInTraces(int64_t* count, std::string* error) {
  StoreRow params;
  std::string sql =
      "SELECT COUNT(*) FROM deadlocks d JOIN traces t ON t.trace_id ="
      " d.trace_id WHERE " +
      selectionSql(false, &params);
  std::vector<StoreRow> rows;
  if (!backend_->query(sql, params, &rows) || rows.empty()) {
    *error = backend_->error();
    return false;
  }
  *count = number(rows[0][0]);
  return true;
}

StoredDeadlock* StoreReader::find(int64_t traceId, int64_t offset) {
  // The batch is in key order, and so are the child rows: the deadlock
  // searched for is nearly always the one after the last found.
  size_t low = 0, high = batch_.size();
  // Narrows to the first deadlock whose key is not below the one wanted. With keys (1,100),
  // (1,500), (2,40) and (1,500) wanted, mid 1 sets high to 1, mid 0 sets low to 1, and entry 1
  // matches.
  while (low < high) {
    size_t mid = (low + high) / 2;
    const StoredDeadlock& d = batch_[mid];
    if (d.traceId < traceId ||
        (d.traceId == traceId && d.deadlock.offset < offset)) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  if (low < batch_.size() && batch_[low].traceId == traceId &&
      batch_[low].deadlock.offset == offset) {
    // The pointer is into batch_ and holds only until the batch is cleared or refilled.
    return &batch_[low];
  }
  return nullptr;
}

bool StoreReader::readBatch() {
  batch_.clear();
  nextInBatch_ = 0;
  StoreRow params;
  std::string where = selectionSql(true, &params);
  // Goes on from the last key and not from a row count, so rows added meanwhile to earlier traces
  // shift nothing. After trace 3, offset 8200, come the rest of trace 3 past 8200 and then the
  // traces above 3.
  std::string after = started_ ? " AND (d.trace_id > ? OR (d.trace_id = ? AND"
                                 " d.trace_offset > ?))"
                               : "";
  // A copy, because the child queries need the selection's values followed by bounds of their own.
  StoreRow batchParams = params;
  if (started_) {
    for (int64_t v : {lastTraceId_, lastTraceId_, lastOffset_}) {
      batchParams.emplace_back(std::in_place_type<int64_t>, v);
    }
  }
  std::vector<StoreRow> rows;
  if (!backend_->query(
          "SELECT d.trace_id, d.trace_offset, d.refused, d.cut_short,"
          " d.epoch_seconds, d.tick, d.victim_tid, d.used_database,"
          " d.has_time, t.host, t.path FROM deadlocks d JOIN traces t"
          " ON t.trace_id = d.trace_id WHERE " +
              where + after + " ORDER BY d.trace_id, d.trace_offset LIMIT " +
              std::to_string(kBatchDeadlocks),
          batchParams, &rows)) {
    return fail(backend_->error());
  }
  // A batch short of full is the last.
  ended_ = rows.size() < static_cast<size_t>(kBatchDeadlocks);
  // An empty batch is no failure; next takes it for the end.
  if (rows.empty()) return true;
  batch_.reserve(rows.size());
  for (const StoreRow& row : rows) {
    StoredDeadlock stored;
    stored.traceId = number(row[0]);
    Deadlock& d = stored.deadlock;
    d.offset = number(row[1]);
    d.refused = truth(row[2]);
    d.cutShort = truth(row[3]);
    d.source.host = bytes(row[9]);
    d.source.trace = bytes(row[10]);
    // A refused deadlock gets its key, flags and source only; the other fields keep their
    // defaults.
    if (!d.refused) {
      d.seconds = static_cast<int32_t>(number(row[4]));
      d.tick = static_cast<int32_t>(number(row[5]));
      d.victimTid = static_cast<int16_t>(number(row[6]));
      d.usedDatabase = truth(row[7]);
      // Where has_time is NULL, the deadlock has a time if epoch_seconds is there.
      d.hasTime = isNull(row[8]) ? !isNull(row[4]) : truth(row[8]);
    }
    batch_.push_back(std::move(stored));
  }
  started_ = true;
  // Kept apart from batch_, whose deadlocks next moves out before the following batch is read.
  lastTraceId_ = batch_.back().traceId;
  lastOffset_ = batch_.back().deadlock.offset;

  // The child rows of the batch's deadlocks: those in its key range that
  // the selection keeps.
  std::string range =
      " c JOIN deadlocks d ON d.trace_id = c.trace_id AND d.trace_offset ="
      " c.trace_offset JOIN traces t ON t.trace_id = d.trace_id WHERE " +
      where +
      " AND (c.trace_id > ? OR (c.trace_id = ? AND c.trace_offset >= ?))"
      " AND (c.trace_id < ? OR (c.trace_id = ? AND c.trace_offset <= ?))";
  StoreRow rangeParams = params;
  // The order follows the "?" marks of range: the batch's first key, then its last, each trace_id
  // twice. Both ends are inclusive, since they are deadlocks of this batch.
  for (int64_t v : {batch_.front().traceId, batch_.front().traceId,
                    batch_.front().deadlock.offset, lastTraceId_, lastTraceId_,
                    lastOffset_}) {
    rangeParams.emplace_back(std::in_place_type<int64_t>, v);
  }
  // The order matters: readLocks puts locks into the transactions already read, and readRequests
  // fills the applications that readApplications noted in replaysNamed_. Whichever fails has
  // already called fail.
  if (!readTransactions(range, rangeParams) || !readLocks(range, rangeParams) ||
      !readApplications(range, rangeParams) ||
      !readRequests(range, rangeParams)) {
    return false;
  }
  // Waits until all transactions and locks are in place, as each lock is compared with each
  // transaction of its deadlock.
  for (StoredDeadlock& stored : batch_) reckonWaiters(&stored.deadlock);
  return true;
}

bool StoreReader::readTransactions(const std::string& range,
                                   const StoreRow& params) {
  std::vector<StoreRow> rows;
  if (!backend_->query(
          "SELECT c.trace_id, c.trace_offset, c.txn, c.pid, c.tid,"
          " c.lock_count, c.locks_read, c.wait_file_id, c.wait_page,"
          " c.wait_row, c.wait_lock_type, c.victim FROM transactions" +
              range + " ORDER BY c.trace_id, c.trace_offset, c.txn",
          params, &rows)) {
    return fail(backend_->error());
  }
  for (const StoreRow& row : rows) {
    StoredDeadlock* owner = find(number(row[0]), number(row[1]));
    // Each query runs on its own, so another writer may have added a deadlock in this key range
    // since the batch was read. Its child rows find no owner and are passed over.
    if (owner == nullptr) continue;
    DeadlockTransaction t;
    t.pid = static_cast<int16_t>(number(row[3]));
    t.tid = static_cast<int16_t>(number(row[4]));
    t.lockCount = static_cast<uint32_t>(number(row[5]));
    t.locksRead = static_cast<uint16_t>(number(row[6]));
    t.waitFileId = static_cast<uint16_t>(number(row[7]));
    t.waitPage = static_cast<uint32_t>(number(row[8]));
    t.waitRow = static_cast<uint16_t>(number(row[9]));
    t.waitLockType = byteOf(row[10]);
    t.victim = truth(row[11]);
    // Rows come ordered by txn, so a transaction's position here is what readLocks takes the txn
    // column to mean.
    owner->deadlock.transactions.push_back(std::move(t));
  }
  return true;
}

bool StoreReader::readLocks(const std::string& range, const StoreRow& params) {
  std::vector<StoreRow> rows;
  if (!backend_->query(
          "SELECT c.trace_id, c.trace_offset, c.txn, c.file_id, c.page,"
          " c.row_number, c.lock_type, c.held_mode, c.convert_mode,"
          " c.table_lookup, c.table_code, c.table_creator, c.table_name,"
          " c.row_lookup, c.row_code, c.row_fixed_hex, c.row_variable_hex,"
          " c.table_catalog_index, c.row_catalog_index, c.row_fixed_cut"
          " FROM locks" +
              range +
              " ORDER BY c.trace_id, c.trace_offset, c.txn,"
              " c.lock_index",
          params, &rows)) {
    return fail(backend_->error());
  }
  for (const StoreRow& row : rows) {
    StoredDeadlock* owner = find(number(row[0]), number(row[1]));
    if (owner == nullptr) continue;
    auto txn = static_cast<size_t>(number(row[2]));
    std::vector<DeadlockTransaction>& transactions =
        owner->deadlock.transactions;
    // A lock whose transaction was not read is left out. A negative txn becomes a huge size_t and
    // is caught here too.
    if (txn >= transactions.size()) continue;
    DeadlockLock lock;
    lock.fileId = static_cast<uint16_t>(number(row[3]));
    lock.page = static_cast<uint32_t>(number(row[4]));
    lock.row = static_cast<uint16_t>(number(row[5]));
    lock.lockType = byteOf(row[6]);
    lock.heldMode = modeOf(row[7]);
    lock.convertMode = isNull(row[8]) ? 0 : modeOf(row[8]);
    lock.table.answer = answerOf(row[9], row[10]);
    // A NULL creator means the table is not known, and creator and name then stay empty.
    lock.table.known = !isNull(row[11]);
    if (lock.table.known) {
      lock.table.creator = bytes(row[11]);
      lock.table.name = bytes(row[12]);
    }
    // NULL becomes -1, so that it is not confused with index 0.
    lock.table.catalogIndex = static_cast<int16_t>(storeInteger(row[17], -1));
    lock.rowData.answer = answerOf(row[13], row[14]);
    // NULL means no row data, while an empty text means row data whose fixed part is empty.
    lock.rowData.present = !isNull(row[15]);
    if (lock.rowData.present) {
      lock.rowData.fixed = bytesOfHex(row[15]);
      lock.rowData.variable = bytesOfHex(row[16]);
    }
    lock.rowData.catalogIndex = static_cast<int16_t>(storeInteger(row[18], -1));
    lock.rowData.fixedCut = truth(row[19]);
    transactions[txn].locks.push_back(std::move(lock));
  }
  return true;
}

bool StoreReader::readApplications(const std::string& range,
                                   const StoreRow& params) {
  std::vector<StoreRow> rows;
  if (!backend_->query(
          "SELECT c.trace_id, c.trace_offset, c.application, c.txn,"
          " c.unit_of_work_start, c.positioned, c.replay_run, c.replay,"
          " c.request_count FROM applications" +
              range + " ORDER BY c.trace_id, c.trace_offset, c.application",
          params, &rows)) {
    return fail(backend_->error());
  }
  replaysNamed_.clear();
  for (const StoreRow& row : rows) {
    StoredDeadlock* owner = find(number(row[0]), number(row[1]));
    if (owner == nullptr) continue;
    std::vector<ReplayedApplication>& applications =
        owner->deadlock.applications;
    auto index = static_cast<size_t>(number(row[2]));
    ReplayedApplication application;
    application.transaction = static_cast<int>(number(row[3]));
    // A store of version 1 kept no applications: those made for it from
    // their requests leave out the ones that had none, which are named as
    // the next one is.
    while (applications.size() < index) {
      // If the first row read is application 2, entries 0 and 1 are made here with that row's
      // transaction, and the row itself then lands at position 2.
      ReplayedApplication named;
      named.transaction = application.transaction;
      applications.push_back(std::move(named));
    }
    // The position is already taken, so the earlier row stays. This keeps each application at the
    // position its number gives.
    if (applications.size() > index) continue;
    application.unitOfWorkStart = number(row[4]);
    application.positioned = truth(row[5]);
    applications.push_back(std::move(application));
    // Only applications with a replay and at least one request need readRequests.
    if (!isNull(row[6]) && number(row[8]) > 0) {
      // Holds a pointer to the deadlock but an index for the application: batch_ does not change
      // until readRequests is done, while the applications vector may still grow and move its
      // entries.
      replaysNamed_.push_back(
          {owner, index, number(row[6]), number(row[7]), number(row[8])});
    }
  }
  return true;
}

bool StoreReader::readRequests(const std::string& range,
                               const StoreRow& params) {
  // Without a noted replay the query is saved altogether.
  if (replaysNamed_.empty()) return true;
  std::vector<StoreRow> rows;
  // Applications may share a replay. The inner query names each replay once with the largest
  // request_count among them, so a request is fetched once however many use it. The text added
  // after range has no "?" of its own, so params still fits.
  if (!backend_->query(
          "SELECT r.run_id, r.replay, r.request, r.record_offset, r.tid,"
          " r.tick, r.kind, r.kind_code, r.listed, r.plan_creator,"
          " r.plan_name, r.section, r.isolation_lookup, r.isolation_code,"
          " r.isolation, r.text_lookup, r.text_code, r.statement_text,"
          " r.text_lines, r.text_line_ends FROM replay_requests r JOIN"
          " (SELECT c.replay_run AS run_id, c.replay AS replay,"
          " MAX(c.request_count) AS n FROM applications" +
              range +
              " AND c.request_count > 0 GROUP BY c.replay_run, c.replay) a"
              " ON r.run_id = a.run_id AND r.replay = a.replay AND"
              " r.request < a.n ORDER BY r.run_id, r.replay, r.request",
          params, &rows)) {
    return fail(backend_->error());
  }
  // The replays' requests, each replay's in order.
  std::map<std::pair<int64_t, int64_t>,
           std::vector<std::pair<int64_t, ReplayedRequest>>>
      replays;
  for (const StoreRow& row : rows) {
    ReplayedRequest r;
    r.offset = number(row[3]);
    r.tid = static_cast<int16_t>(number(row[4]));
    // A NULL tick means the request has no time; r.tick is then 0.
    r.hasTime = !isNull(row[5]);
    r.tick = static_cast<int32_t>(number(row[5]));
    // Rows without a kind_code have only the name, from which kindNamed finds the code.
    r.kind = isNull(row[7]) ? kindNamed(storeText(row[6]))
                            : static_cast<int16_t>(number(row[7]));
    r.listed = truth(row[8]);
    r.planCreator = bytes(row[9]);
    r.planName = bytes(row[10]);
    r.section = static_cast<int16_t>(number(row[11]));
    r.isolationAnswer = answerOf(row[12], row[13]);
    r.isolation = static_cast<char>(byteOf(row[14]));
    r.textAnswer = answerOf(row[15], row[16]);
    r.statementText = bytes(row[17]);
    r.textLines = textLinesOf(bytes(row[18]), row[19]);
    // Grouped by run and replay. The query's order keeps each group ascending by request number,
    // which the loop below relies on to stop early.
    replays[{number(row[0]), number(row[1])}].emplace_back(number(row[2]),
                                                           std::move(r));
  }
  for (const ReplayNamed& named : replaysNamed_) {
    auto found = replays.find({named.run, named.replay});
    // A replay with no stored requests leaves the application's list empty.
    if (found == replays.end()) continue;
    ReplayRequests& into =
        named.owner->deadlock.applications[named.application].requests;
    for (const auto& [index, request] : found->second) {
      // Each application takes the requests below its own count. Where two share a replay with
      // counts 3 and 5, requests 0 to 4 are fetched, the first gets 0 to 2 and the second all
      // five.
      if (index >= named.count) break;
      // Copied and not moved, because another application may take the same request.
      into.push_back(request);
    }
  }
  // The entries point into batch_, which the next readBatch clears.
  replaysNamed_.clear();
  return true;
}

bool StoreReader::next(StoredDeadlock* out) {
  // ended_ says only that no further batch follows; deadlocks left in the current one are still
  // handed out.
  if (ended_ && nextInBatch_ >= batch_.size()) return false;
  if (nextInBatch_ >= batch_.size()) {
    // Both a failure and an empty batch end here with false.
    if (!readBatch() || batch_.empty()) return false;
  }
  *out = std::move(batch_[nextInBatch_++]);
  // The batch's last deadlock: the next call reads the next batch, or
  // finds the end.
  return true;
}
