#include "store/store_open.h"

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
