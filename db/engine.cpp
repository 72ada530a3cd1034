/*
 * Forwards the Db and StmtRt calls to the Engine chosen at that moment, and does the path,
 * upper-case and bell helpers without one. The choice is made again at each call, so a statement's
 * start, variables, call and stop reach the same object only while the choice stays put between
 * them. Handles for row-data requests live in the scan's state and mean something only to the scan
 * that issued them.
 */
#include "db/engine.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "base/console.h"
#include "base/text.h"
#include "db/db_scan.h"

namespace {

Engine* engineInUse = nullptr;

}  // namespace

// The scan's own engine comes first, then useEngine's, then the embedded one.
Engine& currentEngine() {
  if (currentDbScan != nullptr && currentDbScan->engine != nullptr) {
    return *currentDbScan->engine;
  }
  return engineInUse != nullptr ? *engineInUse : embeddedEngine();
}

void useEngine(Engine* engine) { engineInUse = engine; }

// Looks at engineInUse alone, so an engine set by useScanEngine does not change the answer.
bool embeddedEngineInUse() { return engineInUse == nullptr; }

void useScanEngine(Engine* engine) { dbScan().engine = engine; }

// Every row lock line asks for the handle of its lock entry, so the lookup
// is by hash.
uint32_t engineHandle(void* address) {
  DbScan& scan = dbScan();
  // A handle is the table position plus one, which keeps 0 free to mean none: the first address
  // gets 1, the second 2, and the first asked again still 1. The table grows only for a new
  // address, so map and table stay in step.
  auto [entry, added] = scan.handleOf.try_emplace(
      address, static_cast<uint32_t>(scan.handleTable.size() + 1));
  if (added) scan.handleTable.push_back(address);
  return entry->second;
}

void* resolveEngineHandle(uint32_t handle) {
  const std::vector<void*>& table = dbScan().handleTable;
  if (handle == 0 || handle > table.size()) return nullptr;
  return table[handle - 1];
}

void DbStartUsing(const char* databaseName, const char* password, char useMode,
                  SQLCA* ca) {
  currentEngine().startUsing(databaseName, password, useMode, ca);
}

int16_t DbStartManager() { return currentEngine().startManager(); }

void DbRestart(const char* databaseName, const char* password, SQLCA* ca) {
  currentEngine().restart(databaseName, password, ca);
}

void DbStopUsing(SQLCA* ca) { currentEngine().stopUsing(ca); }

int16_t DbGetErrorMessage(char* buffer, int16_t bufferSize, int16_t lineWidth,
                          const char* messageFile, SQLCA* ca) {
  return currentEngine().getErrorMessage(buffer, bufferSize, lineWidth,
                                         messageFile, ca);
}

int16_t DbBind(const char* bindFile, const char* databaseName,
               const char* messageFile, const BindOptions* options, SQLCA* ca) {
  return currentEngine().bind(bindFile, databaseName, messageFile, options, ca);
}

void StmtRtStart(const ProgramId* programId, void* reserved, SQLCA* ca) {
  currentEngine().stmtStart(programId, reserved, ca);
}

void StmtRtAllocDescriptor(int16_t descriptorId, int16_t count,
                           int16_t allocation, void* reserved) {
  currentEngine().stmtAllocDescriptor(descriptorId, count, allocation,
                                      reserved);
}

void StmtRtSetVariable(int16_t descriptorId, int16_t index, int16_t sqlType,
                       int16_t length, void* address, void* indicator,
                       void* reserved) {
  currentEngine().stmtSetVariable(descriptorId, index, sqlType, length, address,
                                  indicator, reserved);
}

void StmtRtCall(int16_t callType, int16_t section, int16_t inputDescriptor,
                int16_t outputDescriptor, void* reserved) {
  currentEngine().stmtCall(callType, section, inputDescriptor, outputDescriptor,
                           reserved);
}

void StmtRtStop(void* reserved) { currentEngine().stmtStop(reserved); }

int16_t DbReadRowData(RowDataRequest* request) {
  return currentEngine().readRowData(request);
}

int16_t DbBeginReads(SQLCA* ca, uint64_t* dataVersion) {
  return currentEngine().beginReads(ca, dataVersion);
}

void DbEndReads() { currentEngine().endReads(); }

bool DbWritersWaiting() { return currentEngine().writersWaiting(); }

int16_t DbGetInstallPath(char* buffer) {
  return currentEngine().getInstallPath(buffer);
}

// For "/a/b/" the length shrinks to "/a/b", "/a/" and then "/a"; stopping at 1 keeps the root, so
// "/a" gives "/". The file name field is not written, and on -1 the record is unchanged.
int16_t DbGetParentPath(const char* path, PathRecord* record) {
  size_t length = std::strlen(path);
  while (length > 1 && path[length - 1] == '/') --length;  // "dir/" is "dir"
  while (length > 0 && path[length - 1] != '/') --length;
  while (length > 1 && path[length - 1] == '/') --length;
  if (length == 0) return -1;  // no directory above a bare name
  // Equality is refused too, since the terminator needs a byte.
  if (length >= sizeof record->directory) return -1;
  std::memcpy(record->directory, path, length);
  record->directory[length] = '\0';
  return 0;
}

int16_t DbConcatPath(const PathRecord* record, char* output) {
  // An empty directory gets no separator, so a bare name stays relative; testing it first also
  // keeps strlen - 1 from wrapping.
  const char* separator =
      record->directory[0] != '\0' &&
              record->directory[std::strlen(record->directory) - 1] != '/'
          ? "/"
          : "";
  int written = std::snprintf(output, kPathBufferSize, "%s%s%s",
                              record->directory, separator, record->fileName);
  // snprintf returns the length the whole text needs, so kPathBufferSize or more means the path
  // was cut.
  return (written < 0 || written >= kPathBufferSize) ? -1 : 0;
}

void DbUpperCase(int16_t length, int16_t /*reserved*/, char* buffer) {
  // A negative length would become a huge size_t in the cast.
  if (length > 0) upperCaseAscii(buffer, static_cast<size_t>(length));
}

void DbBeep(int16_t /*frequency*/, int16_t /*duration*/) {
  if (consoleOut == stdout && isatty(STDOUT_FILENO)) {
    std::fputc('\a', consoleOut);
    std::fflush(consoleOut);
  }
}
