#include "report/deadlock_report.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "db/catalog_queries.h"
#include "db/row_key_data.h"
#include "report/statement_replay.h"
#include "report/time_text.h"

namespace {

constexpr int kTimeBufferSize = 32;
// 7 characters and a NUL for every named mode; a mode shown by its number
// may take one more.
constexpr int kModeTextSize = 9;
constexpr int kModeNameSize = 4;  // 3 characters and a NUL
constexpr uint32_t kLockCountMask = 0xFFFF;
constexpr uint8_t kRowLock = 'R';
constexpr uint8_t kTableLock = 'T';
// Shown as the victim's process when no transaction has its thread id.
constexpr int16_t kUnknownVictimPid = 0;

constexpr const char* kSeparatorLine =
    "                   ---- -------- --- ----- -------\n";

bool sameLockName(const LockName& a, const LockName& b) {
  return a.fileId == b.fileId && a.page == b.page && a.row == b.row &&
         a.lockType == b.lockType;
}

// The three-character name of mode, or the mode's number when it has none.
void modeName(uint8_t mode, char* name) {
  if (mode < kLockModeNames) {
    std::memcpy(name, lockModeNames[mode], kModeNameSize);
  } else {
    std::snprintf(name, kModeNameSize, "%3u", static_cast<unsigned>(mode));
  }
}

// "  X    " for a lock held in X, " IS->IX" for IS converting to IX: the
// held mode (without its first character before a mode beginning with
// 'S'), "->" and the letters of the mode converted to.
void buildModeText(const LockEntry* lock, char* text) {
  char held[kModeNameSize];
  modeName(lock->heldMode, held);
  if (lock->convertMode == 0) {
    std::snprintf(text, kModeTextSize, "%s    ", held);
    return;
  }
  char target[kModeNameSize];
  modeName(lock->convertMode, target);
  const char* from = target[0] == 'S' ? held + 1 : held;
  int length = std::snprintf(text, kModeTextSize, "%s->", from);
  for (const char* c = target; *c != '\0' && length < kModeTextSize - 1; ++c) {
    if (*c != ' ') text[length++] = *c;
  }
  text[length] = '\0';
}

// The 18-character left column: whether transaction i waits for or
// converts lock, or which other transaction (the first in the table) waits
// for it.
void buildWaitMarker(const LockEntry* lock, int16_t i, char* marker) {
  const ScanState& s = scanState;
  int16_t waiter = 0;
  for (int16_t t = 1; t <= s.transactionCount; ++t) {
    if (sameLockName(transactionTable[t].waitLock.lockName, lock->lockName)) {
      waiter = t;
      break;
    }
  }
  if (waiter == 0) {
    std::snprintf(marker, kWaitMarkerLength + 1, "%*s", kWaitMarkerLength, "");
  } else if (sameLockName(transactionTable[i].waitLock.lockName,
                          lock->lockName)) {
    std::snprintf(
        marker, kWaitMarkerLength + 1, "%s",
        lock->convertMode != 0 ? "     Converting ->" : "     Waiting on ->");
  } else {
    std::snprintf(marker, kWaitMarkerLength + 1, "     %10u ->",
                  static_cast<unsigned>(
                      static_cast<uint16_t>(transactionTable[waiter].pid)));
  }
}

int16_t victimPid() {
  const ScanState& s = scanState;
  for (int16_t t = 1; t <= s.transactionCount; ++t) {
    if (transactionTable[t].tid == transactionTable[0].tid) {
      return transactionTable[t].pid;
    }
  }
  return kUnknownVictimPid;
}

// The number of lockTable entries of transaction t's run that lie inside
// the table.
int lockRunLength(const TransactionEntry& t) {
  auto count = static_cast<int>(t.lockCount & kLockCountMask);
  int room = t.firstLock < kMaxLocks ? kMaxLocks - t.firstLock : 0;
  return count < room ? count : room;
}

void printTransaction(int16_t i) {
  FILE* out = scanState.outputFile;
  const TransactionEntry& t = transactionTable[i];
  std::fprintf(out, " PID = %d   TID = %d   ", t.pid, t.tid);
  if (t.tid == transactionTable[0].tid) {
    std::fprintf(out, "-- Deadlock Victim --");
  }
  std::fprintf(out, "\n");
  std::fprintf(out, "   Number of Locks = %d\n",
               static_cast<int16_t>(t.lockCount & kLockCountMask));
  std::fprintf(out, "   Locks:           FID     Page Row Type  Mode\n");
  scanState.lastFileId = 0;
  int length = lockRunLength(t);
  if (length > 0) {
    LockEntry* run = lockTable + t.firstLock;
    std::qsort(run, length, sizeof(LockEntry), compareLocks);
    for (int k = 0; k < length; ++k) printLockLine(&run[k], i);
  }
  std::fprintf(out, "\n");
}

}  // namespace

int compareLocks(const void* a, const void* b) {
  const LockName& x = static_cast<const LockEntry*>(a)->lockName;
  const LockName& y = static_cast<const LockEntry*>(b)->lockName;
  if (x.fileId != y.fileId) return x.fileId < y.fileId ? -1 : 1;
  if (x.lockType != y.lockType) return x.lockType > y.lockType ? -1 : 1;
  if (x.page != y.page) return x.page < y.page ? -1 : 1;
  if (x.row != y.row) return x.row < y.row ? -1 : 1;
  return 0;
}

void printLockLine(const LockEntry* lock, int16_t transactionIndex) {
  ScanState& s = scanState;
  FILE* out = s.outputFile;
  const LockName& name = lock->lockName;
  if (static_cast<int16_t>(name.fileId) != s.lastFileId) {
    std::fprintf(out, "%s", kSeparatorLine);
  }
  char marker[kWaitMarkerLength + 1];
  buildWaitMarker(lock, transactionIndex, marker);
  std::fprintf(out, "%s%5d%9ld%4d ", marker, static_cast<int16_t>(name.fileId),
               static_cast<long>(static_cast<int32_t>(name.page)),
               static_cast<int16_t>(name.row));
  char mode[kModeTextSize];
  buildModeText(lock, mode);
  if (name.lockType == kRowLock) {
    std::fprintf(out, "Row   %s  ", mode);
    printRowKeyData(out, lock, s.catalogIndex);
  } else if (name.lockType == kTableLock) {
    std::fprintf(out, "Table %s  ", mode);
    printTableName(out, lock, &s.catalogIndex);
  } else {
    std::fprintf(out, "%c     %s\n", name.lockType, mode);
  }
  s.lastFileId = static_cast<int16_t>(name.fileId);
}

void printDeadlockReport() {
  ScanState& s = scanState;
  FILE* out = s.outputFile;
  std::fprintf(out, "======= Start of Deadlock =======================\n\n");
  char timeText[kTimeBufferSize];
  formatTraceTime(timeText, s.deadlockTime, s.deadlockTick);
  std::fprintf(out, "Time of Deadlock: %s\n", timeText);
  std::fprintf(out, "Deadlock Victim:  PID %d   TID %d\n\n", victimPid(),
               transactionTable[0].tid);
  std::fprintf(out, "------- Start of Locks --------------------------\n");
  std::fprintf(out, "------- for Transactions Involved in the deadlock\n\n");
  for (int16_t i = 1; i <= s.transactionCount; ++i) printTransaction(i);
  std::fprintf(out, "------- End of Locks ----------------------------\n\n");
  writeStatementReplay();
  std::fprintf(out, "======= End of Deadlock =========================\n\n");
}
