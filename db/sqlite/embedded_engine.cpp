#include "db/sqlite/embedded_engine.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "db/sqlite/database_templates.h"
#include "db/sqlite/embedded_messages.h"
#include "db/sqlite/embedded_paths.h"
#include "db/sqlite/embedded_sqlca.h"
#include "db/sqlite/engine_file.h"
#include "db/sqlite/read_connection.h"

namespace {

constexpr char kProbeSql[] = "SELECT count(*) FROM sqlite_master";
constexpr char kEmptyDatabaseText[] = "database is empty";
constexpr char kCutShortText[] = "database file is cut short";
constexpr char kUseModeShared = 'S';
constexpr char kWalFilesText[] =
    "database in WAL mode: this user cannot make its -wal and -shm files";

// The name SQLite's "no such table: X" and similar texts end with.
std::string undefinedName(const char* message) {
  const char* colon = std::strrchr(message, ':');
  return colon != nullptr ? std::string(colon + 1 + (colon[1] == ' '))
                          : std::string(message);
}

// The first column of sql's first row, as text ("" when none).
std::string firstValue(sqlite3* db, const char* sql) {
  std::string value;
  auto read = [](void* result, int, char** values, char**) {
    // No exception may unwind through SQLite: a failed copy ends the query.
    try {
      if (values[0] != nullptr) *static_cast<std::string*>(result) = values[0];
    } catch (...) {
    }
    return 1;  // the first row is enough
  };
  sqlite3_exec(db, sql, read, &value, nullptr);
  return value;
}

// True when the database's schema holds no object at all: SQLite reads an
// empty file (a database file cut to nothing) as an empty database.
bool schemaIsEmpty(sqlite3* db) { return firstValue(db, kProbeSql) == "0"; }

// True when the file is shorter than the pages its header counts, as a
// database file cut short is: SQLite would meet the missing pages only when
// a statement needs them. Checked under a read lock, so that no writer
// changes the file in between. A database in WAL mode keeps pages beside
// the file and is not checked.
bool fileIsCutShort(sqlite3* db, const std::string& path) {
  if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return false;
  }
  long long pages = std::atoll(firstValue(db, "PRAGMA page_count").c_str());
  long long pageSize = std::atoll(firstValue(db, "PRAGMA page_size").c_str());
  bool wal = firstValue(db, "PRAGMA journal_mode") == "wal";
  struct stat info;
  bool cut = !wal && pages > 0 && pageSize > 0 &&
             stat(path.c_str(), &info) == 0 && info.st_size < pages * pageSize;
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  return cut;
}

}  // namespace

bool resolveDatabase(const char* name, const char* function, SQLCA* ca,
                     std::string* path) {
  if (!isValidDatabaseName(name)) {
    answerCa(ca, kSqlInvalidDatabaseName, function,
             {name != nullptr ? name : ""});
    return false;
  }
  std::string dir;
  bool userOwn = false;
  bool found = findDatabaseDir(&dir, &userOwn);
  // A name the directory does not hold may be that of a shipped template:
  // its first use copies it there.
  std::string templates;
  if (found && !isRegularFile(databaseFilePath(dir, name)) &&
      findTemplateDir(&templates)) {
    copyTemplateOnFirstUse(templates, dir, name, userOwn);
  }
  if (!found || !isDirectory(dir) ||
      !isRegularFile(databaseFilePath(dir, name))) {
    answerCa(ca, kSqlDatabaseNotFound, function, {name});
    return false;
  }
  *path = databaseFilePath(dir, name);
  return true;
}

std::string literalPath(const std::string& path) {
  return path.empty() || path[0] == '/' ? path : "./" + path;
}

int openDatabase(const std::string& path, bool readOnly, sqlite3** db) {
  int flags = readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
  // Without SQLITE_OPEN_URI and with a name that cannot read as a URI
  // (SQLite may be built to take "file:" names as URIs whatever the flags
  // say), the file opened is exactly the file resolveDatabase checked.
  int rc = sqlite3_open_v2(literalPath(path).c_str(), db, flags, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_extended_result_codes(*db, 1);
    sqlite3_busy_timeout(*db, kBusyWaitMs);
  }
  return rc;
}

int probeDatabase(sqlite3* db) {
  return sqlite3_exec(db, kProbeSql, nullptr, nullptr, nullptr);
}

int32_t answerSqliteFailure(SQLCA* ca, const char* function, sqlite3* db,
                            int rc, const std::string& databaseName) {
  int extended = db != nullptr ? sqlite3_extended_errcode(db) : rc;
  const char* message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  int32_t code = kSqlSystemError;
  switch (rc & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      code = kSqlLockTimeout;
      break;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      code = kSqlDatabaseDamaged;
      break;
    case SQLITE_CANTOPEN:
      code = kSqlDatabaseNotFound;
      break;
    default:
      break;
  }
  if (extended == SQLITE_READONLY_ROLLBACK) code = kSqlNeedsRestart;
  // A WAL database in a directory this user cannot write, on a file system
  // that others may write (read_connection.h says why it is not read then).
  if (extended == SQLITE_READONLY_DIRECTORY ||
      extended == SQLITE_READONLY_CANTINIT) {
    message = kWalFilesText;
  }
  if ((rc & 0xff) == SQLITE_ERROR &&
      std::strncmp(message, "no such ", 8) == 0) {
    code = kSqlObjectUndefined;
  }
  switch (code) {
    case kSqlObjectUndefined:
      answerCa(ca, code, function, {undefinedName(message)}, extended);
      break;
    case kSqlDatabaseDamaged:
      answerCa(ca, code, function, {databaseName, message}, extended);
      break;
    case kSqlSystemError:
      answerCa(ca, code, function, {message}, extended);
      break;
    default:
      answerCa(ca, code, function, {databaseName}, extended);
      break;
  }
  return code;
}

EmbeddedEngine::~EmbeddedEngine() { release(); }

void EmbeddedEngine::startUsing(const char* databaseName,
                                const char* /*password*/, char useMode,
                                SQLCA* ca) {
  release();  // whatever the outcome, the previous database is let go
  if (useMode != kUseModeShared) {
    answerCa(ca, kSqlInvalidCall, kFnStartUsing, {"use mode"});
    return;
  }
  std::string path;
  if (!resolveDatabase(databaseName, kFnStartUsing, ca, &path)) return;
  sqlite3* db = nullptr;
  int rc = openForReading(path, &db);
  if (rc == SQLITE_OK) rc = probeDatabase(db);
  // Another process's lock does not keep the database from being used:
  // use is shared, and each statement waits for the lock in its turn.
  if (rc != SQLITE_OK && (rc & 0xff) != SQLITE_BUSY) {
    answerSqliteFailure(ca, kFnStartUsing, db, rc, databaseName);
    sqlite3_close(db);
    return;
  }
  // A database without any table holds no catalog, and a file cut short
  // lacks pages: both are refused as damaged rather than taken into use
  // and asked in vain.
  const char* damage = nullptr;
  if (rc == SQLITE_OK && schemaIsEmpty(db)) damage = kEmptyDatabaseText;
  if (rc == SQLITE_OK && damage == nullptr && fileIsCutShort(db, path)) {
    damage = kCutShortText;
  }
  if (damage != nullptr) {
    answerCa(ca, kSqlDatabaseDamaged, kFnStartUsing, {databaseName, damage});
    sqlite3_close(db);
    return;
  }
  db_ = db;
  databaseName_ = databaseName;
  ++connectionSerial_;
  answerCa(ca, kSqlOk, kFnStartUsing);
}

int16_t EmbeddedEngine::startManager() { return 0; }

void EmbeddedEngine::restart(const char* databaseName, const char* /*password*/,
                             SQLCA* ca) {
  std::string path;
  if (!resolveDatabase(databaseName, kFnRestart, ca, &path)) return;
  // A read-write connection's first read rolls a hot journal back.
  sqlite3* db = nullptr;
  int rc = openDatabase(path, false, &db);
  if (rc == SQLITE_OK) rc = probeDatabase(db);
  if (rc == SQLITE_OK) {
    answerCa(ca, kSqlOk, kFnRestart);
  } else {
    answerSqliteFailure(ca, kFnRestart, db, rc, databaseName);
  }
  sqlite3_close(db);
}

void EmbeddedEngine::stopUsing(SQLCA* ca) {
  if (db_ == nullptr) {
    answerCa(ca, kSqlNoDatabase, kFnStopUsing);
    return;
  }
  release();
  answerCa(ca, kSqlOk, kFnStopUsing);
}

void EmbeddedEngine::release() {
  forgetPackage();
  sqlite3_finalize(packageQuery_);
  sqlite3_finalize(sectionQuery_);
  sqlite3_finalize(rowQuery_);
  sqlite3_finalize(rowKeysQuery_);
  packageQuery_ = sectionQuery_ = rowQuery_ = rowKeysQuery_ = nullptr;
  rowKeys_.clear();
  rowKeysRead_ = false;
  rowKeysVersion_ = 0;
  sqlite3_finalize(beginQuery_);
  sqlite3_finalize(versionQuery_);
  sqlite3_finalize(commitQuery_);
  beginQuery_ = versionQuery_ = commitQuery_ = nullptr;
  readsOpen_ = false;  // closing the connection ends its transaction
  sqlite3_close(db_);
  db_ = nullptr;
  databaseName_.clear();
}

void EmbeddedEngine::forgetPackage() {
  for (auto& entry : sections_) sqlite3_finalize(entry.second);
  sections_.clear();
  packageFound_ = false;
  packageKey_.clear();
  packageToken_.clear();
}

sqlite3_stmt* EmbeddedEngine::cachedStatement(sqlite3_stmt** slot,
                                              const char* sql,
                                              const char* function, SQLCA* ca) {
  if (*slot != nullptr) return *slot;
  int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, slot,
                              nullptr);
  if (rc != SQLITE_OK) {
    answerSqliteFailure(ca, function, db_, rc, databaseName_);
    sqlite3_finalize(*slot);
    *slot = nullptr;
  }
  return *slot;
}

int16_t EmbeddedEngine::getErrorMessage(char* buffer, int16_t bufferSize,
                                        int16_t lineWidth,
                                        const char* messageFile, SQLCA* ca) {
  if (buffer == nullptr || bufferSize < 1 || ca == nullptr) {
    return kMessageBadArguments;
  }
  buffer[0] = '\0';
  // The service runs while an error is being shown: nothing may escape it.
  try {
    // Message files are looked up by bare name in the engine's home only.
    std::string home;
    if (messageFile == nullptr || messageFile[0] == '\0' ||
        std::strchr(messageFile, '/') != nullptr || !findEngineHome(&home)) {
      return kMessageFileMissing;
    }
    std::string text;
    switch (
        readBoundedFile(home + "/" + messageFile, kMaxEngineFileBytes, &text)) {
      case BoundedRead::kRead:
        return formatMessage(text, *ca, buffer, bufferSize, lineWidth);
      case BoundedRead::kNotRegular:
        return kMessageFileNotRegular;
      case BoundedRead::kTooLarge:
        return kMessageFileTooLarge;
      case BoundedRead::kUnreadable:
        break;
    }
    return kMessageFileMissing;
  } catch (...) {
    buffer[0] = '\0';
    return kMessageServiceFailed;
  }
}

int16_t EmbeddedEngine::getInstallPath(char* buffer) {
  std::string path;
  if (buffer == nullptr || !findEngineInstallDir(&path) ||
      path.size() >= static_cast<size_t>(kPathBufferSize)) {
    return -1;
  }
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  return 0;
}

Engine& embeddedEngine() {
  static EmbeddedEngine engine;
  return engine;
}

std::unique_ptr<Engine> newEmbeddedEngine() {
  return std::make_unique<EmbeddedEngine>();
}
