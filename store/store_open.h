// The store a --store destination names: a PostgreSQL server for a URI or
// a conninfo (store/postgres_backend.h), else an SQLite file.
#ifndef VORNKAPE_STORE_STORE_OPEN_H_
#define VORNKAPE_STORE_STORE_OPEN_H_

#include <memory>
#include <string>

#include "store/store_backend.h"

// The name the run shows and records for dest: the file name as given,
// or the server's name without any password.
std::string storeDisplayName(const std::string& dest);

// Opens the store dest names. nullptr with *error a one-line reason.
std::unique_ptr<StoreBackend> openStoreBackend(const std::string& dest,
                                               std::string* error);

// Opens the store dest names to read it: a file that does not exist is
// not made ("No such file or directory"). nullptr with *error a one-line
// reason.
std::unique_ptr<StoreBackend> openExistingStoreBackend(const std::string& dest,
                                                       std::string* error);

#endif  // VORNKAPE_STORE_STORE_OPEN_H_
