// The SQL statement replay: for every transaction of the deadlock whose
// application has an open unit of work, the request records of that
// application from the unit of work's start up to the deadlock's start,
// read again from the formatted trace.
//
// For each such transaction the section shows its " PID = ..." line, then
// per request record of the application (of any of its threads) a thread
// line with the record's own thread id and time, for the kinds the replay
// lists a request line with plan, section and (from the catalog) the
// isolation level and statement text, and the record's text lines except
// the statement handle lines ("P1: Statement").
//
// Choices for request records the trace tool is not expected to write:
// a header line without "tid" shows thread 0; one without "time" shows the
// unknown time text (time_text.h). A plan creator or plan name also ends at
// the end of its line.
#ifndef VORNKAPE_REPORT_STATEMENT_REPLAY_H_
#define VORNKAPE_REPORT_STATEMENT_REPLAY_H_

#include <cstdint>

#include "trace/deadlock_model.h"

// Writes the replay section of the current deadlock to scanState.outputFile
// (nothing when no involved application has an open unit of work). Moves
// the input position; the caller repositions it afterwards. A position that
// cannot be reached is an error message on the console for that
// transaction, and the replay goes on with the next.
void writeStatementReplay();

// Lists the request records of application pid from startPos (the start
// of its unit of work) up to scanState.deadlockStartPos. Returns when it
// reaches a line at or after that position or the end of the input.
// Remembers what it found for the next deadlock of the run. False when the
// input cannot be positioned at startPos (nothing is listed then).
bool replayUnitOfWork(int16_t pid, TracePos startPos);

// Whether replays remember what earlier ones found (the default). Off, each
// replay reads the whole unit of work again; the report is the same.
void setReplayMemos(bool enabled);

#endif  // VORNKAPE_REPORT_STATEMENT_REPLAY_H_
