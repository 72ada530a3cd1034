// The embedded engine: the engine interface over SQLite, used by every real
// run. Its parts live in embedded_engine.cpp (connection, messages, install
// path), embedded_bind.cpp (binding the package), embedded_runtime.cpp (the
// static-SQL run time) and embedded_row_data.cpp (the row-data service).
//
// A database is the SQLite file NAME.db in the database directory
// (embedded_paths.h), holding the catalog and the row store of
// db/syskel_catalog.sql. Start using opens it read-only and keeps the
// connection open until stop using; every statement and row-data request
// runs on that connection, each prepared once per connection; between
// DbBeginReads and DbEndReads they all run in one read transaction
// (embedded_reads.cpp). Only the bind
// and the restart open a read-write connection of their own, for the time
// of the call.
//
// Conditions and their codes: an invalid name -1001, an unknown one -1013
// (no file is ever created); a database that another process has locked
// -911 after a busy wait of kBusyWaitMs (the row-data service instead waits
// until the lock is gone, since the tool asks for a row only once); a hot
// rollback journal (a writer that ended inside a transaction after it had
// changed the file) -1015 until DbRestart rolls the journal back; no database
// in use -1024.
#ifndef VORNKAPE_DB_SQLITE_EMBEDDED_ENGINE_H_
#define VORNKAPE_DB_SQLITE_EMBEDDED_ENGINE_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "db/engine.h"

struct sqlite3;
struct sqlite3_stmt;

// How long a statement waits for another process's lock before it answers
// -911.
constexpr int kBusyWaitMs = 250;

class EmbeddedEngine : public Engine {
 public:
  ~EmbeddedEngine() override;

  void startUsing(const char* databaseName, const char* password, char useMode,
                  SQLCA* ca) override;
  int16_t startManager() override;
  void restart(const char* databaseName, const char* password,
               SQLCA* ca) override;
  void stopUsing(SQLCA* ca) override;
  int16_t getErrorMessage(char* buffer, int16_t bufferSize, int16_t lineWidth,
                          const char* messageFile, SQLCA* ca) override;
  int16_t bind(const char* bindFile, const char* databaseName,
               const char* messageFile, const BindOptions* options,
               SQLCA* ca) override;
  void stmtStart(const ProgramId* programId, void* reserved,
                 SQLCA* ca) override;
  void stmtAllocDescriptor(int16_t descriptorId, int16_t count,
                           int16_t allocation, void* reserved) override;
  void stmtSetVariable(int16_t descriptorId, int16_t index, int16_t sqlType,
                       int16_t length, void* address, void* indicator,
                       void* reserved) override;
  void stmtCall(int16_t callType, int16_t section, int16_t inputDescriptor,
                int16_t outputDescriptor, void* reserved) override;
  void stmtStop(void* reserved) override;
  int16_t readRowData(RowDataRequest* request) override;
  int16_t getInstallPath(char* buffer) override;
  int16_t beginReads(SQLCA* ca, uint64_t* dataVersion) override;
  void endReads() override;
  bool writersWaiting() override;

 private:
  // Closes the connection in use, if any, and forgets what was prepared on
  // it.
  void release();
  // Forgets the package check and the sections prepared from the package,
  // so that the next call reads the package anew.
  void forgetPackage();
  // Answers 0 when the package programId names is in the catalog with
  // programId's token; otherwise the SQLCODE (the SQLCA is filled).
  int32_t checkPackage(SQLCA* ca);
  // The prepared statement of a section of the package, or nullptr (the
  // SQLCA is filled).
  sqlite3_stmt* sectionStatement(int16_t section, SQLCA* ca);
  // The statement of sql on the connection in use, prepared on first use
  // into *slot; nullptr (the SQLCA filled) when it cannot be prepared.
  sqlite3_stmt* cachedStatement(sqlite3_stmt** slot, const char* sql,
                                const char* function, SQLCA* ca);
  // Binds the input variables, steps, and delivers the row into the output
  // variables. Returns the SQLCODE (the SQLCA is filled).
  int32_t runSection(sqlite3_stmt* statement, int16_t inputDescriptor,
                     int16_t outputDescriptor, SQLCA* ca);
  int32_t bindInputs(sqlite3_stmt* statement,
                     const std::vector<HostVariable>& inputs, SQLCA* ca);
  int32_t deliverRow(sqlite3_stmt* statement,
                     const std::vector<HostVariable>& outputs, SQLCA* ca);

  sqlite3* db_ = nullptr;  // the database in use, read-only
  std::string databaseName_;
  sqlite3_stmt* packageQuery_ = nullptr;
  sqlite3_stmt* sectionQuery_ = nullptr;
  sqlite3_stmt* rowQuery_ = nullptr;
  // The statements of a batch of reads (embedded_reads.cpp).
  sqlite3_stmt* beginQuery_ = nullptr;
  sqlite3_stmt* versionQuery_ = nullptr;
  sqlite3_stmt* commitQuery_ = nullptr;
  bool readsOpen_ = false;     // a batch's read transaction is open
  uint64_t readsVersion_ = 0;  // the open batch's data version

  // Whether the row store holds no row of file id, page and slot, told from
  // the keys of every row it holds, read once per data version inside a
  // batch (embedded_row_data.cpp): most rows a trace's locks name are in
  // no row store, and answering them from the keys spares a query each.
  // False whenever that cannot be told so: outside a batch, or a row store
  // too large, or one with keys the requests cannot name.
  bool rowSurelyAbsent(int16_t fileId, uint32_t page, uint16_t slot);
  void readRowKeys();
  sqlite3_stmt* rowKeysQuery_ = nullptr;
  std::vector<uint64_t> rowKeys_;  // ascending
  bool rowKeysRead_ = false;       // rowKeys_ holds every key, read under
  // this data version; 0 while they were read under none (a batch's
  // version is never 0: it holds its connection's serial, from 1 on).
  uint64_t rowKeysVersion_ = 0;
  // Counts the databases taken into use, so that a data version of one
  // connection never equals one of another.
  uint32_t connectionSerial_ = 0;
  std::map<int16_t, sqlite3_stmt*> sections_;
  bool packageFound_ = false;
  std::string packageKey_;    // "CREATOR.NAME" of the checked package
  std::string packageToken_;  // its token in the catalog

  // The static statement being built between stmtStart and stmtStop.
  SQLCA* statementCa_ = nullptr;
  ProgramId program_{};
  bool programGiven_ = false;
  bool callValid_ = true;  // false after a malformed descriptor call
  std::vector<HostVariable> descriptors_[2];  // input, output
};

// Helpers shared by the parts of the embedded engine.

// Checks name and finds its file: true with *path set, or false with the
// SQLCA answered (-1001 invalid, -1013 unknown).
bool resolveDatabase(const char* name, const char* function, SQLCA* ca,
                     std::string* path);
// path as a file name SQLite cannot take for a URI: a relative path gets
// "./" in front ("file:dbs/X.DB" becomes "./file:dbs/X.DB"), an absolute one
// stays as it is.
std::string literalPath(const std::string& path);
// Opens the database file (never creating it) with the busy wait set; the
// file opened is the one path names, never a URI.
// Returns the SQLite result code; *db is set whenever it is not null and
// must then be closed by the caller.
int openDatabase(const std::string& path, bool readOnly, sqlite3** db);
// Reads the database's schema, which takes and releases a read lock: this
// is where a hot journal, a lock or a damaged file shows. Returns the
// SQLite result code.
int probeDatabase(sqlite3* db);
// Answers the SQLCA for an SQLite failure rc on db (which may be null):
// the code that fits the failure, with the database name and SQLite's own
// text as tokens and the extended result code as the first diagnostic word.
// Returns the code.
int32_t answerSqliteFailure(SQLCA* ca, const char* function, sqlite3* db,
                            int rc, const std::string& databaseName);

#endif  // VORNKAPE_DB_SQLITE_EMBEDDED_ENGINE_H_
