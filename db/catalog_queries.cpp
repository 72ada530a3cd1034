#include "db/catalog_queries.h"

#include <cstring>

#include "db/package.h"
#include "base/console.h"
#include "trace/deadlock_model.h"

SQLCA queryCa;

const BindOptions bindOptions = {1, 1, 1, '0'};

int16_t bindDone = 0;

namespace {

constexpr int16_t kSectionTableName = 1;
constexpr int16_t kSectionStatementText = 2;
constexpr int16_t kSectionIsolation = 3;
constexpr int16_t kSectionCurrentTime = 4;

constexpr int16_t kNoInputDescriptor = 0;
constexpr int16_t kSystemBootFileId = 1;
constexpr const char* kBindMessageFile = "NUL:";
constexpr const char* kCatalogCreator = "SYSKEL";
constexpr size_t kCatalogCreatorLength = 6;

// Host-variable sizes: 8 characters and a terminator for names, the
// longest statement text, a 26-character timestamp.
constexpr int16_t kNameVariableSize = 9;
constexpr int16_t kTableNameSize = 19;
constexpr int16_t kStatementTextSize = 3900;
constexpr int16_t kTimestampSize = 27;
constexpr int16_t kSmallIntSize = 2;
constexpr int16_t kOneCharacter = 1;

// Statement text lines: their indent and where a long line breaks.
constexpr const char* kStatementIndent = "           ";
constexpr int kStatementLineLength = 68;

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

// Runs the section until checkSqlResult settles it; returns the lookup
// result. The input variables keep their values across the attempts.
int16_t runSection(const SectionCall& call, int16_t fileId) {
  int16_t result;
  do {
    StmtRtStart(&programId, nullptr, &queryCa);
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
  } while (result == kLookupRunAgain);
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
  char path[kPathBufferSize];
  int16_t result = buildBindFilePath(path, kBindFileName);
  if (result == 0) {
    result = DbBind(path, scanState.databaseName, kBindMessageFile,
                    &bindOptions, &queryCa);
    // Another process that holds the database locked keeps the bind from
    // storing the package. As for a statement that meets the lock, the
    // lookup runs again, and with it the bind, until the lock is gone.
    if (queryCa.sqlcode == kSqlLockTimeout && !bindDone) {
      return kLookupRunAgain;
    }
  }
  if (result != 0 || queryCa.sqlcode != kSqlOk || bindDone) {
    consolePrint(" Unable to bind VORNBIND.BND to database\n");
    return kLookupBindFailed;
  }
  bindDone = 1;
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

// Writes the statement text as lines, cutting it in place.
void printStatementLines(FILE* stream, char* text) {
  char* p = text;
  for (;;) {
    while (*p == ' ') ++p;
    if (*p == '\0') return;
    char* start = p;
    char* lastBlank = nullptr;
    char previous = '\0';
    int taken = 0;
    bool lastLine = false;
    char* end;
    for (;;) {
      if (*p == '\0') {
        end = p;
        lastLine = true;
        break;
      }
      if (*p == ' ') {
        if (previous == ' ') {
          end = p;  // the first blank of the run stays on the line
          break;
        }
        lastBlank = p;
      }
      if (taken >= kStatementLineLength && lastBlank != nullptr) {
        end = lastBlank;
        break;
      }
      previous = *p;
      ++taken;
      ++p;
    }
    *end = '\0';
    std::fprintf(stream, "%s", kStatementIndent);
    std::fprintf(stream, "%s\n", start);
    if (lastLine) return;
    p = end + 1;
  }
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

int16_t checkSqlResult(int16_t fileId) {
  int16_t code = static_cast<int16_t>(queryCa.sqlcode);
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

void printTableName(FILE* stream, const LockEntry* lock,
                    int16_t* catalogIndex) {
  int16_t fileId = static_cast<int16_t>(lock->lockName.fileId);
  if (fileId == kSystemBootFileId) {
    std::fprintf(stream, "SYSKEL.SYSBOOT");
  } else {
    int16_t fileIdVariable = fileId;
    char creator[kNameVariableSize] = {};
    char tableName[kTableNameSize] = {};
    const HostVariable inputs[] = {
        {kSqlTypeSmallInt, kSmallIntSize, &fileIdVariable}};
    const HostVariable outputs[] = {
        {kSqlTypeString, kNameVariableSize, creator},
        {kSqlTypeString, kTableNameSize, tableName}};
    if (runSection({kSectionTableName, inputs, 1, 1, outputs, 2, 2}, fileId) ==
        0) {
      terminate(creator);
      terminate(tableName);
      size_t length = std::strlen(creator);
      while (length > 0 && creator[length - 1] == ' ') creator[--length] = '\0';
      std::fprintf(stream, "%s.%s", creator, tableName);
      *catalogIndex = catalogTableIndex(creator, tableName);
    }
  }
  std::fprintf(stream, "\n");
}

void printStatementText(FILE* stream, const char* planCreator,
                        const char* planName, int16_t section) {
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
  if (runSection({kSectionStatementText, inputs, 3, 3, outputs, 1, 4}, 0) !=
      0) {
    return;
  }
  terminate(text);
  printStatementLines(stream, text);
}

void printIsolation(FILE* stream, const char* planCreator,
                    const char* planName) {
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
  if (runSection({kSectionIsolation, inputs, 2, 5, outputs, 2, 6}, 0) == 0) {
    std::fprintf(stream, "Isolation=%c", isolation);
  }
}

void getDatabaseTime(char* text) {
  text[0] = '\0';
  char timestamp[kTimestampSize] = {};
  const HostVariable outputs[] = {{kSqlTypeString, kTimestampSize, timestamp}};
  if (runSection({kSectionCurrentTime, nullptr, 0, 0, outputs, 1, 7}, 0) != 0) {
    return;
  }
  terminate(timestamp);
  formatDatabaseTime(timestamp, text);
}

void formatDatabaseTime(const char* timestamp, char* text) {
  // Columns of the timestamp beyond its end read as zero bytes.
  char t[kTimestampSize] = {};
  std::memcpy(t, timestamp, strnlen(timestamp, kTimestampSize - 1));
  const char* month = "???";
  if (isDigit(t[5]) && isDigit(t[6])) {
    int number = (t[5] - '0') * 10 + (t[6] - '0');
    if (number >= 1 && number <= 12) month = monthNames[number - 1];
  }
  const char layout[kTimeTextSize] = {
      month[0], month[1], month[2], ' ',  t[8],  t[9],  ' ',   t[11], t[12],
      ':',      t[14],    t[15],    ':',  t[17], t[18], t[19], t[20], t[21],
      t[22],    ' ',      t[0],     t[1], t[2],  t[3],  '\0'};
  std::memcpy(text, layout, kTimeTextSize);
}
