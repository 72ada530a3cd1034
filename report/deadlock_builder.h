// Builds the deadlock value (report/deadlock.h) from the deadlock the scan
// has just completed in transactionTable, lockTable and collectorState.
//
// The lookups are made while the value is built, in the order the report
// shows their answers, all in one batch of reads (db/lookup_batch.h):
// per transaction, per lock line of its sorted run,
// the table-name lookup of a table lock and the row-data request of a row
// lock; then the statement replay (report/statement_replay.h) with its
// isolation and statement-text lookups. The console lines the lookups
// write ("  File id N not found", the bind message) and the replay's
// "Error repositioning input file." come out in that order. The catalog
// index a delivered table name leaves carries into the row locks that
// follow, as far as the run goes: that carried index is the builder's part
// of the scan's state (report/report_scan.h), written by the table-name
// lookups of buildLockLine only.
#ifndef VORNKAPE_REPORT_DEADLOCK_BUILDER_H_
#define VORNKAPE_REPORT_DEADLOCK_BUILDER_H_

#include <cstdint>

#include "report/deadlock.h"
#include "trace/deadlock_model.h"
#include "trace/scan_state.h"

// The value of the deadlock in scan's tables (the calling thread's scan in
// progress, whose lookups answer its locks). Each transaction's run of
// lockTable entries (lockCount's low 16 bits from firstLock, but no more
// than the locksRead the trace gave it) is sorted in place, for good, by
// compareLocks; a run never reaches into the next transaction's entries.
// The replay moves the input position; the caller repositions it
// afterwards.
Deadlock buildDeadlock(TraceScan& scan);

// The value of a deadlock refused for its size: its start position and
// refused, nothing else.
Deadlock refusedDeadlock(const TraceScan& scan);

// One lock line of the deadlock in the tables: the lock's fields, every
// transaction that waits for it, and its lookup (the table name of a 'T'
// lock, which may set the carried catalog index; the row data of an 'R' lock,
// shown by the catalog index in force). lock must stay where it lies while
// the row-data service reads it.
DeadlockLock buildLockLine(const LockEntry* lock);

// The order of a transaction's lock lines, for qsort: file id ascending,
// lock type descending (a file's table lock before its row locks), page
// ascending, row ascending, all unsigned. Returns -1, 0 or 1. The modes are
// not compared.
int compareLocks(const void* a, const void* b);

// The carried catalog index of a thread that builds deadlocks from the
// middle of the trace, before a table name of its own was delivered: the
// index in force is the one the deadlocks before them leave, known only
// once those are built. settleCatalogIndex fills it in.
constexpr int16_t kCatalogIndexNotKnown = INT16_MIN;

// Makes index the carried catalog index of the calling thread's scan.
void carryCatalogIndex(int16_t index);

// The carried catalog index of the calling thread's scan.
int16_t carriedCatalogIndex();

// Gives every row of deadlock whose catalog index is kCatalogIndexNotKnown
// the index *carried, following the table names the deadlock's lookups
// delivered in the order they were asked, and leaves in *carried the index
// the deadlock leaves in force.
void settleCatalogIndex(Deadlock* deadlock, int16_t* carried);

// The value's outcome of a catalog lookup's result (0, 100, another code).
LookupAnswer lookupAnswerOf(int16_t result);

#endif  // VORNKAPE_REPORT_DEADLOCK_BUILDER_H_
