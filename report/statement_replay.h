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

// Fills deadlock->applications for the deadlock now in transactionTable
// (deadlock->transactions already built from it, in the same order). Moves
// the input position; the caller repositions it afterwards. A position that
// cannot be reached is "Error repositioning input file." on the console
// and an application with positioned false, and the replay goes on with
// the next transaction.
void replayStatements(Deadlock* deadlock);

// Appends to application->requests the request records of application pid
// from startPos (the start of its unit of work) up to
// collectorState.deadlockStartPos. Returns when it reaches a line at or after
// that position or the end of the input. Reads only the application's
// records where the tracker's positions allow it, and otherwise remembers
// what its scan found for the next deadlock of the run. False when the input cannot be positioned at
// startPos (nothing is appended then).
bool replayUnitOfWork(int16_t pid, TracePos startPos,
                      ReplayedApplication* application);

// Whether replays remember what earlier ones found (the default): where
// their records lie, and the records they read at the tracker's positions.
// Off, each replay reads the whole unit of work again; the result is the
// same.
void setReplayMemos(bool enabled);

// How many records read at the tracker's positions the replays of a thread
// keep in all (8192 unless set; resetReplay sets it back). For tests.
void setReplayRecordsKept(size_t records);

// Whether a replay goes straight to the records whose positions the
// unit-of-work tracker kept (trace/uow_records.h), where they are exactly
// those its own scan would find (the default). Off, or where they may not
// be, the replay scans the unit of work; the result is the same.
void setReplayFromPositions(bool enabled);

// The replay's own state is its memo: per application and unit of work,
// the positions of the request records earlier replays of the run found,
// written by replayUnitOfWork only. Forgets all of it and turns the memos
// and the tracker's positions back on, so that a run starts with none.
void resetReplay();

#endif  // VORNKAPE_REPORT_STATEMENT_REPLAY_H_
