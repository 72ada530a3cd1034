// The seam between the deadlock store and the database it keeps the
// history in: an SQLite file (store/sqlite_backend.h) or a PostgreSQL
// server (store/postgres_backend.h). Both take the same statements, written
// with "?" for each parameter; every value reaches the database as a bound
// parameter, never as text spliced into a statement.
#ifndef VORNKAPE_STORE_STORE_BACKEND_H_
#define VORNKAPE_STORE_STORE_BACKEND_H_

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

// A parameter or a column's value: NULL, an integer or a text.
using StoreValue = std::variant<std::monostate, int64_t, std::string>;
using StoreRow = std::vector<StoreValue>;

enum class StoreDialect { kSqlite, kPostgres };

class StoreBackend {
 public:
  virtual ~StoreBackend() = default;

  virtual StoreDialect dialect() const = 0;

  // Runs a statement that returns no rows. Inside a batch (begin to commit)
  // a back end may send it on without waiting for its answer; a failure
  // then shows at the latest at commit. False with error() set on failure.
  virtual bool execute(const std::string& sql, const StoreRow& params) = 0;

  // Runs a statement and gives its rows (each column as an integer when it
  // is one, else as text; NULL as monostate).
  virtual bool query(const std::string& sql, const StoreRow& params,
                     std::vector<StoreRow>* rows) = 0;

  // A transaction: begin, statements, commit. A back end that fails inside
  // one has rolled it back by the time it reports the failure.
  virtual bool begin() = 0;
  virtual bool commit() = 0;
  virtual void rollback() = 0;

  // Runs a script of statements without parameters (the schema's DDL).
  virtual bool executeScript(const std::string& sql) = 0;

  // Why the last call failed, in one line without line feed; never holds a
  // password.
  virtual std::string error() const = 0;
};

// The integer of value, or fallback when it is not one.
int64_t storeInteger(const StoreValue& value, int64_t fallback = 0);
// The text of value ("" for NULL; an integer's decimal digits).
std::string storeText(const StoreValue& value);

#endif  // VORNKAPE_STORE_STORE_BACKEND_H_
