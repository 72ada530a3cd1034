// The version of the SQLite library the embedded engine runs on, as the
// library itself reports it at run time (which may differ from the version
// the program was built with).
#ifndef VORNKAPE_DB_SQLITE_SQLITE_VERSION_H_
#define VORNKAPE_DB_SQLITE_SQLITE_VERSION_H_

// The library's version text, such as "3.40.1"; never null.
const char* sqliteLibraryVersion();

#endif  // VORNKAPE_DB_SQLITE_SQLITE_VERSION_H_
