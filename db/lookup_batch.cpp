#include "db/lookup_batch.h"

#include <cstdint>

#include "base/progress.h"
#include "db/db_scan.h"
#include "db/engine.h"
#include "db/lookup_cache.h"
#include "trace/run_config.h"
#include "trace/scan_state.h"

void beginLookupBatch() {
  endLookupBatch();
  dbScan().batch.wanted = traceScan().config.noDatabase == 0;
}

void endLookupBatch() {
  if (dbScan().batch.open) DbEndReads();
  dbScan().batch = LookupBatchState{};
}

bool openLookupBatch() {
  LookupBatchState& batch = dbScan().batch;
  if (!batch.wanted || batch.unavailable) return false;
  if (batch.open) return true;
  uint64_t version = 0;
  for (;;) {
    SQLCA ca = {};
    if (DbBeginReads(&ca, &version) == 0) break;
    if (ca.sqlcode != kSqlLockTimeout) {
      // Every lookup reads on its own and meets what kept the batch from
      // opening; with no version to check, nothing cached is trusted.
      batch.unavailable = true;
      clearLookupCache();
      return false;
    }
    noteLockWait(traceScan().config.databaseName);
  }
  noteLockWaitOver();
  batch.open = true;
  useLookupCacheAt(version);
  return true;
}

void pauseLookupBatch() {
  LookupBatchState& batch = dbScan().batch;
  if (!batch.open) return;
  DbEndReads();
  batch.open = false;
}

void resetLookupBatch() {
  endLookupBatch();
  clearLookupCache();
}
