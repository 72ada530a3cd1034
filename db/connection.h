// The connection to the named database and the display of engine errors.
//
// The driver takes the database into use once before the report is written
// (startUsingDatabase) and releases it once after the scan
// (stopUsingDatabase). On the way in, a database manager that is not
// started is started and a database that needs a restart is restarted,
// each at most once, and the start using is tried again after each. Every
// failure is shown on the console with the engine's message and every field
// of the SQLCA (dumpSqlca), then a pause until Enter.
#ifndef VORNKAPE_DB_CONNECTION_H_
#define VORNKAPE_DB_CONNECTION_H_

#include <cstdint>

#include "db/db_scan.h"
#include "db/engine.h"

// Longest database name databaseName holds (the rest is its terminator).
constexpr int kMaxDatabaseName = kNameBufferSize - 1;

// connectionCa (db/db_scan.h), the SQLCA of the connection calls: a fresh
// scan's holds kConnectionCaAtStart, so that a dump shows every field the
// engine left unwritten; after that it keeps the result of the last
// connection call.

// Eye-catcher "SQLCA  " and a zero byte, length 136, SQLCODE 256, token
// length 255, 44 letters x and 26 zero bytes of tokens, function name eight
// letters y, the six diagnostic words 255, warning flags and state zero.
extern const SQLCA kConnectionCaAtStart;

// Stores name in runConfig.databaseName when it fits (at most
// kMaxDatabaseName characters) and returns true. A longer name is refused:
// databaseName is left empty and startUsingDatabase then fails with a
// message instead of asking for a name. Never writes beyond databaseName.
bool setDatabaseName(const char* name);

// Takes runConfig.databaseName into use, asking for the name on the console
// when none is known. Returns 0 when the database is in use; -1 when it is
// not, the reason already shown on the console.
int16_t startUsingDatabase();

// Releases the database; a failure is shown on the console and changes
// nothing else.
void stopUsingDatabase();

// Takes the database in use (runConfig.databaseName) into use once more on
// engine, for a thread that makes lookups beside the main one, with
// nothing on the console and no retry. False when the engine refused it.
bool startUsingOnEngine(Engine& engine);

// Releases what startUsingOnEngine took, quietly.
void stopUsingOnEngine(Engine& engine);

// Shows ca on the console: the engine's message for a nonzero SQLCODE, then
// every field, then waits for Enter (end of input ends the wait at once).
// Leaves the green colour (2) selected.
void dumpSqlca(const SQLCA* ca);

// Writes count bytes of bytes to the console, each with "%c"; nothing when
// count is 0 or negative.
void printChars(const char* bytes, int16_t count);

#endif  // VORNKAPE_DB_CONNECTION_H_
