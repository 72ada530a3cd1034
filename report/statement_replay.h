// The SQL statement replay: for every transaction of the deadlock whose
// application has an open unit of work, the request records of that
// application from the unit of work's start up to the deadlock's start,
// read again from the formatted trace.
//
// Each such transaction gives a ReplayedApplication (report/deadlock.h);
// each request record of its application (of any of its threads) a
// ReplayedRequest with the record's own thread id and time; for the kinds
// the replay lists, the plan, section, the isolation level and statement
// text from the catalog, and the record's text lines except the statement
// handle lines ("P1: Statement").
//
// Choices for request records the trace tool is not expected to write:
// a header line without "tid" gives thread 0; one without "time" no time.
// A plan creator or plan name also ends at the end of its line.
#ifndef VORNKAPE_REPORT_STATEMENT_REPLAY_H_
#define VORNKAPE_REPORT_STATEMENT_REPLAY_H_

#include <cstddef>
#include <cstdint>

#include "report/deadlock.h"
#include "trace/deadlock_model.h"
#include "trace/scan_state.h"

// Fills deadlock->applications for the deadlock now in scan.transactionTable
// (deadlock->transactions already built from it, in the same order). Moves
// the input position; the caller repositions it afterwards. A position that
// cannot be reached is "Error repositioning input file." on the console
// and an application with positioned false, and the replay goes on with
// the next transaction.
void replayStatements(const TraceScan& scan, Deadlock* deadlock);

// Appends to application->requests the request records of application pid
// from startPos (the start of its unit of work) up to
// collectorState.deadlockStartPos. Returns when it reaches a line at or after
// that position or the end of the input. Reads only the application's
// records where the tracker's positions allow it, and otherwise remembers
// what its scan found for the next deadlock of the run. False when the input
// cannot be positioned at startPos (nothing is appended then).
bool replayUnitOfWork(int16_t pid, TracePos startPos,
                      ReplayedApplication* application);

// How replays go is the scan's choice (ScanOptions, trace/scan_state.h):
// whether they remember what earlier ones found (replayMemos), how many
// records read at the tracker's positions they keep (replayRecordsKept),
// and whether they go straight to the records whose positions the tracker
// kept (replayFromPositions); the result is the same every way. What they
// remember, per application and unit of work, is the scan's
// (report/report_scan.h), written by replayUnitOfWork only.

#endif  // VORNKAPE_REPORT_STATEMENT_REPLAY_H_
