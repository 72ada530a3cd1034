// The key data of locked rows, on the row lock lines of the report.
#ifndef VORNKAPE_DB_ROW_KEY_DATA_H_
#define VORNKAPE_DB_ROW_KEY_DATA_H_

#include <cstdint>
#include <cstdio>

#include "trace/deadlock_model.h"

// Asks the row-data service for the row of lock and ends the lock line with
// its key data: for the catalog tables (catalogIndex 0 to 13) on the line
// itself, for any other table as hex dump lines below it, or just the line
// end when no row data came back.
void printRowKeyData(FILE* stream, const LockEntry* lock, int16_t catalogIndex);

#endif  // VORNKAPE_DB_ROW_KEY_DATA_H_
