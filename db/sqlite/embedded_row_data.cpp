// The row-data service: the request area names the reply SQLCA and the
// LockEntry of a row lock by handle; the row's image is read from the row
// store by file id, page and slot and answered in the SQLCA's token area:
// byte 0 the fixed part's length F, then the fixed part, then the variable
// part, at most 69 bytes after byte 0 (a longer row is cut, the variable
// part first, and the truncation warning set). A lock held by another
// process is waited out for as long as it is held. Inside a batch of reads
// a row the row store does not hold is answered from the keys of the rows
// it holds, read once for each state of the database.
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "db/sqlite/embedded_engine.h"
#include "db/sqlite/embedded_sqlca.h"

namespace {

constexpr char kRowQuerySql[] =
    "SELECT fixed, var FROM ROW_STORE "
    "WHERE fileid = ?1 AND page = ?2 AND slot = ?3";
constexpr int32_t kRequestLength = sizeof(RowDataRequest);
constexpr char kRowKeysSql[] = "SELECT fileid, page, slot FROM ROW_STORE";
// A row store with more rows than this is asked row by row (its keys would
// take 8 bytes each).
constexpr size_t kMaxRowKeys = 16 * 1024;

uint64_t rowKey(int16_t fileId, uint32_t page, uint16_t slot) {
  return static_cast<uint64_t>(static_cast<uint16_t>(fileId)) << 48 |
         static_cast<uint64_t>(page) << 16 | slot;
}

// The key of the row at query's current result, or false when a request
// could not name it, or could not be sure not to (a value that is no
// integer, or one outside what a request's field holds).
bool rowKeyOf(sqlite3_stmt* query, uint64_t* key) {
  int64_t values[3];
  for (int i = 0; i < 3; ++i) {
    if (sqlite3_column_type(query, i) != SQLITE_INTEGER) return false;
    values[i] = sqlite3_column_int64(query, i);
  }
  if (values[0] < INT16_MIN || values[0] > INT16_MAX || values[1] < 0 ||
      values[1] > UINT32_MAX || values[2] < 0 || values[2] > UINT16_MAX) {
    return false;
  }
  *key =
      rowKey(static_cast<int16_t>(values[0]), static_cast<uint32_t>(values[1]),
             static_cast<uint16_t>(values[2]));
  return true;
}

// Why a request area is refused, or nullptr when it is sound.
const char* requestFault(const RowDataRequest& request) {
  if (std::memcmp(request.eyeCatcher, kRowDataEyeCatcher,
                  sizeof request.eyeCatcher) != 0) {
    return "request eye-catcher";
  }
  if (request.length != kRequestLength) return "request length";
  if (std::memcmp(request.requestId, kRowDataRequestId,
                  sizeof request.requestId) != 0) {
    return "request id";
  }
  if (request.lockLength != kRowDataLockLength) return "lock length";
  if (resolveEngineHandle(request.lockAddress) == nullptr)
    return "lock address";
  return nullptr;
}

uint32_t littleEndian(const unsigned char* bytes, int width) {
  uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

}  // namespace

void EmbeddedEngine::readRowKeys() {
  rowKeysVersion_ = readsVersion_;
  rowKeysRead_ = false;
  rowKeys_.clear();
  SQLCA ignored;
  sqlite3_stmt* query =
      cachedStatement(&rowKeysQuery_, kRowKeysSql, kFnRowData, &ignored);
  if (query == nullptr) return;
  bool whole = true;
  int rc;
  while (whole && (rc = sqlite3_step(query)) == SQLITE_ROW) {
    uint64_t key = 0;
    whole = rowKeyOf(query, &key) && rowKeys_.size() < kMaxRowKeys;
    if (whole) rowKeys_.push_back(key);
  }
  sqlite3_reset(query);
  if (!whole || rc != SQLITE_DONE) {
    rowKeys_.clear();
    return;
  }
  std::sort(rowKeys_.begin(), rowKeys_.end());
  rowKeysRead_ = true;
}

bool EmbeddedEngine::rowSurelyAbsent(int16_t fileId, uint32_t page,
                                     uint16_t slot) {
  // Only inside a batch's read transaction does one data version name one
  // state of the row store.
  if (!readsOpen_ || sqlite3_get_autocommit(db_) != 0) return false;
  if (rowKeysVersion_ != readsVersion_) readRowKeys();
  return rowKeysRead_ && !std::binary_search(rowKeys_.begin(), rowKeys_.end(),
                                             rowKey(fileId, page, slot));
}

int16_t EmbeddedEngine::readRowData(RowDataRequest* request) {
  if (request == nullptr) return -1;
  auto* ca = static_cast<SQLCA*>(resolveEngineHandle(request->replyArea));
  if (ca == nullptr) return -1;  // nowhere to answer
  if (const char* fault = requestFault(*request)) {
    answerCa(ca, kSqlInvalidCall, kFnRowData, {fault});
    return -1;
  }
  if (db_ == nullptr) {
    answerCa(ca, kSqlNoDatabase, kFnRowData);
    return -1;
  }
  // The lock as the engine's 11 packed little-endian bytes: page, row
  // (slot), file id, lock type, modes.
  const auto* lock = static_cast<const unsigned char*>(
      resolveEngineHandle(request->lockAddress));
  uint32_t page = littleEndian(lock, 4);
  uint16_t slot = static_cast<uint16_t>(littleEndian(lock + 4, 2));
  auto fileId = static_cast<int16_t>(littleEndian(lock + 6, 2));
  if (rowSurelyAbsent(fileId, page, slot)) {
    answerCa(ca, kSqlNoRow, kFnRowData);
    return -1;
  }

  // Another process's lock is waited out here, as the tool waits it out
  // for its lookups (which it runs again on -911): the tool asks for a row
  // only once, so a lock must not cost the row its data. Each attempt
  // waits kBusyWaitMs before it gives up on the lock.
  sqlite3_stmt* query = nullptr;
  do {
    query = cachedStatement(&rowQuery_, kRowQuerySql, kFnRowData, ca);
  } while (query == nullptr && (sqlite3_errcode(db_) & 0xff) == SQLITE_BUSY);
  if (query == nullptr) return -1;
  sqlite3_bind_int(query, 1, fileId);
  sqlite3_bind_int64(query, 2, page);
  sqlite3_bind_int(query, 3, slot);
  int rc = sqlite3_step(query);
  while ((rc & 0xff) == SQLITE_BUSY) {
    sqlite3_reset(query);
    rc = sqlite3_step(query);
  }
  const unsigned char* fixed = nullptr;
  const unsigned char* var = nullptr;
  size_t fixedLength = 0;
  size_t varLength = 0;
  if (rc == SQLITE_ROW) {
    fixed = static_cast<const unsigned char*>(sqlite3_column_blob(query, 0));
    fixedLength = static_cast<size_t>(sqlite3_column_bytes(query, 0));
    var = static_cast<const unsigned char*>(sqlite3_column_blob(query, 1));
    varLength = static_cast<size_t>(sqlite3_column_bytes(query, 1));
    // A part SQLite could not give for want of memory must not read as an
    // empty part (an empty part, too, comes as a null pointer).
    if ((fixed == nullptr || var == nullptr) &&
        sqlite3_errcode(db_) == SQLITE_NOMEM) {
      rc = SQLITE_NOMEM;
    }
  }
  if (rc == SQLITE_ROW) {
    answerCa(ca, kSqlOk, kFnRowData);
    size_t f = fixedLength;
    const size_t room = kRowDataReplyBytes;
    if (f > room) f = room;
    size_t v = varLength < room - f ? varLength : room - f;
    if (f < fixedLength || v < varLength) {
      ca->sqlwarn[0] = 'W';
      ca->sqlwarn[1] = 'W';
    }
    ca->sqlerrmc[0] = static_cast<char>(f);
    if (f > 0) std::memcpy(ca->sqlerrmc + 1, fixed, f);
    if (v > 0) std::memcpy(ca->sqlerrmc + 1 + f, var, v);
    ca->sqlerrml = static_cast<int16_t>(f + v);
  } else if (rc == SQLITE_DONE) {
    answerCa(ca, kSqlNoRow, kFnRowData);
  } else {
    answerSqliteFailure(ca, kFnRowData, db_, rc, databaseName_);
  }
  sqlite3_reset(query);
  sqlite3_clear_bindings(query);
  return ca->sqlcode == kSqlOk ? 0 : -1;
}
