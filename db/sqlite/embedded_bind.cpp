// Binding the package: the bind file is read and checked whole, every
// section's statement is prepared against the database, and the package
// (plan, token, sections) is stored in the catalog in one transaction, so
// that a failing bind stores nothing.
#include <sqlite3.h>

#include <string>

#include "db/sqlite/bind_file.h"
#include "db/sqlite/embedded_engine.h"
#include "db/sqlite/embedded_sqlca.h"
#include "db/sqlite/engine_file.h"

namespace {

// Isolation and validity recorded for the bound package.
constexpr char kPackageIsolation[] = "T";
constexpr char kPackageValid[] = "Y";
constexpr int kNoSection = -1;

constexpr char kStorePlanSql[] =
    "INSERT OR REPLACE INTO SYSKEL_PLANS (creator, name, isolation, valid, "
    "token) VALUES (?1, ?2, ?3, ?4, ?5)";
constexpr char kDropSectionsSql[] =
    "DELETE FROM SYSKEL_STATEMENTS WHERE plan_creator = ?1 AND plan_name = ?2";
constexpr char kStoreSectionSql[] =
    "INSERT INTO SYSKEL_STATEMENTS (plan_creator, plan_name, section, text) "
    "VALUES (?1, ?2, ?4, ?3)";

// One bind on its own read-write connection.
class Binder {
 public:
  Binder(const BindPackage& package, const std::string& bindFile,
         const std::string& databaseName, SQLCA* ca)
      : package_(package), bindFile_(bindFile), name_(databaseName), ca_(ca) {}
  ~Binder() {
    if (inTransaction_)
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
  }

  // Returns the SQLCODE; the SQLCA is answered.
  int32_t run(const std::string& path) {
    int rc = openDatabase(path, false, &db_);
    if (rc == SQLITE_OK) {
      rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    }
    if (rc != SQLITE_OK) return failure(rc);
    inTransaction_ = true;
    for (const PackageSection& section : package_.sections) {
      int32_t code = checkSection(section);
      if (code != kSqlOk) return code;
    }
    int32_t code = store();
    if (code != kSqlOk) return code;
    rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return failure(rc);
    inTransaction_ = false;
    answerCa(ca_, kSqlOk, kFnBind);
    return kSqlOk;
  }

 private:
  int32_t failure(int rc) {
    return answerSqliteFailure(ca_, kFnBind, db_, rc, name_);
  }

  // Prepares the section's statement against the database and checks that
  // its parameters and result columns are the section's host variables.
  int32_t checkSection(const PackageSection& section) {
    sqlite3_stmt* statement = nullptr;
    int rc =
        sqlite3_prepare_v2(db_, section.sql.c_str(), -1, &statement, nullptr);
    if (rc != SQLITE_OK) {
      sqlite3_finalize(statement);
      return failure(rc);
    }
    bool fits = statement != nullptr &&
                sqlite3_bind_parameter_count(statement) ==
                    static_cast<int>(section.inputs.size()) &&
                sqlite3_column_count(statement) ==
                    static_cast<int>(section.outputs.size()) &&
                sqlite3_stmt_readonly(statement) != 0;
    sqlite3_finalize(statement);
    if (fits) return kSqlOk;
    answerCa(ca_, kSqlBindFileInvalid, kFnBind,
             {bindFile_, "section " + std::to_string(section.number) +
                             " does not fit its host variables"});
    return kSqlBindFileInvalid;
  }

  // Runs sql with the texts as its first parameters and, when given, the
  // section number as the one after them.
  int execute(const char* sql, std::initializer_list<std::string> texts,
              int section = kNoSection) {
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr);
    int index = 1;
    for (const std::string& text : texts) {
      if (rc == SQLITE_OK) {
        rc = sqlite3_bind_text(statement, index++, text.c_str(), -1,
                               SQLITE_TRANSIENT);
      }
    }
    if (rc == SQLITE_OK && section != kNoSection) {
      rc = sqlite3_bind_int(statement, index, section);
    }
    if (rc == SQLITE_OK) rc = sqlite3_step(statement);
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
    sqlite3_finalize(statement);
    return rc;
  }

  int32_t store() {
    const std::string& creator = package_.creator;
    const std::string& name = package_.name;
    int rc = execute(kStorePlanSql, {creator, name, kPackageIsolation,
                                     kPackageValid, package_.token});
    if (rc == SQLITE_OK) rc = execute(kDropSectionsSql, {creator, name});
    for (const PackageSection& section : package_.sections) {
      if (rc != SQLITE_OK) break;
      rc = execute(kStoreSectionSql, {creator, name, section.sql},
                   section.number);
    }
    return rc == SQLITE_OK ? kSqlOk : failure(rc);
  }

  const BindPackage& package_;
  std::string bindFile_;
  std::string name_;
  SQLCA* ca_;
  sqlite3* db_ = nullptr;
  bool inTransaction_ = false;
};

}  // namespace

int16_t EmbeddedEngine::bind(const char* bindFile, const char* databaseName,
                             const char* /*messageFile*/,
                             const BindOptions* options, SQLCA* ca) {
  if (options != nullptr &&
      (options->used < 0 || options->used > options->allocated)) {
    answerCa(ca, kSqlInvalidCall, kFnBind, {"bind options"});
    return -1;
  }
  std::string text;
  BindPackage package;
  std::string error;
  std::string fileName = bindFile != nullptr ? bindFile : "";
  BoundedRead read = bindFile != nullptr
                         ? readBoundedFile(bindFile, kMaxEngineFileBytes, &text)
                         : BoundedRead::kUnreadable;
  if (read != BoundedRead::kRead) {
    answerCa(ca, kSqlBindFileInvalid, kFnBind,
             {fileName, boundedReadProblem(read, kMaxEngineFileBytes)});
    if (read == BoundedRead::kNotRegular) {
      ca->sqlerrd[1] = kBindFileNotRegular;
    } else if (read == BoundedRead::kTooLarge) {
      ca->sqlerrd[1] = kBindFileTooLarge;
    }
    return -1;
  }
  if (!readBindFile(text, &package, &error)) {
    answerCa(ca, kSqlBindFileInvalid, kFnBind, {fileName, error});
    return -1;
  }
  std::string path;
  if (!resolveDatabase(databaseName, kFnBind, ca, &path)) return -1;
  int32_t code = Binder(package, fileName, databaseName, ca).run(path);
  if (code != kSqlOk) return -1;
  // The connection in use reads the new package at its next statement.
  forgetPackage();
  return 0;
}
