#include "driver/parallel_scan.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "base/console.h"
#include "base/progress.h"
#include "db/catalog_queries.h"
#include "db/connection.h"
#include "db/engine.h"
#include "db/lookup_batch.h"
#include "driver/parallel_reads.h"
#include "driver/run_selection.h"
#include "driver/scan_loop.h"
#include "driver/scan_state.h"
#include "report/deadlock.h"
#include "report/deadlock_builder.h"
#include "trace/stretch_index.h"
#include "trace/deadlock_model.h"
#include "trace/run_config.h"
#include "trace/scan_step.h"
#include "trace/trace_reader.h"
#include "trace/scan_state.h"
#include "db/db_scan.h"

namespace {

// The cores a test lets the scan use; 0: those the process may run on.
int scanCores = 0;

// The cores this process may run on, which a container or taskset may
// hold below the machine's.
int usableCores() {
  if (scanCores > 0) return scanCores;
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    return std::max(1, CPU_COUNT(&allowed));
  }
  unsigned cores = std::thread::hardware_concurrency();
  return cores > 1 ? static_cast<int>(cores) : 1;
}

// At most this many stretches more than there are threads are scanned
// ahead of the one whose deadlocks the main thread hands on: the values
// waiting to be written stay a few stretches' worth.
constexpr size_t kStretchesAhead = 1;

// The file id whose table name the package check asks for: any but the one
// answered without asking.
constexpr uint16_t kCheckedFileId = 2;

struct Stretch {
  TracePos begin;
  TracePos end;
};

// The size of the input's bytes; -1 when it is not a regular file or bytes
// in memory.
int64_t inputSize(const TraceInput* input) {
  if (input->fd < 0) return static_cast<int64_t>(input->memorySize);
  struct stat info;
  if (fstat(input->fd, &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  return static_cast<int64_t>(info.st_size);
}

// The stretches of the trace; *failure gets the earliest read that failed.
std::vector<Stretch> cutTrace(const TraceInput* input, int64_t size, int jobs,
                              int64_t stretchBytes,
                              ReadFailure* failure) {
  // A stretch holds a line at least, a byte at least.
  int64_t pieces = std::min<int64_t>(
      size, std::max<int64_t>(jobs, (size + stretchBytes - 1) / stretchBytes));
  std::vector<Stretch> stretches;
  TracePos begin = 0;
  for (int64_t i = 1; i <= pieces && begin < size; ++i) {
    ReadFailure failed;
    TracePos end = i == pieces
                       ? size
                       : lineStartFrom(input, size * i / pieces, size, &failed);
    keepEarlier(failed, failure);
    if (end <= begin) continue;
    stretches.push_back({begin, end});
    begin = end;
  }
  return stretches;
}

// A further reader over the same bytes as input, for another thread.
TraceInput* openAlongside(const TraceInput* input) {
  if (input->fd < 0) return openTraceMemory(input->memory, input->memorySize);
  int fd = fcntl(input->fd, F_DUPFD_CLOEXEC, 0);
  return fd < 0 ? nullptr : openTraceDescriptor(fd);
}

// Runs work(i) for every i below count on up to jobs threads. An exception
// of work's reaches the caller, once every thread has ended; so does the
// system's refusal of the first thread (of a later one, the threads
// started do the work).
void runSideBySide(size_t count, int jobs,
                   const std::function<void(size_t)>& work) {
  std::atomic<size_t> next{0};
  std::vector<std::thread> threads;
  size_t threadCount = std::min<size_t>(static_cast<size_t>(jobs), count);
  std::vector<std::exception_ptr> failures(threadCount);
  std::exception_ptr refused;
  threads.reserve(threadCount);
  for (size_t t = 0; t < threadCount; ++t) {
    try {
      threads.emplace_back([&, t] {
        try {
          for (size_t i = next++; i < count; i = next++) work(i);
        } catch (...) {
          failures[t] = std::current_exception();
          next = count;
        }
      });
    } catch (...) {
      if (threads.empty()) refused = std::current_exception();
      break;
    }
  }
  for (std::thread& thread : threads) thread.join();
  if (refused) std::rethrow_exception(refused);
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}


// One deadlock of a stretch: its value, prepared for the writers where
// its rows' catalog index is known, and the console lines it gave.
struct StretchDeadlock {
  ConsoleRecording console;
  PreparedDeadlock prepared;
  bool ready = false;  // prepared; else the main thread settles it first
  // The thread's carried catalog index after the deadlock's lookups.
  int16_t carriedAfter = kCatalogIndexNotKnown;
};

bool holdsUnknownIndex(const Deadlock& deadlock) {
  for (const DeadlockTransaction& t : deadlock.transactions) {
    for (const DeadlockLock& lock : t.locks) {
      if (lock.rowData.catalogIndex == kCatalogIndexNotKnown) return true;
    }
  }
  return false;
}

// Where a stretch's scan lets deadlocks start: after a given position (the
// deadlock in progress before the stretch ends there), or, guessing, at the
// stretch's likely first start (StartCandidates).
constexpr TracePos kGuessStart = -2;

struct StretchScan {
  std::vector<StretchDeadlock> deadlocks;
  ConsoleRecording closing;  // after the last deadlock (a failed seek)
  bool guessed = false;
  StartCandidates candidates;  // when guessed
  // Where the deadlock after the stretch's last one starts, the record that
  // completed it; kNoPosition when the input ended inside it.
  TracePos nextStart = kNoPosition;
  bool stopped = false;  // the scan of the trace ends with this stretch
  int readError = 0;
  TracePos readErrorPos = 0;
  std::exception_ptr failure;
  bool done = false;
};

// What every thread of one run shares.
struct Run {
  // The run's configuration, names and choices, which every stretch's scan
  // starts with.
  RunConfig config;
  RunNames names;
  ScanOptions options;
  const TraceInput* input = nullptr;
  std::vector<Stretch> stretches;
  std::vector<std::vector<UowEntry>> openUnits;
  // An engine a thread, and one for a stretch scanned again.
  std::vector<std::unique_ptr<Engine>> engines;
  // Whether the package is bound, as the run knows it: each stretch's scan
  // starts knowing it.
  int16_t bindDone = 0;
  int16_t carried = 0;  // the main thread's carried catalog index
  const RunSelection* selection = nullptr;

  std::mutex lock;
  std::condition_variable changed;
  std::vector<StretchScan> scans;
  std::atomic<size_t> next{0};  // the next stretch a thread takes
  size_t handedOn = 0;  // stretches whose deadlocks the main thread took
  bool cancelled = false;
  // Scans whose deadlocks the main thread has handed on, for a thread of
  // the second reading to release: the values are many small blocks, and
  // the main thread keeps to writing.
  std::vector<StretchScan> spent;
};

// A fresh scan state for a scan of run's trace: the run's names, database
// and choices, input as its trace, no report, engine for its lookups and
// the package as bound as the run knows it.
std::unique_ptr<ScanState> freshScan(const Run& run, TraceInput* input,
                                     Engine* engine) {
  std::unique_ptr<ScanState> state = newScanState();
  state->trace.options = run.options;
  state->trace.config = run.config;
  state->trace.config.inputFile = input;
  state->trace.config.outputFile = nullptr;
  state->trace.names = run.names;
  state->db.engine = engine;
  state->db.bindDone = run.bindDone;
  return state;
}

// The scan of a stretch on its thread, as the scan on one core scans it
// from the stretch's start, with the units of work open there. No deadlock
// record at or before position after starts a deadlock, as when the scan
// on one core reads the stretch of the deadlock in progress again.
void scanFrom(const Run& run, TraceScan& state, TracePos after,
              TraceInput* input, const Stretch& stretch, StretchScan* scan) {
  CollectorState& s = state.collector;
  s.lastRecordPos = after;
  state.scanLimit = stretch.end;
  if (!seekTrace(input, stretch.begin)) {
    scan->stopped = true;
    return;
  }
  for (;;) {
    resetDeadlockState(s);
    StretchDeadlock found;
    recordConsole(&found.console);
    int16_t status = scanPass(state);
    bool reported = s.deadlockStartPos != kNoPosition;
    if (reported) {
      found.prepared.deadlock = buildCollectedDeadlock(state, passCutShort(state, status));
      found.carriedAfter = carriedCatalogIndex();
      found.ready = !holdsUnknownIndex(found.prepared.deadlock);
      if (found.ready) {
        prepareDeadlock(run.selection, &found.prepared);
      }
      scan->deadlocks.push_back(std::move(found));
      scan->nextStart = passCompletedAt(state);
    }
    recordConsole(nullptr);
    if (status == kEndOfInput) break;
    if (scan->nextStart >= stretch.end) break;
    if (!resumeAfterDeadlock(state)) {
      recordConsole(&scan->closing);
      tellRepositionFailure(state);
      recordConsole(nullptr);
      scan->stopped = true;
      break;
    }
  }
}

// Scans stretch k on the calling thread (see scanFrom); with kGuessStart
// from its likely first start.
void scanStretch(Run& run, size_t k, Engine* engine, TracePos after,
                 StretchScan* scan) {
  TraceInput* input = openAlongside(run.input);
  if (input == nullptr) {
    scan->stopped = true;
    scan->readError = errno;
    return;
  }
  std::unique_ptr<ScanState> state = freshScan(run, input, engine);
  ScopedScan inScan(*state);
  TraceScan& trace = state->trace;
  trace.uowTable = run.openUnits[k];
  trace.tracker.uowCount = static_cast<int32_t>(trace.uowTable.size());
  // Without a database no table name is ever delivered: the index stays
  // the one the run started with.
  state->report.carriedCatalogIndex =
      k == 0 || run.config.noDatabase ? run.carried : kCatalogIndexNotKnown;
  const Stretch& stretch = run.stretches[k];
  ReadFailure failed;
  if (startAtBlock(input, stretch.begin, &failed)) {
    if (after == kGuessStart) {
      scan->guessed = true;
      scan->candidates =
          findStartCandidates(trace, stretch.begin, stretch.end);
      after = scan->candidates.firstLikely - 1;
    }
    if (!scan->guessed || scan->candidates.firstLikely != kNoPosition) {
      scanFrom(run, trace, after, input, stretch, scan);
    }
  }
  if (input->readError != 0) {
    failed.error = input->readError;
    failed.begin = input->readErrorPos;
  }
  if (failed.error != 0) {
    scan->stopped = true;
    scan->readError = failed.error;
    scan->readErrorPos = failed.begin;
  }
  closeTrace(input);
}

// Whether the guessed scan of a stretch is the one the scan on one core
// makes: the deadlock in progress before it ends where the guess starts,
// or, with none in progress, no record numbered 10 comes before the guess.
bool guessHolds(const StretchScan& scan, bool inProgress, TracePos nextStart) {
  if (!scan.guessed) return true;
  if (!inProgress) {
    return scan.candidates.firstNumbered == scan.candidates.firstLikely;
  }
  return scan.candidates.firstLikely == nextStart;
}

// The first reading: every stretch's index, side by side. False when the
// trace is to be scanned on one core, *failure then the earliest read
// that failed before the trace ends (it comes in holding the cut's, none
// when it holds none); else run.stretches ends with the last stretch the
// trace reaches and run.openUnits is set.
bool indexStretches(Run& run, int jobs, ReadFailure* failure) {
  size_t count = run.stretches.size();
  std::vector<StretchIndex> indexes(count);
  std::vector<char> sound(count, 0);
  std::vector<ReadFailure> failures(count);
  runSideBySide(count, jobs, [&](size_t k) {
    TraceInput* input = openAlongside(run.input);
    if (input == nullptr) return;
    std::unique_ptr<ScanState> state = freshScan(run, input, nullptr);
    ScopedScan inScan(*state);
    const Stretch& stretch = run.stretches[k];
    if (startAtBlock(input, stretch.begin, &failures[k])) {
      indexes[k] = indexStretch(state->trace, stretch.begin, stretch.end);
    }
    if (input->readError != 0) {
      failures[k] = {
          input->readErrorPos,
          input->readErrorPos + static_cast<TracePos>(kTraceBufferSize),
          input->readError};
    }
    sound[k] = failures[k].error == 0;
    closeTrace(input);
  });
  // The trace ends where a stretch read whole ends the input (a Ctrl-Z):
  // a read past it that failed is not one the scan on one core makes.
  TracePos reach = INT64_MAX;
  for (size_t k = 0; k < count && reach == INT64_MAX; ++k) {
    if (sound[k] && indexes[k].regular && indexes[k].inputEnded) {
      reach = run.stretches[k].end;
    }
  }
  if (failure->begin >= reach) *failure = ReadFailure();
  for (const ReadFailure& failed : failures) {
    if (failed.begin < reach) keepEarlier(failed, failure);
  }
  if (failure->error != 0) return false;
  size_t last = count;
  for (size_t k = 0; k < count && last == count; ++k) {
    if (!sound[k] || !indexes[k].regular) return false;
    if (indexes[k].inputEnded) last = k;
  }
  if (last < count) {
    run.stretches.resize(last + 1);
    indexes.resize(last + 1);
  }
  run.openUnits = openUnitsOfWork(indexes);
  return true;
}

// An engine a thread (the lookups of a run without a database are
// answered by the engine too), with a database a connection a thread, and
// the package checked (bound where it is missing, as the first lookup of
// the scan on one core would bind it) on one of them, so that no thread
// binds while others read.
bool openConnections(Run& run, int jobs) {
  if (!embeddedEngineInUse()) return false;
  for (int t = 0; t <= jobs; ++t) {
    run.engines.push_back(newEmbeddedEngine());
    if (!run.config.noDatabase && !startUsingOnEngine(*run.engines.back())) {
      run.engines.pop_back();
      return false;
    }
  }
  if (run.config.noDatabase) return true;
  // In a scan of its own: what the check's lookup said and kept is not the
  // run's; only the bind stays.
  std::unique_ptr<ScanState> check =
      freshScan(run, nullptr, run.engines.front().get());
  ScopedScan inCheck(*check);
  ConsoleRecording said;
  recordConsole(&said);
  bool bound;
  {
    LookupBatchScope batch;
    bound = lookupTableName(kCheckedFileId).result != kLookupBindFailed;
  }
  recordConsole(nullptr);
  if (bound) run.bindDone = check->db.bindDone;
  return bound;
}

void closeConnections(Run& run) {
  if (!run.config.noDatabase) {
    for (auto& engine : run.engines) stopUsingOnEngine(*engine);
  }
  run.engines.clear();
}

// Starts the threads of the second reading: each takes the next stretch,
// no further ahead of the main thread than kStretchesAhead. Where the
// system refuses a thread, the threads started do the work; where it
// refuses the first, its exception reaches the caller.
std::vector<std::thread> startScanning(Run& run, int jobs) {
  std::vector<std::thread> threads;
  threads.reserve(static_cast<size_t>(jobs));
  size_t window = static_cast<size_t>(jobs) + kStretchesAhead;
  for (int t = 0; t < jobs; ++t) {
    Engine* engine = run.engines[t].get();
    auto scanning = [&run, window, engine] {
      for (;;) {
        size_t k = run.next++;
        if (k >= run.stretches.size()) return;
        std::vector<StretchScan> spent;
        {
          std::unique_lock<std::mutex> hold(run.lock);
          run.changed.wait(
              hold, [&] { return run.cancelled || k < run.handedOn + window; });
          if (run.cancelled) return;
          spent.swap(run.spent);
        }
        spent.clear();
        StretchScan scan;
        try {
          scanStretch(run, k, engine, k == 0 ? kNoPosition : kGuessStart,
                      &scan);
        } catch (...) {
          // Told by the main thread, as the scan on one core tells it.
          scan.failure = std::current_exception();
          scan.stopped = true;
        }
        std::lock_guard<std::mutex> hold(run.lock);
        scan.done = true;
        run.scans[k] = std::move(scan);
        run.changed.notify_all();
      }
    };
    try {
      threads.emplace_back(scanning);
    } catch (...) {
      if (!threads.empty()) break;
      throw;
    }
  }
  return threads;
}

// The scan of stretch k as the scan on one core makes it, once the
// stretches before it are handed on: the thread's, when its guess held;
// none, when the deadlock in progress runs past the stretch (or to the
// input's end, which ends the scan); else the stretch scanned again from
// where that deadlock ends.
StretchScan settledScan(Run& run, size_t k, bool inProgress,
                        TracePos nextStart) {
  StretchScan scan;
  {
    std::unique_lock<std::mutex> hold(run.lock);
    run.changed.wait(hold, [&] { return run.scans[k].done; });
    scan = std::move(run.scans[k]);
    run.scans[k] = StretchScan();
  }
  if (scan.failure || scan.readError != 0) return scan;
  if (inProgress &&
      (nextStart == kNoPosition || nextStart >= run.stretches[k].end)) {
    StretchScan none;
    none.stopped = nextStart == kNoPosition;
    return none;
  }
  if (guessHolds(scan, inProgress, nextStart)) return scan;
  // In a scan of its own, on the main thread.
  StretchScan again;
  TracePos after = inProgress ? nextStart - 1 : kNoPosition;
  scanStretch(run, k, run.engines.back().get(), after, &again);
  return again;
}

}  // namespace

void setScanCores(int cores) { scanCores = cores > 0 ? cores : 0; }

int defaultJobs(int64_t size) {
  return size < kParallelTraceBytes ? 1 : usableCores();
}

bool runParallelScan(const std::vector<DeadlockWriter*>& writers,
                     RunSelection* selection, int jobs) {
  TraceScan& state = traceScan();
  TraceInput* input = state.config.inputFile;
  int64_t size = inputSize(input);
  if (size <= 0 || tellTrace(input) != 0) return false;
  decideConsoleColours();
  Run run;
  run.config = state.config;
  run.names = state.names;
  run.options = state.options;
  run.input = input;
  // No more threads than cores, nor than stretches: more would only wait,
  // each with its stack, its engine and its share of the trace's cut.
  jobs = std::min(jobs, usableCores());
  ReadFailure failure;
  run.stretches =
      cutTrace(input, size, jobs, state.options.stretchBytes, &failure);
  jobs = static_cast<int>(
      std::min(static_cast<size_t>(jobs), run.stretches.size()));
  run.bindDone = dbScan().bindDone;
  run.carried = carriedCatalogIndex();
  run.selection = selection;
  if (run.stretches.size() < 2 || !indexStretches(run, jobs, &failure)) {
    if (failure.error != 0) keepUnreadable(input, failure);
    return false;
  }
  if (!openConnections(run, jobs)) {
    closeConnections(run);
    return false;
  }
  dbScan().bindDone = run.bindDone;
  run.scans.resize(run.stretches.size());
  // However the hand-on ends (an exception of a thread's included), the
  // threads stop and end and the connections close.
  struct Ending {
    Run& run;
    std::vector<std::thread> threads;
    ~Ending() {
      {
        std::lock_guard<std::mutex> hold(run.lock);
        run.cancelled = true;
        run.changed.notify_all();
      }
      for (std::thread& thread : threads) thread.join();
      closeConnections(run);
    }
  } ending{run, startScanning(run, jobs)};

  // The deadlocks go on in trace order, stretch by stretch. Whether a
  // deadlock is in progress at a stretch's start, and where the one after
  // it starts, is known once the stretches before it are handed on.
  int16_t carried = run.carried;
  bool inProgress = false;
  TracePos nextStart = kNoPosition;  // with inProgress: kNoPosition, none
  for (size_t k = 0; k < run.stretches.size(); ++k) {
    StretchScan scan = settledScan(run, k, inProgress, nextStart);
    if (scan.failure) std::rethrow_exception(scan.failure);
    for (StretchDeadlock& item : scan.deadlocks) {
      tellRecordedConsole(item.console);
      if (!item.ready) {
        settleCatalogIndex(&item.prepared.deadlock, &carried);
        prepareDeadlock(selection, &item.prepared);
      } else if (item.carriedAfter != kCatalogIndexNotKnown) {
        carried = item.carriedAfter;
      }
      handPrepared(writers, selection, &item.prepared);
      noteDeadlockReported();
      state.collector.deadlockFound = 1;
    }
    tellRecordedConsole(scan.closing);
    if (!scan.deadlocks.empty()) {
      inProgress = true;
      nextStart = scan.nextStart;
    }
    noteBytesRead(run.stretches[k].end);
    bool stopped = scan.stopped;
    if (scan.readError != 0 && input->readError == 0) {
      input->readError = scan.readError;
      input->readErrorPos = scan.readErrorPos;
    }
    std::lock_guard<std::mutex> hold(run.lock);
    run.handedOn = k + 1;
    run.spent.push_back(std::move(scan));
    run.changed.notify_all();
    if (stopped) break;
  }
  carryCatalogIndex(carried);
  return true;
}
