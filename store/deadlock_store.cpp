#include "store/deadlock_store.h"

#include <ctime>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/fnv1a.h"
#include "report/analysis/deadlock_shape.h"
#include "report/analysis/summary.h"
#include "report/iso_time.h"
#include "report/latin1.h"
#include "report/vocabulary.h"
#include "store/store_schema.h"
#include "store/stored_text.h"

namespace {

// A text from the trace or the database as the store keeps it
// (store/stored_text.h).
std::string textOf(const std::string& bytes) { return storedText(bytes); }

std::string charText(uint8_t code) {
  return textOf(std::string(1, static_cast<char>(code)));
}

std::string modeText(uint8_t mode) {
  if (mode == kUnknownMode) return "?";
  if (lockModeName(mode) == nullptr) return std::to_string(mode);
  return lockModeWord(mode);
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

std::string hexOf(const std::vector<unsigned char>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 0xF];
  }
  return hex;
}

int64_t I(int64_t value) { return value; }

// Where each of text's lines ends in its bytes ("12,30"), when splitting
// the bytes after each line feed would not give its lines back (a piece of
// a long line, a line feed put in elsewhere, an empty line); NULL when it
// would, as for nearly every record.
StoreValue lineEndsOf(const RecordText& text) {
  if (text.empty()) return std::monostate{};
  const std::string& bytes = text.bytes();
  std::string ends;
  bool natural = true;
  for (std::string_view line : text.lines()) {
    size_t end = static_cast<size_t>(line.data() - bytes.data()) + line.size();
    size_t feed = line.find('\n');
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
  *out += std::to_string(value);
  *out += ',';
}

constexpr const char* kInsertDeadlock =
    "INSERT INTO deadlocks (trace_id, trace_offset, fingerprint, run_id,"
    " refused, cut_short, epoch_seconds, utc_time, local_time, tick,"
    " victim_tid, victim_pid, used_database, shape_key, transaction_count,"
    " has_time) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
    " ON CONFLICT DO NOTHING";
constexpr const char* kCompleteDeadlock =
    "UPDATE deadlocks SET fingerprint = ?, run_id = ?, refused = ?,"
    " cut_short = ?, epoch_seconds = ?, utc_time = ?, local_time = ?,"
    " tick = ?, victim_tid = ?, victim_pid = ?, used_database = ?,"
    " shape_key = ?, transaction_count = ?, has_time = ?"
    " WHERE trace_id = ? AND trace_offset = ? AND cut_short = 1";
constexpr const char* kInsertTransaction =
    "INSERT INTO transactions (trace_id, trace_offset, txn, pid, tid,"
    " lock_count, locks_read, wait_file_id, wait_page, wait_row,"
    " wait_lock_type, wait_table, victim, plan_creator, plan_name, section)"
    " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
    " ON CONFLICT DO NOTHING";
constexpr const char* kInsertLock =
    "INSERT INTO locks (trace_id, trace_offset, txn, lock_index, file_id,"
    " page, row_number, lock_type, held_mode, convert_mode, first_waiter,"
    " table_lookup, table_code, table_creator, table_name, row_lookup,"
    " row_code, row_fixed_hex, row_variable_hex, table_catalog_index,"
    " row_catalog_index, row_fixed_cut)"
    " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?,"
    " ?)"
    " ON CONFLICT DO NOTHING";
constexpr const char* kInsertEdge =
    "INSERT INTO edges (trace_id, trace_offset, edge, waiter, holder,"
    " file_id, page, row_number, lock_type, table_name, asked_mode,"
    " held_mode) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
    " ON CONFLICT DO NOTHING";
constexpr const char* kInsertCycleStep =
    "INSERT INTO cycles (trace_id, trace_offset, cycle_index, step, txn, edge)"
    " VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT DO NOTHING";
constexpr const char* kInsertRequest =
    "INSERT INTO requests (trace_id, trace_offset, application, request,"
    " txn, record_offset, tid, tick, kind, listed, plan_creator, plan_name,"
    " section, isolation_lookup, isolation, text_lookup, text_code,"
    " statement_text, kind_code, isolation_code, text_lines, text_line_ends)"
    " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?,"
    " ?) ON CONFLICT DO NOTHING";
constexpr const char* kInsertApplication =
    "INSERT INTO applications (trace_id, trace_offset, application, txn,"
    " unit_of_work_start, positioned) VALUES (?, ?, ?, ?, ?, ?)"
    " ON CONFLICT DO NOTHING";
// The child tables, cleared before a deadlock stored cut short is
// completed.
constexpr const char* kChildTables[] = {
    "applications", "requests", "cycles", "edges", "locks", "transactions"};

}  // namespace

std::string utcTimeText(int64_t seconds) {
  time_t t = static_cast<time_t>(seconds);
  struct tm parts;
  if (gmtime_r(&t, &parts) == nullptr) return "";
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

std::string deadlockFingerprint(const Deadlock& deadlock) {
  std::string facts;
  appendNumber(&facts, deadlock.offset);
  appendNumber(&facts, deadlock.refused);
  appendNumber(&facts, deadlock.cutShort);
  appendNumber(&facts, deadlock.seconds);
  appendNumber(&facts, deadlock.tick);
  appendNumber(&facts, deadlock.victimTid);
  for (const DeadlockTransaction& t : deadlock.transactions) {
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

DeadlockStore::DeadlockStore(std::unique_ptr<StoreBackend> backend,
                             const TableNames* names)
    : backend_(std::move(backend)), names_(names) {
  setTakesEveryDeadlock();
}

DeadlockStore::~DeadlockStore() {
  if (inBatch_) backend_->rollback();
}

bool DeadlockStore::fail(const std::string& reason) {
  pending_.clear();
  deferred_.clear();
  if (inBatch_) backend_->rollback();
  inBatch_ = false;
  failed_ = true;
  failure_ = reason;
  return false;
}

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
    if (headLength > trace.headLength) continue;
    bool same =
        headLength == trace.headLength
            ? storeText(row[2]) == trace.headHash
            : trace.contentFd >= 0 &&
                  headHashOf(trace.contentFd, headLength) == storeText(row[2]);
    if (!same) continue;
    traceId_ = storeInteger(row[0]);
    if (trace.size > storeInteger(row[3]) || headLength < trace.headLength) {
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

bool DeadlockStore::open(const TraceIdentity& trace, const StoreRunInfo& run,
                         std::string* error) {
  if (!migrateStore(*backend_, error)) return false;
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
             {traceId_, utcTimeText(run.startedAt), textOf(run.toolVersion),
              textOf(run.options)},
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
  runId_ = storeInteger(rows[0][0]);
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
  if (failed_) return false;
  bool completing = false;
  auto known = known_.find(deadlock.offset);
  if (known != known_.end()) {
    // Held whole already, or held cut short and read cut short again.
    if (!known->second.cutShort || deadlock.cutShort || deadlock.refused) {
      return true;
    }
    completing = true;
  }
  std::string fingerprint = deadlockFingerprint(deadlock);
  if (!insertDeadlock(deadlock, analysis, fingerprint, completing)) {
    return fail(backend_->error());
  }
  known_[deadlock.offset] = {fingerprint, deadlock.cutShort};
  ++stored_;
  if (++batched_ >= kBatchDeadlocks || deferredValues_ >= kBatchValues) {
    return commitBatch();
  }
  return true;
}

bool DeadlockStore::defer(std::string sql, StoreRow params) {
  deferredValues_ += static_cast<int64_t>(params.size());
  deferred_.emplace_back(std::move(sql), std::move(params));
  return true;
}

bool DeadlockStore::queueRow(const char* insert, StoreRow row) {
  PendingRows& pending = pending_[insert];
  if (pending.values.empty())
    pending.values.reserve(row.size() * kRowsPerInsert);
  for (StoreValue& value : row) pending.values.push_back(std::move(value));
  if (++pending.rows >= kRowsPerInsert) return flushRows(insert);
  return true;
}

bool DeadlockStore::flushRows(const char* insert) {
  PendingRows& pending = pending_[insert];
  if (pending.rows == 0) return true;
  // insert is "INSERT ... VALUES (?, ...) ON CONFLICT DO NOTHING": its row
  // of parameters, repeated.
  const std::string one = insert;
  size_t open = one.find(" VALUES (");
  size_t close = one.find(')', open);
  std::string row = one.substr(open + 8, close + 1 - (open + 8));
  std::string sql = one.substr(0, open + 8);
  for (int i = 0; i < pending.rows; ++i) {
    if (i > 0) sql += ", ";
    sql += row;
  }
  sql += one.substr(close + 1);
  defer(std::move(sql), std::move(pending.values));
  pending.values = StoreRow();
  pending.rows = 0;
  return true;
}

bool DeadlockStore::flushAllRows() {
  for (auto& [insert, pending] : pending_) {
    if (!flushRows(insert)) return false;
  }
  return true;
}

bool DeadlockStore::commitBatch() {
  if (failed_) return false;
  flushAllRows();
  batched_ = 0;
  if (deferred_.empty()) return true;
  // The batch's statements go in one short transaction: another writer of
  // an SQLite store waits only while they are written, not while this run
  // scans.
  std::vector<std::pair<std::string, StoreRow>> statements;
  statements.swap(deferred_);
  deferredValues_ = 0;
  if (!backend_->begin()) return fail(backend_->error());
  inBatch_ = true;
  for (const auto& [sql, params] : statements) {
    if (!backend_->execute(sql, params)) return fail(backend_->error());
  }
  inBatch_ = false;
  if (!backend_->commit()) return fail(backend_->error());
  return true;
}

bool DeadlockStore::insertDeadlock(const Deadlock& deadlock,
                                   const WaitAnalysis& analysis,
                                   const std::string& fingerprint,
                                   bool completing) {
  const int64_t offset = deadlock.offset;
  StoreValue null = std::monostate{};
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
  if (completing) {
    if (!defer(kCompleteDeadlock,
               {fingerprint, runId_, I(deadlock.refused), I(deadlock.cutShort),
                epoch, utc, local, tick, victimTid, victimPidValue,
                I(deadlock.usedDatabase), shape, count, I(deadlock.hasTime),
                traceId_, offset})) {
      return false;
    }
    for (const char* table : kChildTables) {
      if (!defer(std::string("DELETE FROM ") + table +
                     " WHERE trace_id = ? AND trace_offset = ?",
                 {traceId_, offset})) {
        return false;
      }
    }
  } else if (!defer(kInsertDeadlock,
                    {traceId_, offset, fingerprint, runId_, I(deadlock.refused),
                     I(deadlock.cutShort), epoch, utc, local, tick, victimTid,
                     victimPidValue, I(deadlock.usedDatabase), shape, count,
                     I(deadlock.hasTime)})) {
    return false;
  }
  if (!whole) return true;

  for (size_t t = 0; t < deadlock.transactions.size(); ++t) {
    const DeadlockTransaction& txn = deadlock.transactions[t];
    ShapeStatement running = runningStatement(deadlock, static_cast<int>(t));
    if (!queueRow(
            kInsertTransaction,
            {traceId_, offset, I(static_cast<int64_t>(t)), I(txn.pid),
             I(txn.tid), I(txn.lockCount), I(txn.locksRead), I(txn.waitFileId),
             I(txn.waitPage), I(txn.waitRow), charText(txn.waitLockType),
             textOf(tableNameFor(deadlock, txn.waitFileId, names_)),
             I(txn.victim), textOf(running.planCreator),
             textOf(running.planName), I(running.section)})) {
      return false;
    }
    for (size_t l = 0; l < txn.locks.size(); ++l) {
      const DeadlockLock& lock = txn.locks[l];
      bool tableLock = lock.lockType == kTableLock;
      bool rowLock = lock.lockType == 'R';
      StoreValue creator = tableLock && lock.table.known
                               ? StoreValue(textOf(lock.table.creator))
                               : null;
      StoreValue name = tableLock && lock.table.known
                            ? StoreValue(textOf(lock.table.name))
                            : null;
      StoreValue fixed = rowLock && lock.rowData.present
                             ? StoreValue(hexOf(lock.rowData.fixed))
                             : null;
      StoreValue variable = rowLock && lock.rowData.present
                                ? StoreValue(hexOf(lock.rowData.variable))
                                : null;
      if (!queueRow(
              kInsertLock,
              {traceId_,
               offset,
               I(static_cast<int64_t>(t)),
               I(static_cast<int64_t>(l)),
               I(lock.fileId),
               I(lock.page),
               I(lock.row),
               charText(lock.lockType),
               modeText(lock.heldMode),
               lock.convertMode != 0 ? StoreValue(modeText(lock.convertMode))
                                     : null,
               lock.waiters.empty() ? null : StoreValue(I(lock.waiters[0])),
               lookupText(lock.table.answer.outcome),
               I(lock.table.answer.code),
               creator,
               name,
               lookupText(lock.rowData.answer.outcome),
               I(lock.rowData.answer.code),
               fixed,
               variable,
               I(lock.table.catalogIndex),
               I(lock.rowData.catalogIndex),
               I(lock.rowData.fixedCut)})) {
        return false;
      }
    }
  }
  for (size_t e = 0; e < analysis.edges.size(); ++e) {
    const WaitEdge& edge = analysis.edges[e];
    if (!queueRow(kInsertEdge,
                  {traceId_, offset, I(static_cast<int64_t>(e)), I(edge.waiter),
                   I(edge.holder), I(edge.fileId), I(edge.page), I(edge.row),
                   charText(edge.lockType),
                   textOf(tableNameFor(deadlock, edge.fileId, names_)),
                   modeText(edge.askedMode), modeText(edge.heldMode)})) {
      return false;
    }
  }
  for (size_t c = 0; c < analysis.cycles.size(); ++c) {
    const WaitCycle& cycle = analysis.cycles[c];
    for (size_t s = 0; s < cycle.transactions.size(); ++s) {
      int64_t edge = s < cycle.edges.size() ? cycle.edges[s] : -1;
      if (!queueRow(
              kInsertCycleStep,
              {traceId_, offset, I(static_cast<int64_t>(c)),
               I(static_cast<int64_t>(s)), I(cycle.transactions[s]), edge})) {
        return false;
      }
    }
  }
  for (size_t a = 0; a < deadlock.applications.size(); ++a) {
    const ReplayedApplication& app = deadlock.applications[a];
    if (!queueRow(
            kInsertApplication,
            {traceId_, offset, I(static_cast<int64_t>(a)), I(app.transaction),
             I(app.unitOfWorkStart), I(app.positioned)})) {
      return false;
    }
    size_t r = 0;
    for (const ReplayedRequest& request : app.requests) {
      std::string kind = requestKindName(request.kind);
      while (!kind.empty() && kind.back() == ' ') kind.pop_back();
      if (!queueRow(kInsertRequest,
                    {traceId_,
                     offset,
                     I(static_cast<int64_t>(a)),
                     I(static_cast<int64_t>(r)),
                     I(app.transaction),
                     I(request.offset),
                     I(request.tid),
                     request.hasTime ? StoreValue(I(request.tick)) : null,
                     textOf(kind),
                     I(request.listed),
                     textOf(request.planCreator),
                     textOf(request.planName),
                     I(request.section),
                     lookupText(request.isolationAnswer.outcome),
                     charText(static_cast<uint8_t>(request.isolation)),
                     lookupText(request.textAnswer.outcome),
                     I(request.textAnswer.code),
                     textOf(request.statementText),
                     I(request.kind),
                     I(request.isolationAnswer.code),
                     textOf(request.textLines.bytes()),
                     lineEndsOf(request.textLines)})) {
        return false;
      }
      ++r;
    }
  }
  return true;
}

bool DeadlockStore::finish(const Summary& summary) {
  if (failed_) return false;
  if (!commitBatch()) return false;
  if (!backend_->execute(
          "UPDATE runs SET finished_at = ?, read_whole = ?, read_error = ?"
          " WHERE run_id = ?",
          {utcTimeText(std::time(nullptr)), I(summary.readError.empty()),
           summary.readError.empty() ? StoreValue(std::monostate{})
                                     : StoreValue(textOf(summary.readError)),
           runId_})) {
    return fail(backend_->error());
  }
  return true;
}
