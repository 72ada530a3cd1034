// The SQL statement replay: for every transaction of the deadlock whose
// application has an open unit of work, the request records of that
// application from the unit of work's start up to the deadlock's start.
#ifndef VORNKAPE_REPORT_STATEMENT_REPLAY_H_
#define VORNKAPE_REPORT_STATEMENT_REPLAY_H_

// Writes the replay section of the current deadlock to scanState.outputFile
// (nothing when no involved application has an open unit of work). Moves
// the input position.
void writeStatementReplay();

#endif  // VORNKAPE_REPORT_STATEMENT_REPLAY_H_
