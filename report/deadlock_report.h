// The deadlock report: one deadlock's section of the report file.
//
// printDeadlockReport writes the time and the victim, then every
// transaction with its locks sorted and marked, then the replay of the
// involved applications' SQL requests (statement_replay.h). A lock line
// reads, from column 1: an 18-character wait marker, the file id, page and
// row, the lock type and the mode text; a table lock line ends with the
// table's name, a row lock line with the row's key data.
//
// Choices for data the engine is not expected to trace:
//  - no transaction has the victim's thread id: the victim line shows
//    PID 0, as no transaction's process can be named;
//  - a held or converting mode without a name (above 8): the mode number,
//    right-aligned in the three characters of a name;
//  - a lock count whose run would reach past the end of lockTable: the run
//    is cut at the table's end, and "Number of Locks" still shows the count
//    the trace gave.
#ifndef VORNKAPE_REPORT_DEADLOCK_REPORT_H_
#define VORNKAPE_REPORT_DEADLOCK_REPORT_H_

#include <cstdint>

#include "trace/deadlock_model.h"

// The width of a lock line's left column.
constexpr int kWaitMarkerLength = 18;

// Writes the section of the deadlock now in transactionTable and lockTable
// to scanState.outputFile. Each transaction's run of lockTable entries is
// sorted in place, for good. The statement replay it runs moves the input
// position.
void printDeadlockReport();

// Writes one lock line of transaction transactionIndex's list: a separator
// line first when the file id differs from scanState.lastFileId, which is
// then set to it. Table and row lock lines are ended by the table-name
// lookup and the row key data display.
void printLockLine(const LockEntry* lock, int16_t transactionIndex);

// The order of a transaction's lock lines, for qsort: file id ascending,
// lock type descending (a file's table lock before its row locks), page
// ascending, row ascending, all unsigned. Returns -1, 0 or 1. The modes are
// not compared.
int compareLocks(const void* a, const void* b);

#endif  // VORNKAPE_REPORT_DEADLOCK_REPORT_H_
