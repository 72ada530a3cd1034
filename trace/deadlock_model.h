// The deadlock data model: the fixed tables that hold the deadlock being
// collected and the open units of work, the collector's and the tracker's
// state, and the constant vocabulary tables.
//
// Nothing here is allocated per line, record or deadlock. The collector and
// the unit-of-work tracker fill the tables while the driver scans the trace;
// the report reads them; the driver clears the per-deadlock part between
// deadlocks (resetDeadlockState). The tables and the state are parts of a
// scan's state (trace/scan_state.h), with the run's configuration
// (trace/run_config.h) and the reader's cursor (trace/trace_reader.h).
#ifndef VORNKAPE_TRACE_DEADLOCK_MODEL_H_
#define VORNKAPE_TRACE_DEADLOCK_MODEL_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "trace/uow_records.h"

struct TraceInput;

// A position in the formatted trace: a byte offset in the file as stored.
// Positions are 64-bit so that traces beyond 2 GiB work; kNoPosition stands
// for "none" and lies below every real position, so that position 0 is a
// position like any other.
using TracePos = int64_t;
constexpr TracePos kNoPosition = -1;

// Capacities of the tables. Input within them is handled exactly; a deadlock
// beyond the transaction or lock table is refused by the collector, and the
// unit-of-work table grows.
constexpr int kMaxTransactions = 256;  // entry 0 is the deadlock header
constexpr int kMaxLocks = 4096;
constexpr int kInitialUowEntries = 256;

constexpr int kLineBufferSize = 256;
constexpr int kNameBufferSize = 80;

#pragma pack(push, 1)
// One lock as the engine's trace prints it. Packed: a LockEntry is handed to
// the engine's row-data service as it lies in memory.
struct LockName {
  uint32_t page;     // 24 bits from the dump
  uint16_t row;      // slot within the page
  uint16_t fileId;   // the engine's file id of the table
  uint8_t lockType;  // 'R' row, 'T' table, or any other code
};

// One lock held or requested by a transaction: 11 bytes, little-endian.
struct LockEntry {
  LockName lockName;
  uint8_t heldMode;     // index into lockModeNames
  uint8_t convertMode;  // 0 = not converting, else the target mode
};
#pragma pack(pop)
static_assert(sizeof(LockName) == 9, "LockName is 9 packed bytes");
static_assert(sizeof(LockEntry) == 11, "LockEntry is 11 packed bytes");

// One transaction of the deadlock; entry 0 of transactionTable is the
// deadlock header, of which only tid (the victim's thread id) is used.
struct TransactionEntry {
  uint32_t lockCount;  // only the low 16 bits are the count
  int16_t pid;         // also the key into uowTable
  int16_t tid;
  LockEntry waitLock;  // only its lockName is filled
  uint16_t firstLock;  // index in lockTable of the first lock
  // The lock entries stored from firstLock on while this was the current
  // transaction: its own locks, whatever lockCount announced.
  uint16_t locksRead;
};

// Where an application's current unit of work began; startPos is
// kNoPosition while the application has none (the slot may then be reused).
struct UowEntry {
  int16_t appId;
  TracePos startPos;
  // The positions of the application's records from startPos on, kept by
  // the tracker for the replay (trace/uow_records.h).
  UowRecords records;
};

// The kinds of request a request record carries; the value is the row of
// requestTable.
enum RequestKind : int16_t {
  kRequestOpen = 5,
  kRequestExecute = 8,
  kRequestExecImmediate = 10,
  kRequestCommit = 11,
  kRequestRollback = 12,
  kRequestUnknown = 24,  // "MAXOP": no row matched
};

struct RequestTableRow {
  char name[9];  // 8 characters, blank-padded
  int16_t show;  // 1 = the statement replay lists requests of this kind
};

constexpr int kRequestTableRows = 25;
extern const RequestTableRow requestTable[kRequestTableRows];

constexpr int kLockModeNames = 9;
extern const char lockModeNames[kLockModeNames][4];

constexpr int kCatalogTables = 14;
extern const char* const catalogTableNames[kCatalogTables];

extern const char monthNames[12][4];

// The collector's state: the deadlock in progress and what the run has
// collected so far. Written by the collector (trace/deadlock_collector.cpp)
// only; the driver clears the per-deadlock part before each pass of the scan
// (resetDeadlockState). The scan step, the value's builder and the replay
// read it.
struct CollectorState {
  int16_t transactionCount;
  int16_t locksUsed;
  int16_t lockHalf;
  int16_t inLockList;
  int16_t lastTracePoint;
  TracePos deadlockStartPos;  // kNoPosition: no deadlock in progress
  int16_t deadlockComplete;
  TracePos lastRecordPos;  // the re-scan guard
  int16_t deadlockFound;
  int32_t deadlockTime;
  int32_t deadlockTick;
  // Set when the deadlock being collected does not fit transactionTable or
  // lockTable; the collector then writes nothing more of it and the report
  // refuses it with a console warning.
  int16_t deadlockOverflow;
  // Which of the records every deadlock and every transaction carries the
  // collector has met in the deadlock in progress (kSeen* of the
  // collector); tells a deadlock the input's end cut short.
  uint8_t deadlockRecordsSeen;
};

// The tracker's state: how many entries of uowTable are in use. Written by
// the unit-of-work tracker (trace/uow_tracker.cpp) only; the replay reads
// it.
struct TrackerState {
  int32_t uowCount;  // distinct application ids: at most 65,536
};

// Clears the per-deadlock variables of collector that the driver clears
// before each pass of the scan; tables, units of work and the run-long
// variables stay.
void resetDeadlockState(CollectorState& collector);

// The kind of the 8 request-name characters at name; kRequestUnknown when
// none of rows 0 to 23 matches exactly.
int16_t findRequestKind(const char* name);

#endif  // VORNKAPE_TRACE_DEADLOCK_MODEL_H_
