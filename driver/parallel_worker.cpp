#include "driver/parallel_worker.h"

#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "base/console.h"
#include "driver/parallel_plan.h"
#include "driver/scan_loop.h"
#include "driver/scan_state.h"
#include "report/deadlock.h"
#include "report/deadlock_builder.h"
#include "trace/scan_state.h"
#include "trace/scan_step.h"
#include "trace/stretch_index.h"
#include "trace/trace_reader.h"

namespace {

// At most this many stretches more than there are threads are scanned
// ahead of the one whose deadlocks the main thread hands on: the values
// waiting to be written stay a few stretches' worth.
constexpr size_t kStretchesAhead = 1;

bool holdsUnknownIndex(const Deadlock& deadlock) {
  for (const DeadlockTransaction& t : deadlock.transactions) {
    for (const DeadlockLock& lock : t.locks) {
      if (lock.rowData.catalogIndex == kCatalogIndexNotKnown) return true;
    }
  }
  return false;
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
      found.prepared.deadlock =
          buildCollectedDeadlock(state, passCutShort(state, status));
      found.carriedAfter = carriedCatalogIndex();
      found.ready = !holdsUnknownIndex(found.prepared.deadlock);
      if (found.ready) {
        prepareDeadlock(run.selection, *run.writers, &found.prepared);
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

}  // namespace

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
      scan->candidates = findStartCandidates(trace, stretch.begin, stretch.end);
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
