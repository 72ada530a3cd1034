#include "db/catalog_queries.h"

#include <cstring>

#include "base/console.h"
#include "base/progress.h"
#include "db/db_scan.h"
#include "db/lookup_batch.h"
#include "db/lookup_cache.h"
#include "db/missing_catalog.h"
#include "db/package.h"
#include "trace/deadlock_model.h"
#include "trace/run_config.h"
#include "trace/scan_state.h"

const BindOptions bindOptions = {1, 1, 1, '0'};

namespace {

constexpr int16_t kSectionTableName = 1;
constexpr int16_t kSectionStatementText = 2;
constexpr int16_t kSectionIsolation = 3;
constexpr int16_t kSectionCurrentTime = 4;
constexpr int kSections = kSectionCurrentTime + 1;

constexpr int16_t kNoInputDescriptor = 0;
constexpr const char* kBindMessageFile = "NUL:";
constexpr const char* kCatalogCreator = "SYSKEL";
constexpr const char* kSystemBootTable = "SYSBOOT";
constexpr size_t kCatalogCreatorLength = 6;

// Host-variable sizes: 8 characters and a terminator for names, the
// longest statement text, a 26-character timestamp.
constexpr int16_t kNameVariableSize = 9;
constexpr int16_t kTableNameSize = 19;
constexpr int16_t kStatementTextSize = 3900;
constexpr int16_t kTimestampSize = 27;
constexpr int16_t kSmallIntSize = 2;
constexpr int16_t kOneCharacter = 1;

// The variables of one section and the allocation numbers of their
// descriptors; a section without input has inputCount 0.
struct SectionCall {
  int16_t section;
  const HostVariable* inputs;
  int16_t inputCount;
  int16_t inputAllocation;
  const HostVariable* outputs;
  int16_t outputCount;
  int16_t outputAllocation;
};

void describe(int16_t descriptor, const HostVariable* variables, int16_t count,
              int16_t allocation) {
  StmtRtAllocDescriptor(descriptor, count, allocation, nullptr);
  for (int16_t i = 0; i < count; ++i) {
    StmtRtSetVariable(descriptor, i, variables[i].sqlType, variables[i].length,
                      variables[i].address, nullptr, nullptr);
  }
}

// Without a database the engine fails every statement of a section alike,
// whatever it is asked and however often, and a run without one has
// thousands of lookups: the section's first failure is kept, with the
// SQLCA it left, and given to each later lookup of the section instead of
// asking again (dbScan().keptFailures, one a section). Only a failure: an
// answer (a row, no row) is never given from here.
static_assert(kSections == kLookupSections, "one kept failure a section");

bool failedAlike(int16_t result) { return result != 0 && result != kSqlNoRow; }

// In a run without a database, the failure the section gave first, with
// queryCa set as it left it; 0 when the section is to be asked.
int16_t failureKept(int16_t section) {
  if (traceScan().config.noDatabase == 0) return 0;
  const KeptFailure& kept = dbScan().keptFailures[section];
  if (kept.result != 0) dbScan().queryCa = kept.ca;
  return kept.result;
}

// Runs the section until checkSqlResult settles it; returns the lookup
// result, and in a run without a database keeps it when it is a failure.
// The input variables keep their values across the attempts.
int16_t runSection(const SectionCall& call, int16_t fileId) {
  int16_t result;
  do {
    openLookupBatch();  // again after a bind, which ends the batch's reads
    StmtRtStart(&programId, nullptr, &dbScan().queryCa);
    if (call.inputCount > 0) {
      describe(kInputDescriptor, call.inputs, call.inputCount,
               call.inputAllocation);
    }
    describe(kOutputDescriptor, call.outputs, call.outputCount,
             call.outputAllocation);
    StmtRtCall(kCallTypeExecute, call.section,
               call.inputCount > 0 ? kInputDescriptor : kNoInputDescriptor,
               kOutputDescriptor, nullptr);
    StmtRtStop(nullptr);
    result = checkSqlResult(fileId);
    if (dbScan().queryCa.sqlcode == kSqlLockTimeout) {
      noteLockWait(traceScan().config.databaseName);
    }
  } while (result == kLookupRunAgain);
  noteLockWaitOver();
  if (traceScan().config.noDatabase != 0 && failedAlike(result)) {
    dbScan().keptFailures[call.section] = {result, dbScan().queryCa};
  }
  return result;
}

// Copies at most 8 characters of name into a name variable.
void setNameVariable(char (&variable)[kNameVariableSize], const char* name) {
  size_t length = strnlen(name, kNameVariableSize - 1);
  std::memcpy(variable, name, length);
  variable[length] = '\0';
}

// The engine delivers terminated strings; the last byte is set anyway so
// that nothing reads past a variable.
template <size_t N>
void terminate(char (&variable)[N]) {
  variable[N - 1] = '\0';
}

int16_t bindPackage() {
  pauseLookupBatch();  // the bind writes: the batch's read lock would bar it
  char path[kPathBufferSize] = "";
  int16_t result = buildBindFilePath(path, kBindFileName);
  if (result == 0) {
    result = DbBind(path, traceScan().config.databaseName, kBindMessageFile,
                    &bindOptions, &dbScan().queryCa);
    // Another process that holds the database locked keeps the bind from
    // storing the package. As for a statement that meets the lock, the
    // lookup runs again, and with it the bind, until the lock is gone.
    if (dbScan().queryCa.sqlcode == kSqlLockTimeout && !dbScan().bindDone) {
      return kLookupRunAgain;
    }
  }
  if (result != 0 || dbScan().queryCa.sqlcode != kSqlOk || dbScan().bindDone) {
    noteRefusedBindFile(dbScan().queryCa, path);
    consolePrint(" Unable to bind VORNBIND.BND to database\n");
    return kLookupBindFailed;
  }
  dbScan().bindDone = 1;
  return kLookupRunAgain;
}

int16_t catalogTableIndex(const char* creator, const char* tableName) {
  if (std::strncmp(creator, kCatalogCreator, kCatalogCreatorLength) != 0) {
    return -1;
  }
  for (int16_t i = 0; i < kCatalogTables; ++i) {
    if (std::strcmp(tableName, catalogTableNames[i]) == 0) return i;
  }
  return -1;
}

}  // namespace

int16_t checkSqlResult(int16_t fileId) {
  int16_t code = static_cast<int16_t>(dbScan().queryCa.sqlcode);
  switch (code) {
    case kSqlOk:
      return 0;
    case kSqlLockTimeout:
      return kLookupRunAgain;
    case kSqlNoRow:
      if (fileId != 0) consolePrint("  File id %d not found\n", fileId);
      return kSqlNoRow;
    case kSqlPackageNotFound:
    case kSqlTokenMismatch:
      return bindPackage();
    case kSqlObjectUndefined:
      noteMissingCatalog(dbScan().queryCa);
      return code;
    default:
      return code;
  }
}

int16_t buildBindFilePath(char* output, const char* fileName) {
  char installPath[kPathBufferSize];
  int16_t result = DbGetInstallPath(installPath);
  if (result != 0) return result;
  installPath[kPathBufferSize - 1] = '\0';
  PathRecord record;
  result = DbGetParentPath(installPath, &record);
  if (result != 0) return result;
  int written =
      std::snprintf(record.fileName, sizeof record.fileName, "%s", fileName);
  if (written < 0 || static_cast<size_t>(written) >= sizeof record.fileName) {
    return -1;  // a file name that does not fit is never cut
  }
  return DbConcatPath(&record, output);
}

TableNameReply lookupTableName(uint16_t fileId) {
  TableNameReply reply;
  auto signedId = static_cast<int16_t>(fileId);
  if (signedId == kSystemBootFileId) {
    reply.asked = false;
    reply.creator = kCatalogCreator;
    reply.name = kSystemBootTable;
    return reply;
  }
  reply.result = failureKept(kSectionTableName);
  if (reply.result != 0) return reply;
  if (openLookupBatch() && findCachedTableName(fileId, &reply)) {
    // Told as checkSqlResult tells the answer when it is asked.
    if (reply.result == kSqlNoRow && signedId != 0) {
      consolePrint("  File id %d not found\n", signedId);
    }
    return reply;
  }
  int16_t fileIdVariable = signedId;
  char creator[kNameVariableSize] = {};
  char tableName[kTableNameSize] = {};
  const HostVariable inputs[] = {
      {kSqlTypeSmallInt, kSmallIntSize, &fileIdVariable}};
  const HostVariable outputs[] = {{kSqlTypeString, kNameVariableSize, creator},
                                  {kSqlTypeString, kTableNameSize, tableName}};
  reply.result =
      runSection({kSectionTableName, inputs, 1, 1, outputs, 2, 2}, signedId);
  if (reply.result == 0) {
    terminate(creator);
    terminate(tableName);
    size_t length = std::strlen(creator);
    while (length > 0 && creator[length - 1] == ' ') creator[--length] = '\0';
    reply.creator = creator;
    reply.name = tableName;
    reply.catalogIndex = catalogTableIndex(creator, tableName);
  }
  if (openLookupBatch()) keepTableName(fileId, reply);
  return reply;
}

StatementTextReply lookupStatementText(const char* planCreator,
                                       const char* planName, int16_t section) {
  StatementTextReply reply;
  reply.result = failureKept(kSectionStatementText);
  if (reply.result != 0) return reply;
  if (openLookupBatch() &&
      findCachedStatementText(planCreator, planName, section, &reply)) {
    return reply;
  }
  char nameVariable[kNameVariableSize];
  char creatorVariable[kNameVariableSize];
  int16_t sectionVariable = section;
  char text[kStatementTextSize] = {};
  setNameVariable(nameVariable, planName);
  setNameVariable(creatorVariable, planCreator);
  const HostVariable inputs[] = {
      {kSqlTypeString, kNameVariableSize, nameVariable},
      {kSqlTypeString, kNameVariableSize, creatorVariable},
      {kSqlTypeSmallInt, kSmallIntSize, &sectionVariable}};
  const HostVariable outputs[] = {{kSqlTypeString, kStatementTextSize, text}};
  reply.result =
      runSection({kSectionStatementText, inputs, 3, 3, outputs, 1, 4}, 0);
  if (reply.result == 0) {
    terminate(text);
    reply.text = text;
  }
  if (openLookupBatch()) {
    keepStatementText(planCreator, planName, section, reply);
  }
  return reply;
}

IsolationReply lookupIsolation(const char* planCreator, const char* planName) {
  IsolationReply reply;
  reply.result = failureKept(kSectionIsolation);
  if (reply.result != 0) return reply;
  if (openLookupBatch() && findCachedIsolation(planCreator, planName, &reply)) {
    return reply;
  }
  char nameVariable[kNameVariableSize];
  char creatorVariable[kNameVariableSize];
  char isolation = ' ';
  char secondValue = ' ';
  setNameVariable(nameVariable, planName);
  setNameVariable(creatorVariable, planCreator);
  const HostVariable inputs[] = {
      {kSqlTypeString, kNameVariableSize, nameVariable},
      {kSqlTypeString, kNameVariableSize, creatorVariable}};
  const HostVariable outputs[] = {
      {kSqlTypeFixedChar, kOneCharacter, &isolation},
      {kSqlTypeFixedChar, kOneCharacter, &secondValue}};
  reply.result =
      runSection({kSectionIsolation, inputs, 2, 5, outputs, 2, 6}, 0);
  if (reply.result == 0) reply.isolation = isolation;
  if (openLookupBatch()) keepIsolation(planCreator, planName, reply);
  return reply;
}

DatabaseTimeReply lookupDatabaseTime() {
  DatabaseTimeReply reply;
  reply.result = failureKept(kSectionCurrentTime);
  if (reply.result != 0) return reply;
  char timestamp[kTimestampSize] = {};
  const HostVariable outputs[] = {{kSqlTypeString, kTimestampSize, timestamp}};
  reply.result =
      runSection({kSectionCurrentTime, nullptr, 0, 0, outputs, 1, 7}, 0);
  if (reply.result == 0) {
    terminate(timestamp);
    reply.timestamp = timestamp;
  }
  return reply;
}
