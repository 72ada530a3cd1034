// The store in an SQLite file: created on first use, written in WAL mode,
// each batch one IMMEDIATE transaction. A run that finds the file locked by
// another writer waits for it, as the lookups wait for the engine's
// databases.
#ifndef VORNKAPE_STORE_SQLITE_BACKEND_H_
#define VORNKAPE_STORE_SQLITE_BACKEND_H_

#include <memory>
#include <string>

#include "store/store_backend.h"

enum class SqliteStoreOpening {
  kCreate,    // made when it does not exist, and put in WAL mode
  kExisting,  // only a file that exists, in the journal mode it has
};

// Opens (or creates) the SQLite store at path. nullptr with *error a
// one-line reason when it cannot be opened.
std::unique_ptr<StoreBackend> openSqliteStore(
    const std::string& path, std::string* error,
    SqliteStoreOpening opening = SqliteStoreOpening::kCreate);

#endif  // VORNKAPE_STORE_SQLITE_BACKEND_H_
