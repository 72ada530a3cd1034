/*
 * Picks the back end for a destination. All three functions ask isPostgresDestination, so the name
 * shown and the store opened agree on what dest is.
 */
#include "store/store_open.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "store/postgres_backend.h"
#include "store/sqlite_backend.h"

std::string storeDisplayName(const std::string& dest) {
  return isPostgresDestination(dest) ? postgresName(dest) : dest;
}

std::unique_ptr<StoreBackend> openStoreBackend(const std::string& dest,
                                               std::string* error) {
  if (isPostgresDestination(dest)) return openPostgresStore(dest, error);
  return openSqliteStore(dest, error);
}

std::unique_ptr<StoreBackend> openExistingStoreBackend(const std::string& dest,
                                                       std::string* error) {
  if (isPostgresDestination(dest)) return openPostgresStore(dest, error);
  struct stat file;
  // stat follows symbolic links, so a link to a regular file will do.
  if (stat(dest.c_str(), &file) != 0) {
    *error = std::strerror(errno);
    return nullptr;
  }
  // A directory or a device is refused before SQLite is asked to open it.
  if (!S_ISREG(file.st_mode)) {
    *error = "not a regular file";
    return nullptr;
  }
  return openSqliteStore(dest, error, SqliteStoreOpening::kExisting);
}
