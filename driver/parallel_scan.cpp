#include "driver/parallel_scan.h"

#include <malloc.h>
#include <sched.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/console.h"
#include "base/progress.h"
#include "db/db_scan.h"
#include "driver/parallel_plan.h"
#include "driver/parallel_reads.h"
#include "driver/parallel_run.h"
#include "driver/parallel_worker.h"
#include "driver/run_selection.h"
#include "driver/scan_loop.h"
#include "driver/scan_state.h"
#include "report/deadlock_builder.h"
#include "trace/scan_state.h"
#include "trace/trace_reader.h"

// The in-order merge: the main thread takes each stretch's scan in trace
// order, settles it (the worker's guess of where its first deadlock starts
// checked against the stretches before it, the stretch scanned again where
// the guess did not hold) and hands its deadlocks on.

namespace {

// The cores a test lets the scan use; 0: those the process may run on.
int scanCores = 0;

constexpr int kArenas = 2;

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
  // The thread's scan, when it is not the one that counts.
  auto release = [&run](StretchScan* discarded) {
    std::vector<StretchScan> spent;
    spent.push_back(std::move(*discarded));
    releaseSpent(run, &spent);
  };
  if (inProgress &&
      (nextStart == kNoPosition || nextStart >= run.stretches[k].end)) {
    release(&scan);
    StretchScan none;
    none.stopped = nextStart == kNoPosition;
    return none;
  }
  if (guessHolds(scan, inProgress, nextStart)) return scan;
  release(&scan);
  // In a scan of its own, on the main thread.
  StretchScan again;
  TracePos after = inProgress ? nextStart - 1 : kNoPosition;
  scanStretch(run, k, run.engines.back().get(), after, &again);
  return again;
}

// The allocator gives each thread an arena of its own (up to eight a
// core), and an arena keeps the pages of what was freed in it: the values
// a thread built and another released would in time be held once in every
// arena. Two arenas, one for the main thread and one the scanning threads
// share, keep what the values ahead hold about what they hold at their
// most; the threads take small blocks from caches of their own, so they
// seldom wait for the shared one. Set before the first thread starts.
void limitArenas() {
  static bool limited = false;
  if (limited) return;
  limited = true;
  mallopt(M_ARENA_MAX, kArenas);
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
  limitArenas();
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
  run.writers = &writers;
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
        prepareDeadlock(selection, writers, &item.prepared);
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
