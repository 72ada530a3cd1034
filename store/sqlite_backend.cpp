/*
 * Runs the store's statements on one SQLite connection and keeps a cache of prepared statements
 * keyed by their SQL text. execute and query go through run, bulk inserts through bindAndStep, and
 * both take their statement from prepared; transactions and scripts go straight to sqlite3_exec. A
 * failure leaves SQLite's message in error_, which a later success does not clear, so it means
 * something only right after a call returned false. openSqliteStore sets the connection up and
 * hands it to the backend, which closes it.
 */
#include "store/sqlite_backend.h"

#include <sqlite3.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

// How long a run waits for another writer's transaction to end before it
// gives up on the store.
constexpr int kStoreBusyWaitMs = 60000;

// Rows a bulk insert's statement takes at once.
constexpr size_t kRowsPerStatement = 32;

class SqliteBackend : public StoreBackend {
 public:
  explicit SqliteBackend(sqlite3* db) : db_(db) {}
  ~SqliteBackend() override {
    // The statements go first: sqlite3_close refuses a connection that still has unfinalized
    // statements and leaves it open.
    for (auto& [sql, statement] : statements_) sqlite3_finalize(statement);
    sqlite3_close(db_);
  }

  StoreDialect dialect() const override { return StoreDialect::kSqlite; }

  bool execute(const std::string& sql, const StoreRow& params) override {
    // Without a place for rows, run steps over whatever the statement returns.
    return run(sql, params, nullptr);
  }

  bool query(const std::string& sql, const StoreRow& params,
             std::vector<StoreRow>* rows) override {
    // Emptied before the run, so a failed query leaves at most the rows read before the failure.
    rows->clear();
    return run(sql, params, rows);
  }

  bool insertRows(const std::string& table,
                  const std::vector<std::string>& columns,
                  const StoreRows& rows) override {
    // The table and column names become part of the statement's text unquoted, so they have to be
    // the schema's own names; the values go in as parameters.
    std::string head = "INSERT INTO " + table + " (";
    for (size_t c = 0; c < columns.size(); ++c) {
      head += c > 0 ? ", " : "";
      head += columns[c];
    }
    head += ") VALUES ";
    std::string one = "(";
    for (size_t c = 0; c < columns.size(); ++c) one += c > 0 ? ", ?" : "?";
    one += ")";
    // Whole statements of kRowsPerStatement rows, then the rest a row a
    // statement: a step and its bindings cost more than a row does.
    const size_t full = rows.rows() / kRowsPerStatement;
    // r runs on through both loops. 70 rows make full 2: two steps insert rows 0 to 63, then six
    // single steps rows 64 to 69. With no rows nothing is prepared and the insert succeeds.
    size_t r = 0;
    if (full > 0) {
      std::string sql = head;
      for (size_t i = 0; i < kRowsPerStatement; ++i) {
        sql += i > 0 ? ", " : "";
        sql += one;
      }
      sqlite3_stmt* many = prepared(sql);
      if (many == nullptr) return false;
      for (size_t n = 0; n < full; ++n, r += kRowsPerStatement) {
        if (!bindAndStep(many, rows, r, kRowsPerStatement)) return false;
      }
    }
    if (r < rows.rows()) {
      sqlite3_stmt* single = prepared(head + one);
      if (single == nullptr) return false;
      for (; r < rows.rows(); ++r) {
        if (!bindAndStep(single, rows, r, 1)) return false;
      }
    }
    return true;
  }

  // IMMEDIATE takes the write lock at once, so the wait for another writer falls here and not at
  // the first write inside the batch.
  bool begin() override { return plain("BEGIN IMMEDIATE"); }
  bool commit() override {
    if (plain("COMMIT")) return true;
    // A COMMIT that fails can leave the transaction open, which would make the next BEGIN fail.
    // rollback does not touch error_, so the reason for the failed COMMIT is kept.
    rollback();
    return false;
  }
  void rollback() override {
    // Autocommit is off only while a transaction is open. SQLite ends some failed transactions
    // itself, and a ROLLBACK after that would be an error.
    if (!sqlite3_get_autocommit(db_)) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
  }

  bool executeScript(const std::string& sql) override {
    char* message = nullptr;
    // sqlite3_exec stops at the first statement that fails; those before it stay done unless the
    // script or the caller opened a transaction.
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) ==
        SQLITE_OK) {
      return true;
    }
    error_ = message != nullptr ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    return false;
  }

  std::string error() const override { return error_; }

 private:
  bool plain(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK) {
      return true;
    }
    error_ = sqlite3_errmsg(db_);
    return false;
  }

  bool fail(sqlite3_stmt* statement) {
    error_ = sqlite3_errmsg(db_);
    // The reset makes the cached statement usable again and lets go of the locks it held. The
    // message is copied before it.
    if (statement != nullptr) sqlite3_reset(statement);
    return false;
  }

  // Binds rows first to first + count - 1 to statement's parameters, each
  // text in place (the rows outlive the step), and runs it.
  bool bindAndStep(sqlite3_stmt* statement, const StoreRows& rows, size_t first,
                   size_t count) {
    // SQLite numbers parameters from 1, and index runs on from row to row: with three columns, the
    // second row's first cell is parameter 4.
    int index = 1;
    for (size_t r = first; r < first + count; ++r) {
      for (int c = 0; c < rows.columns(); ++c, ++index) {
        const StoreRows::Cell& cell = rows.cell(r, c);
        int bound = SQLITE_OK;
        if (cell.kind == StoreRows::Cell::kInteger) {
          bound = sqlite3_bind_int64(statement, index, cell.number);
        } else if (cell.kind == StoreRows::Cell::kText) {
          std::string_view text = rows.text(cell);
          // SQLITE_STATIC leaves SQLite with only the pointer, so rows must not change before the
          // step is done. An empty text still has a non-null pointer and is bound as '', not as
          // NULL.
          bound =
              sqlite3_bind_text(statement, index, text.data(),
                                static_cast<int>(text.size()), SQLITE_STATIC);
        } else {
          bound = sqlite3_bind_null(statement, index);
        }
        if (bound != SQLITE_OK) return fail(statement);
      }
    }
    if (sqlite3_step(statement) != SQLITE_DONE) return fail(statement);
    // The bindings are left as they are: the next call binds each parameter again before it steps.
    sqlite3_reset(statement);
    return true;
  }

  // sql's statement, prepared on its first use; nullptr on failure.
  sqlite3_stmt* prepared(const std::string& sql) {
    // A new key starts as nullptr, which marks it as not prepared yet. The reference stays good
    // because a map does not move its entries. Each distinct text holds its statement until the
    // backend is destroyed.
    sqlite3_stmt*& statement = statements_[sql];
    if (statement == nullptr &&
        sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()),
                           &statement, nullptr) != SQLITE_OK) {
      statements_.erase(sql);
      fail(nullptr);
      return nullptr;
    }
    return statement;
  }

  bool run(const std::string& sql, const StoreRow& params,
           std::vector<StoreRow>* rows) {
    sqlite3_stmt* statement = prepared(sql);
    if (statement == nullptr) return false;
    for (size_t i = 0; i < params.size(); ++i) {
      int index = static_cast<int>(i) + 1;
      const StoreValue& value = params[i];
      int bound = SQLITE_OK;
      if (const int64_t* number = std::get_if<int64_t>(&value)) {
        bound = sqlite3_bind_int64(statement, index, *number);
      } else if (const std::string* text = std::get_if<std::string>(&value)) {
        // SQLITE_TRANSIENT has SQLite copy the text, so a statement left bound after a failure
        // holds no pointer into the caller's params.
        bound =
            sqlite3_bind_text(statement, index, text->data(),
                              static_cast<int>(text->size()), SQLITE_TRANSIENT);
      } else {
        bound = sqlite3_bind_null(statement, index);
      }
      if (bound != SQLITE_OK) return fail(statement);
    }
    for (;;) {
      int step = sqlite3_step(statement);
      if (step == SQLITE_DONE) break;
      if (step != SQLITE_ROW) return fail(statement);
      if (rows == nullptr) continue;
      StoreRow row;
      int columns = sqlite3_column_count(statement);
      for (int c = 0; c < columns; ++c) {
        switch (sqlite3_column_type(statement, c)) {
          case SQLITE_NULL:
            row.emplace_back(std::monostate{});
            break;
          case SQLITE_INTEGER:
            row.emplace_back(
                static_cast<int64_t>(sqlite3_column_int64(statement, c)));
            break;
          // Reals and blobs come out as text too. sqlite3_column_text has to come before
          // sqlite3_column_bytes: it may convert the value, and the size wanted is that of the
          // converted text.
          default: {
            const unsigned char* text = sqlite3_column_text(statement, c);
            int size = sqlite3_column_bytes(statement, c);
            row.emplace_back(std::string(reinterpret_cast<const char*>(text),
                                         static_cast<size_t>(size)));
          }
        }
      }
      rows->push_back(std::move(row));
    }
    sqlite3_reset(statement);
    // A reset keeps the bindings; clearing them frees the copied texts and sets the parameters
    // back to NULL for the statement's next use.
    sqlite3_clear_bindings(statement);
    return true;
  }

  sqlite3* db_;
  std::map<std::string, sqlite3_stmt*> statements_;
  std::string error_;
};

}  // namespace

std::unique_ptr<StoreBackend> openSqliteStore(const std::string& path,
                                              std::string* error,
                                              SqliteStoreOpening opening) {
  const bool create = opening == SqliteStoreOpening::kCreate;
  sqlite3* db = nullptr;
  // NOMUTEX leaves out the connection's own locking, so one thread at a time may use the backend.
  int opened = sqlite3_open_v2(path.c_str(), &db,
                               SQLITE_OPEN_READWRITE |
                                   (create ? SQLITE_OPEN_CREATE : 0) |
                                   SQLITE_OPEN_NOMUTEX,
                               nullptr);
  if (opened != SQLITE_OK) {
    *error = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(opened);
    // A failed open usually still gives a handle, which has to be closed; closing a null one does
    // nothing.
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_extended_result_codes(db, 0);
  sqlite3_busy_timeout(db, kStoreBusyWaitMs);
  // WAL keeps readers of the history (sqlite3, a report) out of the
  // writers' way; NORMAL syncs at each checkpoint, and a run killed at any
  // moment still leaves the last committed batch.
  // A store only read is left in the journal mode it has: reading writes
  // nothing into it.
  char* message = nullptr;
  // WAL is recorded in the file, while synchronous and foreign_keys hold for this connection alone
  // and are set at each opening.
  if (sqlite3_exec(db,
                   create
                       ? "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                         " PRAGMA foreign_keys=ON;"
                       : "PRAGMA foreign_keys=ON;",
                   nullptr, nullptr, &message) != SQLITE_OK) {
    *error = message != nullptr ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    sqlite3_close(db);
    return nullptr;
  }
  return std::make_unique<SqliteBackend>(db);
}
