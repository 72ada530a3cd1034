// One deadlock's lookups as one batch of reads (DbBeginReads): the table
// names, row data, isolation levels and statement texts of a deadlock are
// all read under one read lock, in one state of the database, taken at the
// first lookup that asks the engine.
//
// The read lock outlives its deadlock for a short while: a lock-dense
// trace has a deadlock every few tens of microseconds, and taking and
// giving back the lock for each was a sixth of such a run. Once a
// deadlock's value is built the batch is held, and the next deadlock's
// lookups read on in it, unless
//   - it began kLookupHoldNanos or more ago, or
//   - another process has begun to write the database and waits for the
//     lock (DbWritersWaiting).
// A held batch that has grown that old is also given back at the next
// block the trace's readers read (base/progress's read hook), and every
// held batch before the run waits (for a followed trace to grow, a thread
// for the others), when it stops using the database and when a scan is
// over (releaseLookupBatch). So each deadlock's lookups see
// one state of the database, at most about kLookupHoldNanos older than the
// deadlock, and another process that writes waits for at most about that
// long, besides the one deadlock's own lookups.
//
// Opening the batch checks the database's data version: when it differs
// from the one the lookup cache (db/lookup_cache.h) was filled under, the
// cache is cleared, so that a database changed between two deadlocks is
// asked again. A lock met while opening is waited out as a lookup waits
// out a lock (the progress line shows the wait); an engine that cannot
// hold a batch leaves every lookup to read on its own and the cache unused.
#ifndef VORNKAPE_DB_LOOKUP_BATCH_H_
#define VORNKAPE_DB_LOOKUP_BATCH_H_

#include <cstdint>

// How long a batch's read lock is held at most once a deadlock's lookups
// are over: a millisecond.
constexpr int64_t kLookupHoldNanos = 1000 * 1000;

// From now on the lookups read in one batch: the one held since the last
// deadlock, or one opened by the first of them that asks the engine.
// Nothing is asked of the engine here. Does nothing in a run without a
// database.
void beginLookupBatch();

// The deadlock's lookups are over: the lookups after it read on their own
// again, and the batch, when it was opened, is held (or ended at once when
// holding is off).
void endLookupBatch();

// Called by each lookup before it asks the engine: inside a batch not yet
// taken, takes the held one when it may be, or opens one as described
// above. True when a batch is open, and with it the lookup cache in force.
bool openLookupBatch();

// Ends the open batch's read transaction before the package is bound (the
// bind writes the database); the next lookup opens the batch again.
void pauseLookupBatch();

// Ends the run's batch, if any, and forgets its state, with the cache.
void resetLookupBatch();

// Ends the held batch of the calling thread's scan, if any (a batch whose
// deadlock's lookups are not over stays): before the run waits, and when a
// scan is over.
void releaseLookupBatch();

// releaseLookupBatch when the held batch has reached kLookupHoldNanos;
// outside a scan, nothing. The read hook: cheap when nothing is held.
void releaseStaleLookupBatch();

// Tests: the clock the batches' ages are taken from, nanoseconds on a
// steady clock; nullptr: the real one.
void setLookupHoldClock(int64_t (*clock)());

// releaseLookupBatch when leaving the scope, whatever way it is left.
class LookupHoldScope {
 public:
  LookupHoldScope() = default;
  ~LookupHoldScope() { releaseLookupBatch(); }
  LookupHoldScope(const LookupHoldScope&) = delete;
  LookupHoldScope& operator=(const LookupHoldScope&) = delete;
};

// Ends the open batch's lookups when leaving the scope, whatever way it is
// left.
class LookupBatchScope {
 public:
  LookupBatchScope() { beginLookupBatch(); }
  ~LookupBatchScope() { endLookupBatch(); }
  LookupBatchScope(const LookupBatchScope&) = delete;
  LookupBatchScope& operator=(const LookupBatchScope&) = delete;
};

#endif  // VORNKAPE_DB_LOOKUP_BATCH_H_
