// The state of a run, module by module, and the one reset that brings all
// of it back to where a run starts.
//
// The trace's part of a scan (the run's files, names and database, the
// reader's cursor, the collector's and tracker's tables, the read-ahead and
// the scan's limit) is a value made per scan (driver/scan_state.h); the
// rest is still per thread, module by module:
//   db/connection.h         connectionCa and a refused database name
//   db/catalog_queries.h    queryCa, bindDone and the failures kept
//                           without a database (the lookups)
//   db/row_key_data.h       rowDataRequest and the failure kept without a
//                           database (the row-data request)
//   db/missing_catalog.h    whether the missing catalog was told
//   report/deadlock_builder.h  the catalog index carried between lookups
//   report/statement_replay.h  the replay's memo
//   base/console.h          the NO_COLOR setting read at the first colour
// The engine in use (db/engine.h) is chosen by tests and is not run state.
//
// All of it but runNames is per thread (thread_local), so that the scan on
// several cores (driver/parallel_scan.h) gives each thread its own. A
// thread_local with a destructor registers it on its first use in a
// thread, and glibc ends the process without a word when that registration
// finds no memory; so each module first uses its own such state before
// main (kUsedBeforeMain), and the main thread registers nothing while main
// runs.
#ifndef VORNKAPE_DRIVER_RUN_STATE_H_
#define VORNKAPE_DRIVER_RUN_STATE_H_

// Brings every piece of state listed above to where a run starts, so that a
// second run in the same process (the fuzz target, the tests) runs exactly
// as the first. Closes no file and releases no database: the run that
// opened them does that.
void resetRun();

#endif  // VORNKAPE_DRIVER_RUN_STATE_H_
