// The deadlock report: one deadlock's section of the report file.
//
// printDeadlockReport writes the time and the victim, then every
// transaction with its locks sorted and marked, then the replay of the
// involved applications' SQL requests.
#ifndef VORNKAPE_REPORT_DEADLOCK_REPORT_H_
#define VORNKAPE_REPORT_DEADLOCK_REPORT_H_

#include <cstdint>

#include "trace/deadlock_model.h"

// Writes the section of the deadlock now in transactionTable and lockTable
// to scanState.outputFile. Each transaction's run of lockTable entries is
// sorted in place. The statement replay it runs may move the input position.
void printDeadlockReport();

#endif  // VORNKAPE_REPORT_DEADLOCK_REPORT_H_
