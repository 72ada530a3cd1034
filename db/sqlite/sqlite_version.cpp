/*
 * Forwards to SQLite's own static version string, which callers must not free.
 */
#include "db/sqlite/sqlite_version.h"

#include <sqlite3.h>

const char* sqliteLibraryVersion() { return sqlite3_libversion(); }
