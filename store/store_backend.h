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
#include <string_view>
#include <variant>
#include <vector>

// A parameter or a column's value: NULL, an integer or a text.
using StoreValue = std::variant<std::monostate, int64_t, std::string>;
using StoreRow = std::vector<StoreValue>;

enum class StoreDialect { kSqlite, kPostgres };

// Rows of one table for a bulk insert, cell after cell, every text in one
// buffer: a batch of thousands of rows without a string of its own for
// each value.
class StoreRows {
 public:
  struct Cell {
    enum Kind : uint8_t { kNull, kInteger, kText };
    int64_t number = 0;  // kInteger: the value; kText: where it starts
    uint32_t size = 0;   // kText: its length in bytes
    Kind kind = kNull;
  };

  explicit StoreRows(int columns) : columns_(columns) {}

  void addNull() { cells_.push_back(Cell{}); }
  void addInteger(int64_t value) {
    cells_.push_back(Cell{value, 0, Cell::kInteger});
  }
  void addText(std::string_view value) {
    cells_.push_back(Cell{static_cast<int64_t>(texts_.size()),
                          static_cast<uint32_t>(value.size()), Cell::kText});
    texts_.append(value);
  }
  // A text the caller appends to textBuffer() itself (converting it on the
  // way), ended by endText.
  std::string& textBuffer() { return texts_; }
  void beginText() {
    cells_.push_back(Cell{static_cast<int64_t>(texts_.size()), 0, Cell::kText});
  }
  void endText() {
    Cell& cell = cells_.back();
    cell.size =
        static_cast<uint32_t>(texts_.size() - static_cast<size_t>(cell.number));
  }
  // Appends row of other (of the same columns).
  void addRowOf(const StoreRows& other, size_t row);

  int columns() const { return columns_; }
  size_t rows() const { return cells_.size() / static_cast<size_t>(columns_); }
  size_t cells() const { return cells_.size(); }
  const Cell& cell(size_t row, int column) const {
    return cells_[row * static_cast<size_t>(columns_) +
                  static_cast<size_t>(column)];
  }
  std::string_view text(const Cell& cell) const {
    return std::string_view(texts_).substr(static_cast<size_t>(cell.number),
                                           cell.size);
  }
  void clear() {
    cells_.clear();
    texts_.clear();
  }

 private:
  int columns_;
  std::vector<Cell> cells_;
  std::string texts_;
};

class StoreBackend {
 public:
  virtual ~StoreBackend() = default;

  virtual StoreDialect dialect() const = 0;

  // Runs a statement that returns no rows. Inside a batch (begin to commit)
  // a back end may send it on without waiting for its answer; a failure
  // then shows at the latest at commit. False with error() set on failure.
  virtual bool execute(const std::string& sql, const StoreRow& params) = 0;

  // Inserts rows into table's columns (names as the schema spells them),
  // in the transaction begun: rows whose keys no other writer can hold (a
  // deadlock's own rows, written with it). SQLite steps one prepared
  // statement a row; PostgreSQL copies them in (COPY ... FROM STDIN).
  virtual bool insertRows(const std::string& table,
                          const std::vector<std::string>& columns,
                          const StoreRows& rows) = 0;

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
