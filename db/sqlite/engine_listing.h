// What the embedded engine keeps on disk, listed: the files a run must never
// write over, and the databases a user can name.
#ifndef VORNKAPE_DB_SQLITE_ENGINE_LISTING_H_
#define VORNKAPE_DB_SQLITE_ENGINE_LISTING_H_

#include <string>
#include <vector>

// Every file directly inside the engine's installation directory, its home
// (the bind file, the message file), the database directory (each
// database and the files SQLite keeps beside it) and the template
// directory (the shipped databases), as paths.
std::vector<std::string> engineFilePaths();

// The names of the databases in directory (the files NAME.db, without the
// suffix), sorted.
std::vector<std::string> listDatabases(const std::string& directory);

// For a database that cannot be found: the directory searched and what it
// holds, as one line with its line feed: "Database directory 'DIR':
// databases A, B" (or "no databases"), or the system's reason when the
// directory cannot be read.
std::string databaseDirectoryNote();

#endif  // VORNKAPE_DB_SQLITE_ENGINE_LISTING_H_
