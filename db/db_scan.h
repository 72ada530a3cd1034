// Everything a scan writes in db/: the connection's SQLCA and the engine's
// handles, the lookups' SQLCA, the bind, the failures kept without a
// database, the batch of reads and its cache, and the row-data request. One
// DbScan a scan, a part of the scan's whole state (driver/scan_state.h): a
// fresh scan starts with a fresh one, where a run starts.
//
// The lookups and the connection, which take no arguments, reach it
// through currentDbScan, the calling thread's pointer to the scan in
// progress, set for the scope of a scan (ScopedDbScan) and nullptr outside
// one. It is a plain pointer without a destructor, so that a thread that
// starts a scan registers nothing.
#ifndef VORNKAPE_DB_DB_SCAN_H_
#define VORNKAPE_DB_DB_SCAN_H_

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "db/engine.h"

// The static statements' sections, 1 to 4; see db/catalog_queries.cpp.
constexpr int kLookupSections = 5;

// A section's first failure in a run without a database, given to each
// later lookup of the section instead of asking again (db/catalog_queries.h).
// result is 0 while nothing is kept.
struct KeptFailure {
  int16_t result = 0;
  SQLCA ca = {};
};

// The batch of reads the lookups of one deadlock share (db/lookup_batch.h).
struct LookupBatchState {
  bool wanted = false;  // inside beginLookupBatch/endLookupBatch
  bool open = false;    // DbBeginReads answered 0, no DbEndReads since
  // Open and taken by the lookups since beginLookupBatch: they read on in
  // it, whatever its age, until endLookupBatch.
  bool taken = false;
  bool unavailable = false;  // the engine holds no batch for this deadlock
  int64_t openedAt = 0;      // when DbBeginReads answered (nanoseconds)
};

// The connection's SQLCA as it starts (db/connection.h).
extern const SQLCA kConnectionCaAtStart;

// The engine's records are packed; the ones here start on an 8-byte
// boundary all the same, so that their 32-bit fields lie aligned.
struct DbScan {
  // The engine of this scan (a thread that scans a stretch has one of its
  // own); nullptr: the process's (db/engine.h).
  Engine* engine = nullptr;
  // Addresses handed to the engine as handles; handle h is entry h - 1.
  std::vector<void*> handleTable;
  std::unordered_map<void*, uint32_t> handleOf;

  // Written by the connection (db/connection.h).
  alignas(8) SQLCA connectionCa = kConnectionCaAtStart;
  bool databaseNameRefused = false;

  // Written by the lookups (db/catalog_queries.h), queryCa also by the
  // row-data request.
  alignas(8) SQLCA queryCa = {};
  int16_t bindDone = 0;
  KeptFailure keptFailures[kLookupSections];
  LookupBatchState batch;
  // Made at its first use, or taken from the engine (Engine::answersKept).
  std::unique_ptr<LookupCache, LookupCacheDeleter> cache;

  // Written by the row-data request (db/row_key_data.h).
  alignas(8) RowDataRequest rowDataRequest = {};
  bool rowRequestInitialised = false;
  bool rowFailureKept = false;
  alignas(8) SQLCA rowKeptFailure = {};

  // Written by db/missing_catalog.h: the notes told once a run.
  bool missingCatalogNoted = false;
  bool bindFileNoted = false;
};

// The calling thread's scan in progress; nullptr outside one.
extern thread_local constinit DbScan* currentDbScan;

// The calling thread's scan in progress; only inside one.
inline DbScan& dbScan() { return *currentDbScan; }

// Makes scan the calling thread's scan in progress for its own lifetime,
// and the one before it again afterwards.
class ScopedDbScan {
 public:
  explicit ScopedDbScan(DbScan& scan) : before_(currentDbScan) {
    currentDbScan = &scan;
  }
  ~ScopedDbScan() { currentDbScan = before_; }
  ScopedDbScan(const ScopedDbScan&) = delete;
  ScopedDbScan& operator=(const ScopedDbScan&) = delete;

 private:
  DbScan* before_;
};

#endif  // VORNKAPE_DB_DB_SCAN_H_
