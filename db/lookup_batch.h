// One deadlock's lookups as one batch of reads (DbBeginReads): the table
// names, row data, isolation levels and statement texts of a deadlock are
// all read under one read lock, taken at the first lookup that asks the
// engine and given back when the deadlock's value is built. Other
// processes are held off from writing only for that time.
//
// Opening the batch checks the database's data version: when it differs
// from the one the lookup cache (db/lookup_cache.h) was filled under, the
// cache is cleared, so that a database changed between two deadlocks is
// asked again. A lock met while opening is waited out as a lookup waits
// out a lock (the progress line shows the wait); an engine that cannot
// hold a batch leaves every lookup to read on its own and the cache unused.
#ifndef VORNKAPE_DB_LOOKUP_BATCH_H_
#define VORNKAPE_DB_LOOKUP_BATCH_H_

// From now on the lookups read in one batch, opened by the first of them
// that asks the engine. Nothing is asked of the engine here. Does nothing
// in a run without a database.
void beginLookupBatch();

// Ends the batch (DbEndReads when it was opened); the lookups after it
// read on their own again.
void endLookupBatch();

// Called by each lookup before it asks the engine: inside a batch not yet
// open, opens it as described above. True when a batch is open, and with
// it the lookup cache in force.
bool openLookupBatch();

// Ends the open batch's read transaction before the package is bound (the
// bind writes the database); the next lookup opens the batch again.
void pauseLookupBatch();

// Ends the run's batch, if any, and forgets its state, with the cache.
void resetLookupBatch();

// Ends the open batch when leaving the scope, whatever way it is left.
class LookupBatchScope {
 public:
  LookupBatchScope() { beginLookupBatch(); }
  ~LookupBatchScope() { endLookupBatch(); }
  LookupBatchScope(const LookupBatchScope&) = delete;
  LookupBatchScope& operator=(const LookupBatchScope&) = delete;
};

#endif  // VORNKAPE_DB_LOOKUP_BATCH_H_
