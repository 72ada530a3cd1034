// The store in an SQLite file: created on first use, written in WAL mode,
// each batch one IMMEDIATE transaction. A run that finds the file locked by
// another writer waits for it, as the lookups wait for the engine's
// databases.
#ifndef VORNKAPE_STORE_SQLITE_BACKEND_H_
#define VORNKAPE_STORE_SQLITE_BACKEND_H_

#include <memory>
#include <string>

#include "store/store_backend.h"

// Opens (or creates) the SQLite store at path. nullptr with *error a
// one-line reason when it cannot be opened.
std::unique_ptr<StoreBackend> openSqliteStore(const std::string& path,
                                              std::string* error);

#endif  // VORNKAPE_STORE_SQLITE_BACKEND_H_
