// The connection to the named database and the display of engine errors.
#ifndef VORNKAPE_DB_CONNECTION_H_
#define VORNKAPE_DB_CONNECTION_H_

#include <cstdint>

#include "db/engine.h"

// The SQLCA of the connection calls.
extern SQLCA connectionCa;

// Takes scanState.databaseName into use, asking for the name when none is
// known. 0 when the database is in use; -1 when it is not, the reason
// already shown on the console.
int16_t startUsingDatabase();

// Releases the database; reports its own outcome on the console.
void stopUsingDatabase();

#endif  // VORNKAPE_DB_CONNECTION_H_
