// The deadlock history: a DeadlockWriter that keeps every deadlock a run
// reads (filters do not apply: it takes every deadlock) in a store, once.
//
// A deadlock is known by its trace and its offset, and checked by its
// fingerprint (deadlockFingerprint). A deadlock the store already holds is
// left as it is, unless the store holds it cut short and this run read it
// whole: it is then completed. Deadlocks go in batches (kept in memory
// until the batch is full), each written in one short
// transaction; every row has a unique key and is inserted with ON
// CONFLICT DO NOTHING, so that a run killed at any moment leaves whole
// batches only, and runs that write at once store nothing twice.
//
// A store that fails (a full disk, a server gone) takes nothing more: the
// run goes on, finish returns false, and failure() says why. What was
// committed before stays.
#ifndef VORNKAPE_STORE_DEADLOCK_STORE_H_
#define VORNKAPE_STORE_DEADLOCK_STORE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "report/analysis/table_names.h"
#include "report/writers/deadlock_writer.h"
#include "store/store_backend.h"
#include "store/trace_identity.h"

// What the store keeps of the run.
struct StoreRunInfo {
  int64_t startedAt = 0;  // seconds since 1970
  std::string toolVersion;
  std::string options;  // the command line, without any password
};

// A hash of what the trace says of deadlock (its time, victim,
// transactions and their locks and waits, in order), without the
// database's answers: the same deadlock read with or without a database,
// or by another version, has the same fingerprint.
std::string deadlockFingerprint(const Deadlock& deadlock);

// "YYYY-MM-DDTHH:MM:SSZ" of seconds since 1970.
std::string utcTimeText(int64_t seconds);

class DeadlockStore : public DeadlockWriter {
 public:
  // names (may be nullptr) stay the caller's: the names the shapes are
  // reckoned with, as for JSON Lines.
  DeadlockStore(std::unique_ptr<StoreBackend> backend,
                const TableNames* names = nullptr);
  ~DeadlockStore() override;

  // Brings the schema up to date, finds or records the trace, records the
  // run and reads which of the trace's deadlocks the store holds. False
  // with *error a one-line reason.
  bool open(const TraceIdentity& trace, const StoreRunInfo& run,
            std::string* error);

  bool write(const Deadlock& deadlock, const WaitAnalysis& analysis) override;
  // Commits the last batch and records how the run ended.
  bool finish(const Summary& summary) override;

  // Commits the deadlocks written so far now, without waiting for the
  // batch to fill (a follower commits each deadlock as it comes). False
  // when the store has failed.
  bool commit() { return commitBatch(); }

  bool failed() const { return failed_; }
  const std::string& failure() const { return failure_; }

  // Deadlocks of this run that the store took as new or completed.
  int64_t stored() const { return stored_; }

  // Deadlocks a batch holds before it is committed.
  static constexpr int kBatchDeadlocks = 512;
  static constexpr int kRowsPerInsert = 200;
  // Values a batch holds at most before it is committed (its deadlocks
  // are kept in memory until then).
  static constexpr int64_t kBatchValues = 400000;

 private:
  struct Known {
    std::string fingerprint;
    bool cutShort = false;
  };

  bool findTrace(const TraceIdentity& trace, std::string* error);
  bool insertDeadlock(const Deadlock& deadlock, const WaitAnalysis& analysis,
                      const std::string& fingerprint, bool completing);
  bool commitBatch();
  // A row of a child table, sent with others of its table as one INSERT
  // of up to kRowsPerInsert rows (insert is the statement of one row).
  bool queueRow(const char* insert, StoreRow row);
  bool flushRows(const char* insert);
  bool flushAllRows();
  // A statement of the batch, run when the batch is committed.
  bool defer(std::string sql, StoreRow params);
  bool fail(const std::string& reason);

  std::unique_ptr<StoreBackend> backend_;
  const TableNames* names_;
  int64_t traceId_ = 0;
  int64_t runId_ = 0;
  std::unordered_map<int64_t, Known> known_;
  struct PendingRows {
    StoreRow values;
    int rows = 0;
  };
  std::unordered_map<const char*, PendingRows> pending_;
  std::vector<std::pair<std::string, StoreRow>> deferred_;
  int64_t deferredValues_ = 0;
  bool inBatch_ = false;
  int batched_ = 0;
  int64_t stored_ = 0;
  bool failed_ = false;
  std::string failure_;
};

#endif  // VORNKAPE_STORE_DEADLOCK_STORE_H_
