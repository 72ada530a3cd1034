// How the embedded engine opens a database for a run that only reads it,
// so that the run leaves nothing behind in the database directory.
//
// A database in rollback-journal mode is opened read-only. A database in
// WAL mode needs its "-wal" and "-shm" files beside it; SQLite makes them
// when they are missing, and only a connection that may write removes them
// when it closes (after a checkpoint, which with an empty WAL writes
// nothing). So a WAL database is opened:
//   - read-write with PRAGMA query_only when this user may write the file:
//     no statement can change it, and closing removes the two files;
//   - read-only when the user may not write it but its "-wal" file exists
//     (a writer is at work or left it): nothing new is made;
//   - read-only and immutable when neither file exists and the directory's
//     file system is mounted read-only: no process can change the file
//     then, which is what immutable promises SQLite;
//   - read-only otherwise: SQLite makes the two files when the directory
//     lets it (they stay: a process that may write the file may be using
//     them by the time the run ends, so removing them is not safe), and
//     fails in a directory it cannot write (reading the file as immutable
//     there would be unsafe: its owner may write it while the run reads).
#ifndef VORNKAPE_DB_SQLITE_READ_CONNECTION_H_
#define VORNKAPE_DB_SQLITE_READ_CONNECTION_H_

#include <string>

struct sqlite3;

// True when the file's header marks a database in WAL mode (its read and
// write version bytes are 2).
bool isWalDatabase(const std::string& path);

// Opens the database file at path for reading as above, with the busy wait
// set. Returns the SQLite result code; *db is set whenever it is not null
// and must then be closed by the caller.
int openForReading(const std::string& path, sqlite3** db);

// The URI that opens path read-only and immutable: "file:" and the
// canonical path with every byte but letters, digits, '/', '-', '.', '_'
// and '~' percent-encoded, so that the URI names exactly that file. ""
// when path does not exist.
std::string immutableUri(const std::string& path);

#endif  // VORNKAPE_DB_SQLITE_READ_CONNECTION_H_
