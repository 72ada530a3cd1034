// The words the explanation and the DOT picture use for the parts of the
// wait-for analysis: a transaction, a lock mode, the lock an edge is about.
//
// Texts are built from the deadlock value as the trace and the database
// gave them: a table name keeps its bytes (8-bit, possibly control bytes),
// and each writer shows them in its own safe form.
#ifndef VORNKAPE_REPORT_WAIT_TEXT_H_
#define VORNKAPE_REPORT_WAIT_TEXT_H_

#include <cstdint>
#include <string>

#include "report/analysis/wait_graph.h"
#include "report/deadlock.h"

// text followed by number in decimal ("page " and 88: "page 88").
std::string textAndNumber(const char* text, int64_t number);

// How a transaction is named: its pid ("1204"), or, when another
// transaction of the deadlock has the same pid, its pid and thread
// ("1204 (TID 2)").
std::string transactionName(const Deadlock& deadlock, int transaction);

// Whether transactionName already names transaction's thread.
bool nameShowsThread(const Deadlock& deadlock, int transaction);

// A mode's name without blanks ("X", "SIX"); "mode N" for a mode without a
// name (0 included); "unknown" for kUnknownMode.
std::string modeText(uint8_t mode);

// The lock an edge waits for: its table ("APPL.STOCK" as the database
// named it, else "file id 14"), then for a row lock "page 88 row 2"; a lock
// of another type adds its page, row and type ("lock type 'P'", or
// "lock type 0x05" for a byte that is no printable character).
std::string lockText(const Deadlock& deadlock, const WaitEdge& edge);

// The asked side of an edge: "asks X", "asks X converting from S" when the
// waiter converts, or "mode asked not in the trace".
std::string askedText(const Deadlock& deadlock, const WaitEdge& edge);

// The held side of an edge: the holder's mode, with " converting to M"
// when the holder's line converts.
std::string heldText(const Deadlock& deadlock, const WaitEdge& edge);

#endif  // VORNKAPE_REPORT_WAIT_TEXT_H_
