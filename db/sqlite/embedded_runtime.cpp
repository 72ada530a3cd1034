// The static-SQL run time: a statement is started with the program id,
// given its host variables through the two descriptors, and run by section
// number. The package is looked up in the catalog once per connection and
// each section prepared once, so that a lookup costs one step of a prepared
// statement.
#include <sqlite3.h>

#include <cstring>

#include "db/sqlite/embedded_engine.h"
#include "db/sqlite/embedded_sqlca.h"

namespace {

constexpr char kPackageQuerySql[] =
    "SELECT token FROM SYSKEL_PLANS WHERE creator = ?1 AND name = ?2";
constexpr char kSectionQuerySql[] =
    "SELECT text FROM SYSKEL_STATEMENTS "
    "WHERE plan_creator = ?1 AND plan_name = ?2 AND section = ?3";

// A field of the program id without its trailing blanks.
std::string fieldText(const char* field, size_t size) {
  std::string text(field, strnlen(field, size));
  size_t end = text.find_last_not_of(' ');
  return end == std::string::npos ? "" : text.substr(0, end + 1);
}

// The text of a column into *text ("" for NULL). False when the value is
// not NULL and SQLite could not give its text (it ran out of memory making
// it): the caller must fail the request rather than deliver "".
bool columnText(sqlite3_stmt* statement, int column, std::string* text) {
  const unsigned char* bytes = sqlite3_column_text(statement, column);
  if (bytes == nullptr) {
    text->clear();
    return sqlite3_column_type(statement, column) == SQLITE_NULL;
  }
  int length = sqlite3_column_bytes(statement, column);
  text->assign(reinterpret_cast<const char*>(bytes),
               static_cast<size_t>(length));
  return true;
}

// Answers the SQLCA for a value SQLite could not give for want of memory.
int32_t answerNoMemory(SQLCA* ca, const std::string& databaseName) {
  return answerSqliteFailure(ca, kFnStatement, nullptr, SQLITE_NOMEM,
                             databaseName);
}

// Index of a descriptor id in the descriptor table, or -1.
int descriptorSlot(int16_t descriptorId) {
  if (descriptorId == kInputDescriptor) return 0;
  if (descriptorId == kOutputDescriptor) return 1;
  return -1;
}

void markTruncated(SQLCA* ca) {
  ca->sqlwarn[0] = 'W';
  ca->sqlwarn[1] = 'W';
}

}  // namespace

void EmbeddedEngine::stmtStart(const ProgramId* programId, void* /*reserved*/,
                               SQLCA* ca) {
  statementCa_ = ca;
  programGiven_ = programId != nullptr;
  if (programGiven_) program_ = *programId;
  callValid_ = true;
  descriptors_[0].clear();
  descriptors_[1].clear();
}

void EmbeddedEngine::stmtAllocDescriptor(int16_t descriptorId, int16_t count,
                                         int16_t /*allocation*/,
                                         void* /*reserved*/) {
  int slot = descriptorSlot(descriptorId);
  if (slot < 0 || count < 0) {
    callValid_ = false;
    return;
  }
  descriptors_[slot].assign(static_cast<size_t>(count), HostVariable{});
}

void EmbeddedEngine::stmtSetVariable(int16_t descriptorId, int16_t index,
                                     int16_t sqlType, int16_t length,
                                     void* address, void* /*indicator*/,
                                     void* /*reserved*/) {
  int slot = descriptorSlot(descriptorId);
  if (slot < 0 || index < 0 ||
      static_cast<size_t>(index) >= descriptors_[slot].size()) {
    callValid_ = false;
    return;
  }
  descriptors_[slot][static_cast<size_t>(index)] = {sqlType, length, address};
}

void EmbeddedEngine::stmtStop(void* /*reserved*/) {
  statementCa_ = nullptr;
  descriptors_[0].clear();
  descriptors_[1].clear();
}

void EmbeddedEngine::stmtCall(int16_t callType, int16_t section,
                              int16_t inputDescriptor, int16_t outputDescriptor,
                              void* /*reserved*/) {
  SQLCA* ca = statementCa_;
  if (ca == nullptr) return;  // no statement started: nowhere to answer
  if (callType != kCallTypeExecute || !programGiven_ || !callValid_ ||
      (inputDescriptor != 0 && inputDescriptor != kInputDescriptor) ||
      outputDescriptor != kOutputDescriptor) {
    answerCa(ca, kSqlInvalidCall, kFnStatement, {"statement call"});
    return;
  }
  if (db_ == nullptr) {
    answerCa(ca, kSqlNoDatabase, kFnStatement);
    return;
  }
  if (checkPackage(ca) != kSqlOk) return;
  sqlite3_stmt* statement = sectionStatement(section, ca);
  if (statement == nullptr) return;
  runSection(statement, inputDescriptor, outputDescriptor, ca);
}

int32_t EmbeddedEngine::checkPackage(SQLCA* ca) {
  std::string creator = fieldText(program_.creator, sizeof program_.creator);
  std::string name = fieldText(program_.package, sizeof program_.package);
  std::string key = creator + "." + name;
  if (!packageFound_ || key != packageKey_) {
    forgetPackage();
    sqlite3_stmt* query =
        cachedStatement(&packageQuery_, kPackageQuerySql, kFnStatement, ca);
    if (query == nullptr) return ca->sqlcode;
    sqlite3_bind_text(query, 1, creator.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(query, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    int rc = sqlite3_step(query);
    std::string token;
    bool tokenRead = rc != SQLITE_ROW || columnText(query, 0, &token);
    sqlite3_reset(query);
    sqlite3_clear_bindings(query);
    if (rc == SQLITE_DONE) {
      answerCa(ca, kSqlPackageNotFound, kFnStatement, {key});
      return kSqlPackageNotFound;
    }
    if (rc != SQLITE_ROW) {
      return answerSqliteFailure(ca, kFnStatement, db_, rc, databaseName_);
    }
    if (!tokenRead) return answerNoMemory(ca, databaseName_);
    packageFound_ = true;
    packageKey_ = key;
    packageToken_ = token;
  }
  std::string token(program_.token, sizeof program_.token);
  if (token != packageToken_) {
    answerCa(ca, kSqlTokenMismatch, kFnStatement,
             {packageKey_, token, packageToken_});
    return kSqlTokenMismatch;
  }
  return kSqlOk;
}

sqlite3_stmt* EmbeddedEngine::sectionStatement(int16_t section, SQLCA* ca) {
  auto found = sections_.find(section);
  if (found != sections_.end()) return found->second;
  sqlite3_stmt* query =
      cachedStatement(&sectionQuery_, kSectionQuerySql, kFnStatement, ca);
  if (query == nullptr) return nullptr;
  std::string creator = fieldText(program_.creator, sizeof program_.creator);
  std::string name = fieldText(program_.package, sizeof program_.package);
  sqlite3_bind_text(query, 1, creator.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(query, 2, name.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int(query, 3, section);
  int rc = sqlite3_step(query);
  std::string sql;
  bool sqlRead = rc != SQLITE_ROW || columnText(query, 0, &sql);
  sqlite3_reset(query);
  sqlite3_clear_bindings(query);
  if (rc == SQLITE_DONE) {  // a package without the section: bind it again
    answerCa(ca, kSqlPackageNotFound, kFnStatement, {packageKey_});
    return nullptr;
  }
  if (rc != SQLITE_ROW) {
    answerSqliteFailure(ca, kFnStatement, db_, rc, databaseName_);
    return nullptr;
  }
  if (!sqlRead) {
    answerNoMemory(ca, databaseName_);
    return nullptr;
  }
  sqlite3_stmt* statement = nullptr;
  if (!cachedStatement(&statement, sql.c_str(), kFnStatement, ca)) {
    return nullptr;
  }
  sections_[section] = statement;
  return statement;
}

int32_t EmbeddedEngine::runSection(sqlite3_stmt* statement,
                                   int16_t inputDescriptor,
                                   int16_t /*outputDescriptor*/, SQLCA* ca) {
  static const std::vector<HostVariable> kNoInputs;
  const std::vector<HostVariable>& inputs =
      inputDescriptor == 0 ? kNoInputs : descriptors_[0];
  const std::vector<HostVariable>& outputs = descriptors_[1];
  if (sqlite3_bind_parameter_count(statement) !=
          static_cast<int>(inputs.size()) ||
      sqlite3_column_count(statement) != static_cast<int>(outputs.size())) {
    answerCa(ca, kSqlInvalidCall, kFnStatement, {"host variable count"});
    return kSqlInvalidCall;
  }
  int32_t code = bindInputs(statement, inputs, ca);
  if (code == kSqlOk) {
    int rc = sqlite3_step(statement);
    if (rc == SQLITE_ROW) {
      code = deliverRow(statement, outputs, ca);
    } else if (rc == SQLITE_DONE) {
      answerCa(ca, kSqlNoRow, kFnStatement);
      code = kSqlNoRow;
    } else {
      code = answerSqliteFailure(ca, kFnStatement, db_, rc, databaseName_);
    }
  }
  // Resetting ends the statement's read transaction, so that writers of
  // other processes are not held up between lookups.
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  return code;
}

int32_t EmbeddedEngine::bindInputs(sqlite3_stmt* statement,
                                   const std::vector<HostVariable>& inputs,
                                   SQLCA* ca) {
  for (size_t i = 0; i < inputs.size(); ++i) {
    const HostVariable& in = inputs[i];
    int parameter = static_cast<int>(i) + 1;
    const char* text = static_cast<const char*>(in.address);
    int rc = SQLITE_MISUSE;
    if (in.address != nullptr && in.length > 0) {
      if (in.sqlType == kSqlTypeSmallInt && in.length == 2) {
        int16_t value = 0;
        std::memcpy(&value, in.address, sizeof value);
        rc = sqlite3_bind_int(statement, parameter, value);
      } else if (in.sqlType == kSqlTypeString) {
        size_t length = strnlen(text, static_cast<size_t>(in.length - 1));
        rc = sqlite3_bind_text(statement, parameter, text,
                               static_cast<int>(length), SQLITE_TRANSIENT);
      } else if (in.sqlType == kSqlTypeFixedChar) {
        rc = sqlite3_bind_text(statement, parameter, text, in.length,
                               SQLITE_TRANSIENT);
      }
    }
    if (rc != SQLITE_OK) {
      answerCa(ca, kSqlInvalidCall, kFnStatement,
               {"input host variable " + std::to_string(parameter)});
      return kSqlInvalidCall;
    }
  }
  return kSqlOk;
}

int32_t EmbeddedEngine::deliverRow(sqlite3_stmt* statement,
                                   const std::vector<HostVariable>& outputs,
                                   SQLCA* ca) {
  // Every value is checked before any variable is written, so that a
  // failing row leaves the variables as they were.
  for (size_t i = 0; i < outputs.size(); ++i) {
    const HostVariable& out = outputs[i];
    int column = static_cast<int>(i);
    std::string number = std::to_string(i + 1);
    bool known = out.sqlType == kSqlTypeString ||
                 out.sqlType == kSqlTypeFixedChar ||
                 (out.sqlType == kSqlTypeSmallInt && out.length == 2);
    if (out.address == nullptr || out.length <= 0 || !known) {
      answerCa(ca, kSqlInvalidCall, kFnStatement,
               {"output host variable " + number});
      return kSqlInvalidCall;
    }
    if (sqlite3_column_type(statement, column) == SQLITE_NULL) {
      answerCa(ca, kSqlNullValue, kFnStatement, {number});
      return kSqlNullValue;
    }
    if (out.sqlType == kSqlTypeSmallInt) {
      sqlite3_int64 value = sqlite3_column_int64(statement, column);
      if (value < INT16_MIN || value > INT16_MAX) {
        answerCa(ca, kSqlValueOutOfRange, kFnStatement, {number});
        return kSqlValueOutOfRange;
      }
    } else if (sqlite3_column_text(statement, column) == nullptr) {
      // Not NULL (checked above), so SQLite ran out of memory making the
      // text: the row fails rather than deliver an empty value. The text
      // made here is the one read below.
      return answerNoMemory(ca, databaseName_);
    }
  }
  answerCa(ca, kSqlOk, kFnStatement);
  for (size_t i = 0; i < outputs.size(); ++i) {
    const HostVariable& out = outputs[i];
    int column = static_cast<int>(i);
    char* target = static_cast<char*>(out.address);
    if (out.sqlType == kSqlTypeSmallInt) {
      int16_t value =
          static_cast<int16_t>(sqlite3_column_int(statement, column));
      std::memcpy(target, &value, sizeof value);
      continue;
    }
    std::string text;
    columnText(statement, column, &text);  // made in the check above
    size_t room = out.sqlType == kSqlTypeString
                      ? static_cast<size_t>(out.length) - 1
                      : static_cast<size_t>(out.length);
    if (text.size() > room) {
      text.resize(room);
      markTruncated(ca);
    }
    std::memcpy(target, text.data(), text.size());
    if (out.sqlType == kSqlTypeString) {
      target[text.size()] = '\0';
    } else {
      std::memset(target + text.size(), ' ', room - text.size());
    }
  }
  return kSqlOk;
}
