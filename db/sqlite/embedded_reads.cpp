// Batches of reads: one read transaction on the connection in use from
// DbBeginReads to DbEndReads. Inside it every statement and row-data
// request reads without taking and releasing the database's lock of its
// own, and sees one state of the database. The data version a batch
// answers is the connection's serial number over SQLite's data_version,
// which changes whenever another connection has committed a change.
#include <sqlite3.h>

#include "db/sqlite/embedded_engine.h"
#include "db/sqlite/embedded_sqlca.h"

namespace {

constexpr char kBeginSql[] = "BEGIN";
// Reading the data version starts the read transaction: here is where
// another process's lock, or a hot journal, shows.
constexpr char kVersionSql[] = "PRAGMA data_version";
constexpr char kCommitSql[] = "COMMIT";
constexpr char kRollbackSql[] = "ROLLBACK";
constexpr int kVersionShift = 32;

}  // namespace

int16_t EmbeddedEngine::beginReads(SQLCA* ca, uint64_t* dataVersion) {
  if (db_ == nullptr) {
    answerCa(ca, kSqlNoDatabase, kFnStatement);
    return -1;
  }
  endReads();  // a batch begun again starts from the database's state now
  sqlite3_stmt* begin =
      cachedStatement(&beginQuery_, kBeginSql, kFnStatement, ca);
  if (begin == nullptr) return -1;
  int rc = sqlite3_step(begin);
  if (rc != SQLITE_DONE) {
    answerSqliteFailure(ca, kFnStatement, db_, rc, databaseName_);
    sqlite3_reset(begin);
    return -1;
  }
  sqlite3_reset(begin);
  sqlite3_stmt* version =
      cachedStatement(&versionQuery_, kVersionSql, kFnStatement, ca);
  rc = version != nullptr ? sqlite3_step(version) : SQLITE_ERROR;
  if (rc != SQLITE_ROW) {
    if (version != nullptr) {
      answerSqliteFailure(ca, kFnStatement, db_, rc, databaseName_);
      sqlite3_reset(version);
    }
    sqlite3_exec(db_, kRollbackSql, nullptr, nullptr, nullptr);
    return -1;
  }
  auto value = static_cast<uint32_t>(sqlite3_column_int64(version, 0));
  sqlite3_reset(version);
  readsOpen_ = true;
  *dataVersion =
      (static_cast<uint64_t>(connectionSerial_) << kVersionShift) | value;
  readsVersion_ = *dataVersion;
  answerCa(ca, kSqlOk, kFnStatement);
  return 0;
}

void EmbeddedEngine::endReads() {
  if (!readsOpen_) return;
  readsOpen_ = false;
  // A statement that failed badly may have ended the transaction already.
  if (db_ == nullptr || sqlite3_get_autocommit(db_) != 0) return;
  SQLCA ignored;
  sqlite3_stmt* commit =
      cachedStatement(&commitQuery_, kCommitSql, kFnStatement, &ignored);
  int rc = commit != nullptr ? sqlite3_step(commit) : SQLITE_ERROR;
  if (commit != nullptr) sqlite3_reset(commit);
  if (rc != SQLITE_DONE) {
    sqlite3_exec(db_, kRollbackSql, nullptr, nullptr, nullptr);
  }
}

// A writer in rollback-journal mode takes the reserved lock before it
// changes anything and keeps it until it has committed, which it cannot do
// while a reader holds the shared lock. The check is one lock query of the
// file (this process's own connections are known without one).
bool EmbeddedEngine::writersWaiting() {
  if (!readsOpen_ || db_ == nullptr) return false;
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_FILE_POINTER, &file) !=
          SQLITE_OK ||
      file == nullptr || file->pMethods == nullptr) {
    return false;
  }
  int reserved = 0;
  return file->pMethods->xCheckReservedLock(file, &reserved) == SQLITE_OK &&
         reserved != 0;
}
