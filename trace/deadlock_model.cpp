#include "trace/deadlock_model.h"

#include <cstring>

#include "trace/run_config.h"
#include "trace/trace_reader.h"

const RequestTableRow requestTable[kRequestTableRows] = {
    {"NOOP    ", 0}, {"PREPINIT", 1}, {"PREPFINI", 1}, {"COMPILE ", 1},
    {"ADDHVARS", 0}, {"OPEN    ", 1}, {"FETCH   ", 1}, {"CLOSE   ", 1},
    {"EXECUTE ", 1}, {"PREPARE ", 1}, {"EXECIMMD", 1}, {"COMMIT  ", 1},
    {"ROLLBACK", 1}, {"RUNSTATS", 1}, {"PREREORG", 0}, {"DESCRIBE", 0},
    {"DIAGNOSE", 0}, {"RQSVPT  ", 0}, {"ENSVPT  ", 0}, {"RBSVPT  ", 0},
    {"GETAA   ", 0}, {"INTDESC ", 0}, {"REORG   ", 1}, {"GETTA   ", 0},
    {"MAXOP   ", 0},
};

const char lockModeNames[kLockModeNames][4] = {
    "   ", " IS", " IX", "  S", "SIX", "  X", " IN", "  Z", "  U",
};

const char* const catalogTableNames[kCatalogTables] = {
    "SYSTABLES",   "SYSCOLUMNS", "SYSINDEXES",   "SYSVIEWS", "SYSVIEWDEP",
    "SYSPLAN",     "SYSPLANDEP", "SYSSECTION",   "SYSSTMT",  "SYSDBAUTH",
    "SYSPLANAUTH", "SYSTABAUTH", "SYSINDEXAUTH", "SYSRELS",
};

const char monthNames[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

thread_local CollectorState collectorState;
thread_local TrackerState trackerState;
thread_local TransactionEntry transactionTable[kMaxTransactions];
thread_local LockEntry lockTable[kMaxLocks];
thread_local std::vector<UowEntry> uowTable;
thread_local TracePos hiddenRequestPos = kNoPosition;
thread_local uint64_t insideRecordMarks = 0;

namespace {

// First used before main, so that no thread_local destructor is
// registered while main runs (driver/run_state.h).
const bool kUsedBeforeMain = [] {
  static_cast<void>(uowTable.size());
  return true;
}();

}  // namespace

void resetTraceState() {
  resetRunConfig();
  resetTraceCursor();
  collectorState.deadlockFound = 0;
  collectorState.lastRecordPos = kNoPosition;
  collectorState.deadlockTime = 0;
  collectorState.deadlockTick = 0;
  trackerState.uowCount = 0;
  resetDeadlockState();
  std::memset(transactionTable, 0, sizeof transactionTable);
  std::memset(lockTable, 0, sizeof lockTable);
  uowTable.assign(kInitialUowEntries, UowEntry{0, kNoPosition, {}});
  hiddenRequestPos = kNoPosition;
  insideRecordMarks = 0;
}

void resetDeadlockState() {
  collectorState.lockHalf = 0;
  collectorState.lastTracePoint = 0;
  collectorState.inLockList = 0;
  collectorState.transactionCount = 0;
  collectorState.locksUsed = 0;
  collectorState.deadlockComplete = 0;
  collectorState.deadlockStartPos = kNoPosition;
  collectorState.deadlockOverflow = 0;
  collectorState.deadlockRecordsSeen = 0;
}

int16_t findRequestKind(const char* name) {
  for (int16_t kind = 0; kind < kRequestUnknown; ++kind) {
    if (std::memcmp(name, requestTable[kind].name, 8) == 0) return kind;
  }
  return kRequestUnknown;
}
