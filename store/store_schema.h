// The store's schema, the same on SQLite and PostgreSQL (docs/STORE.md):
// the version row, the traces and runs, and each deadlock's facts in
// tables of their own. Opening a store brings it to this version by the
// migrations after its own, in order, each in a transaction of its own; a
// store of a later version than this program knows is refused.
#ifndef VORNKAPE_STORE_STORE_SCHEMA_H_
#define VORNKAPE_STORE_STORE_SCHEMA_H_

#include <string>

#include "store/store_backend.h"

// The version this program writes.
constexpr int kStoreSchemaVersion = 6;

// Brings the store to kStoreSchemaVersion. False with *error a one-line
// message: the store is of a newer version ("The store is of schema
// version N; this vornkape knows versions up to 3: use a newer vornkape."),
// or a statement failed (the back end's reason). upTo (tests) stops at an
// earlier version.
bool migrateStore(StoreBackend& store, std::string* error,
                  int upTo = kStoreSchemaVersion);

// The store's version: 0 for a store without the version table.
bool storeVersion(StoreBackend& store, int* version, std::string* error);

#endif  // VORNKAPE_STORE_STORE_SCHEMA_H_
