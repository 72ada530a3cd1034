// The deadlock history: a DeadlockWriter that keeps every deadlock a run
// reads (filters do not apply: it takes every deadlock) in a store, once.
//
// A deadlock is known by its trace and its offset, and checked by its
// fingerprint (deadlockFingerprint). A deadlock the store already holds is
// left as it is, unless the store holds it cut short and this run read it
// whole: it is then completed. One held whole and read whole again with
// another fingerprint (the trace kept its identity but not these bytes)
// is left as it is too, and counted (differing()). Deadlocks go in batches,
// each written in one short transaction: a batch's deadlock rows are inserted
// with ON CONFLICT DO NOTHING, and the rows of the deadlocks it took (those no
// other writer holds) follow in bulk. A run killed at any moment leaves
// whole batches only, and runs that write at once store nothing twice.
//
// write turns a deadlock into rows on the caller's thread; a writer thread
// of the store's own writes the full batches (at most kBatchesQueued wait
// for it), so that the store's work overlaps the scan's.
//
// A store that fails (a full disk, a server gone) takes nothing more: the
// run goes on, finish returns false, and failure() says why. What was
// committed before stays.
#ifndef VORNKAPE_STORE_DEADLOCK_STORE_H_
#define VORNKAPE_STORE_DEADLOCK_STORE_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "report/analysis/table_names.h"
#include "report/writers/deadlock_writer.h"
#include "store/store_backend.h"
#include "store/trace_identity.h"

class ReplayStatements;  // store/summary_rollup.h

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

  // For a run that reads several traces: the deadlocks written from now on
  // are trace's. Commits the batch, records that the run read the trace
  // before whole, then finds or records trace and records the run's read
  // of it as a run of its own (the same start, version and command line).
  // False when the store fails (failed() and failure() then say why).
  bool nextTrace(const TraceIdentity& trace);

  // Fails the store for reason, as a failed write would: it takes nothing
  // more, and what it committed stays.
  void failWith(const std::string& reason);

  bool write(const Deadlock& deadlock, const WaitAnalysis& analysis) override;
  // Commits the last batch and records how the run ended.
  bool finish(const Summary& summary) override;

  // Commits the deadlocks written so far now, without waiting for the
  // batch to fill, and waits for it (a follower commits each deadlock as
  // it comes). False when the store has failed.
  bool commit();

  bool failed() const { return failed_.load(); }
  std::string failure() const;

  // Deadlocks of this run that the store took as new or completed.
  int64_t stored() const { return stored_; }

  // Deadlocks of this run read whole at an offset where the store holds a
  // whole deadlock with another fingerprint: the store kept its own.
  int64_t differing() const { return differing_; }

  // Deadlocks a batch holds before it is committed.
  static constexpr int kBatchDeadlocks = 512;
  // Values a batch holds at most before it is committed (its rows are kept
  // in memory until then).
  static constexpr int64_t kBatchValues = 1000000;
  // Full batches that wait for the writer thread before write waits.
  static constexpr size_t kBatchesQueued = 2;

  struct Batch;  // the rows of a batch's deadlocks (deadlock_store.cpp)

 private:
  struct Known {
    std::string fingerprint;
    bool cutShort = false;
  };

  bool findTrace(const TraceIdentity& trace, std::string* error);
  // Records the run's read of trace and reads which of its deadlocks the
  // store holds.
  bool startTrace(const TraceIdentity& trace, std::string* error);
  // Records how the run's read of the current trace ended.
  bool finishTrace(const std::string& readError, std::string* error);
  void addDeadlock(const Deadlock& deadlock, const WaitAnalysis& analysis,
                   const std::string& fingerprint, bool completing);
  // Adds what the batch lacks of app's requests to the run's replays:
  // the replay that holds them and how many they are (0, 0 for none).
  // Gives statements what the requests name on the way (victim: app is
  // the victim's).
  std::pair<int64_t, int64_t> addReplay(const ReplayedApplication& app,
                                        bool victim,
                                        ReplayStatements* statements);
  void addReplayRequest(int64_t replay, int64_t index,
                        const ReplayedRequest& request);
  // Hands the batch being filled to the writer thread.
  void handOn();
  // The writer thread: writes the batches handed on, in order.
  void writeBatches();
  // Writes one batch in one transaction; false with the reason when it
  // could not.
  bool writeBatch(Batch& batch, std::string* reason);
  // Adds what the deadlocks of batch that it took add to the summary's
  // rollups (store/summary_rollup.h).
  bool writeRollups(const Batch& batch,
                    const std::unordered_set<int64_t>& taken);

  std::unique_ptr<StoreBackend> backend_;
  const TableNames* names_;
  int64_t traceId_ = 0;
  int64_t runId_ = 0;
  StoreRunInfo run_;
  std::unordered_map<int64_t, Known> known_;
  // The run's replays of the current trace, by where their unit of work
  // starts: the last one of each, how many requests it holds and the
  // chained hash of them. A deadlock later in the unit of work names the
  // same replay and adds only the requests it replayed beyond it.
  struct Replay {
    int64_t number = 0;
    int64_t count = 0;
    uint64_t chain = 0;
  };
  std::unordered_map<int64_t, Replay> replays_;
  int64_t replayCount_ = 0;
  std::unique_ptr<Batch> filling_;
  int64_t stored_ = 0;
  int64_t differing_ = 0;

  // Shared with the writer thread, under mutex_.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::unique_ptr<Batch>> queued_;
  // Batches written, emptied with their room kept: the next ones to fill.
  std::vector<std::unique_ptr<Batch>> spare_;
  bool writing_ = false;   // the thread is writing a batch
  bool stopping_ = false;  // the thread ends once the queue is empty
  std::string failure_;
  std::atomic<bool> failed_{false};
  std::thread writer_;
};

#endif  // VORNKAPE_STORE_DEADLOCK_STORE_H_
