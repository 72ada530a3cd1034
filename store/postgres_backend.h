// The store on a PostgreSQL server, through libpq: DEST is a
// "postgresql://" or "postgres://" URI or a libpq conninfo ("host=...
// dbname=..."), and libpq's own means (PGPASSWORD, the password file, a
// service file, the PG* settings) apply as for psql. A batch is one
// transaction whose statements go in libpq's pipeline mode, without a
// round trip each.
//
// A password never leaves this file: the name the run shows and stores
// (postgresName) is built from the connection's user, host, port and
// database alone, and the server's messages are passed on with any
// password taken out.
#ifndef VORNKAPE_STORE_POSTGRES_BACKEND_H_
#define VORNKAPE_STORE_POSTGRES_BACKEND_H_

#include <memory>
#include <string>

#include "store/store_backend.h"

// Whether dest names a PostgreSQL server rather than an SQLite file: a
// URI of either scheme, or a conninfo whose first word is one of libpq's
// keywords followed by "=".
bool isPostgresDestination(const std::string& dest);

// The server dest names as "postgresql://USER@HOST:PORT/DBNAME", each part
// only when dest gives it, never with a password.
std::string postgresName(const std::string& dest);

// Connects to the server dest names. nullptr with *error a one-line
// reason (without any password) when the server cannot be reached or
// refuses the login.
std::unique_ptr<StoreBackend> openPostgresStore(const std::string& dest,
                                                std::string* error);

#endif  // VORNKAPE_STORE_POSTGRES_BACKEND_H_
