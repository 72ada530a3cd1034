/*
 * Defines the scan pointer, which starts as null on each thread.
 */
#include "db/db_scan.h"

thread_local constinit DbScan* currentDbScan = nullptr;
