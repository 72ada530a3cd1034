#include "db/lookup_batch.h"

#include <cstdint>

#include "base/progress.h"
#include "db/engine.h"
#include "db/lookup_cache.h"
#include "trace/run_config.h"
#include "trace/scan_state.h"

namespace {

struct BatchState {
  bool wanted = false;       // inside beginLookupBatch/endLookupBatch
  bool open = false;         // DbBeginReads answered 0
  bool unavailable = false;  // the engine holds no batch for this deadlock
};

thread_local BatchState batch;

}  // namespace

void beginLookupBatch() {
  endLookupBatch();
  batch.wanted = traceScan().config.noDatabase == 0;
}

void endLookupBatch() {
  if (batch.open) DbEndReads();
  batch = BatchState{};
}

bool openLookupBatch() {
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
  if (!batch.open) return;
  DbEndReads();
  batch.open = false;
}

void resetLookupBatch() {
  endLookupBatch();
  clearLookupCache();
}
