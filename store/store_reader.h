// Reading the deadlock history back: the deadlocks a store holds
// (store/deadlock_store.h wrote them), each as the deadlock value the run
// that read it from its trace built (report/deadlock.h), with the trace it
// came from and the host that read it.
//
// A reader returns the deadlocks trace by trace (in the order the store
// first met the traces), each trace's in trace order: the order the run
// over that trace handed them to its outputs. It reads them in batches of
// kBatchDeadlocks, so that a store of a million deadlocks never lies in
// memory at once.
//
// What a value holds and its outputs show comes back exactly, every fact
// the outputs show being stored: the lookups' answers and codes, row data,
// catalog indexes, lock counts, the replayed requests' text lines. The
// wait markers (DeadlockLock::waiters) are reckoned again from the
// transactions' wait locks, as the scan reckoned them; the wait-for
// analysis is the caller's (analyseWaits), as in a run over a trace.
// Nothing is hidden (DeadlockTransaction::hidden): the filters decide that.
//
// Deadlocks stored by schema version 1 lack a few facts, which read back
// as: a time record (has_time) when the deadlock has a time; catalog index
// -1 (row data shown as hex dumps), no cut fixed part; the isolation
// lookup's code 0; no text lines; applications only as their requests
// name them, each with unit of work start -1 and positioned.
//
// A reader never creates a store nor writes one: a destination that holds
// no store (no file, an empty database) is refused, as is a store of a
// newer schema. A store of an older schema is brought up to date
// (migrateStore) before it is read, as a run with --store would.
#ifndef VORNKAPE_STORE_STORE_READER_H_
#define VORNKAPE_STORE_STORE_READER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "report/deadlock.h"
#include "store/store_backend.h"

// Which deadlocks a reader returns. Every list given must hold (any of
// its entries); an empty list selects all.
struct StoreSelection {
  std::vector<std::string> hosts;   // the host that read the trace, exactly
  std::vector<std::string> traces;  // the trace's path as stored, exactly
  // Deadlocks whose time (seconds since 1970) lies in [fromSeconds,
  // toSeconds]; a deadlock without a time (refused, or no time record)
  // is then never returned.
  bool fromGiven = false;
  int64_t fromSeconds = 0;
  bool toGiven = false;
  int64_t toSeconds = 0;
};

// One deadlock of the store. deadlock.source names its trace and host.
struct StoredDeadlock {
  Deadlock deadlock;
  int64_t traceId = 0;
};

class StoreReader {
 public:
  explicit StoreReader(std::unique_ptr<StoreBackend> backend);

  // Checks that the store holds a history of a schema this program knows
  // (bringing an older one up to date) and sets what next() returns.
  // False with *error a one-line reason: "it holds no deadlock history",
  // the newer schema's text of migrateStore, or the back end's reason.
  bool open(const StoreSelection& selection, std::string* error);

  // The next deadlock into *out: true, or false at the end and when the
  // store failed (failed() then tells, error() why).
  bool next(StoredDeadlock* out);

  // How many deadlocks of the selected hosts and traces the store holds,
  // whatever their time. False with *error on failure.
  bool countInTraces(int64_t* count, std::string* error);

  bool failed() const { return failed_; }
  const std::string& error() const { return error_; }

  static constexpr int kBatchDeadlocks = 256;

 private:
  // The WHERE clause's conditions of the selection (after "WHERE "), with
  // their parameters appended to *params; "d" is deadlocks, "t" traces.
  std::string selectionSql(bool withTime, StoreRow* params) const;
  bool readBatch();
  bool readTransactions(const std::string& range, const StoreRow& params);
  bool readLocks(const std::string& range, const StoreRow& params);
  bool readApplications(const std::string& range, const StoreRow& params);
  // Reads each replay the batch's applications name once, up to the most
  // requests one of them names, and gives each application its first ones.
  bool readRequests(const std::string& range, const StoreRow& params);
  // The batch's deadlock of (traceId, offset), or nullptr.
  StoredDeadlock* find(int64_t traceId, int64_t offset);
  bool fail(const std::string& reason);

  std::unique_ptr<StoreBackend> backend_;
  StoreSelection selection_;
  std::vector<StoredDeadlock> batch_;
  // The batch's applications that replayed requests: which, and of what.
  struct ReplayNamed {
    StoredDeadlock* owner;
    size_t application;
    int64_t run;
    int64_t replay;
    int64_t count;
  };
  std::vector<ReplayNamed> replaysNamed_;
  size_t nextInBatch_ = 0;
  // The key of the last deadlock read: the next batch starts after it.
  int64_t lastTraceId_ = -1;
  int64_t lastOffset_ = 0;
  bool started_ = false;
  bool ended_ = false;
  bool failed_ = false;
  std::string error_;
};

#endif  // VORNKAPE_STORE_STORE_READER_H_
