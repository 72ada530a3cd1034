/*
 * Drives one scan's read batch through the flags in its LookupBatchState: wanted while a
 * deadlock's lookups run, taken once one of them uses the batch, open while the engine holds the
 * reads. A batch that is open but not wanted is merely held, and only such a batch may be released
 * early.
 */
#include "db/lookup_batch.h"

#include <time.h>

#include <atomic>
#include <cstdint>

#include "base/progress.h"
#include "db/db_scan.h"
#include "db/engine.h"
#include "db/lookup_cache.h"
#include "trace/run_config.h"
#include "trace/scan_state.h"

namespace {

int64_t steadyNanos() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

std::atomic<int64_t (*)()> clockInUse{steadyNanos};

int64_t now() { return clockInUse.load(std::memory_order_relaxed)(); }

bool heldTooLong(const LookupBatchState& batch) {
  return now() - batch.openedAt >= kLookupHoldNanos;
}

void endReads(LookupBatchState* batch) {
  if (batch->open) DbEndReads();
  batch->open = false;
  batch->taken = false;
}

}  // namespace

void beginLookupBatch() {
  // Clears taken, so a held batch must pass the age and writer checks again before this deadlock
  // reads in it.
  endLookupBatch();
  dbScan().batch.wanted = traceScan().config.noDatabase == 0;
}

void endLookupBatch() {
  LookupBatchState& batch = dbScan().batch;
  batch.wanted = false;
  batch.taken = false;
  batch.unavailable = false;
  // The reads stay open here; the hook lets a later block read end them once they are too old.
  if (batch.open) setBytesReadHook(releaseStaleLookupBatch);
}

bool openLookupBatch() {
  LookupBatchState& batch = dbScan().batch;
  if (!batch.wanted || batch.unavailable) return false;
  if (batch.taken) return true;
  if (batch.open) {
    // Held since an earlier deadlock: its state of the database is still
    // recent enough, unless someone waits to change it.
    if (!heldTooLong(batch) && !DbWritersWaiting()) {
      batch.taken = true;
      return true;
    }
    endReads(&batch);
  }
  uint64_t version = 0;
  for (;;) {
    SQLCA ca = {};
    if (DbBeginReads(&ca, &version) == 0) break;
    // Only a lock is retried; other codes, including 0 from an engine without batches, give up
    // until endLookupBatch clears the flag.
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
  batch.taken = true;
  // Read after the lock wait, so waiting does not age the batch.
  batch.openedAt = now();
  useLookupCacheAt(version);
  return true;
}

void pauseLookupBatch() { endReads(&dbScan().batch); }

void resetLookupBatch() {
  // Must come before the state is overwritten, or the open flag would be lost and DbEndReads not
  // called.
  endReads(&dbScan().batch);
  dbScan().batch = LookupBatchState{};
  clearLookupCache();
}

void releaseLookupBatch() {
  if (currentDbScan == nullptr) return;
  LookupBatchState& batch = currentDbScan->batch;
  if (batch.open && !batch.wanted) endReads(&batch);
}

void releaseStaleLookupBatch() {
  if (currentDbScan == nullptr) return;
  LookupBatchState& batch = currentDbScan->batch;
  if (batch.open && !batch.wanted && heldTooLong(batch)) endReads(&batch);
}

void setLookupHoldClock(int64_t (*clock)()) {
  clockInUse.store(clock != nullptr ? clock : steadyNanos,
                   std::memory_order_relaxed);
}
