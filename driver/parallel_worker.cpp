#include "driver/parallel_worker.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/console.h"
#include "db/lookup_batch.h"
#include "db/lookup_cache.h"
#include "driver/parallel_plan.h"
#include "driver/scan_loop.h"
#include "driver/scan_state.h"
#include "report/analysis/wait_graph.h"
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

// About the bytes a prepared deadlock holds: its value's blocks, its
// texts and its analysis, each block with a little for the allocator.
size_t heldBytesOf(const PreparedDeadlock& prepared) {
  constexpr size_t kBlock = 16;
  auto text = [](const std::string& s) {
    return s.capacity() > 15 ? s.capacity() + kBlock : 0;
  };
  size_t bytes = sizeof(StretchDeadlock);
  for (const std::string& t : prepared.texts) bytes += text(t);
  const Deadlock& d = prepared.deadlock;
  bytes += d.transactions.capacity() * sizeof(DeadlockTransaction) + kBlock;
  for (const DeadlockTransaction& t : d.transactions) {
    bytes += t.locks.capacity() * sizeof(DeadlockLock) + kBlock;
    for (const DeadlockLock& lock : t.locks) {
      bytes += lock.waiters.capacity() * sizeof(int) +
               lock.rowData.fixed.capacity() +
               lock.rowData.variable.capacity() + text(lock.table.creator) +
               text(lock.table.name) + 3 * kBlock;
    }
  }
  bytes += d.applications.capacity() * sizeof(ReplayedApplication) + kBlock;
  for (const ReplayedApplication& a : d.applications) {
    bytes += a.requests.held().capacity() * sizeof(ReplayedRequest) + kBlock;
    for (const ReplayedRequest& r : a.requests.held()) {
      bytes += text(r.statementText) + r.textLines.bytes().size() + kBlock;
    }
  }
  const WaitAnalysis& w = prepared.analysis;
  bytes += w.edges.capacity() * sizeof(WaitEdge) +
           w.cycles.capacity() * sizeof(WaitCycle) +
           w.bystanders.capacity() * sizeof(Bystander) +
           (w.cycleOf.capacity() + w.victims.capacity()) * sizeof(int) +
           5 * kBlock;
  for (const WaitCycle& cycle : w.cycles) {
    bytes +=
        (cycle.edges.capacity() + cycle.transactions.capacity()) * sizeof(int) +
        2 * kBlock;
  }
  return bytes;
}

// Counts what the deadlock just added to scan holds and, while the
// deadlocks scanned ahead hold more than run.options.heldBytesAhead, waits:
// for the
// main thread to reach stretch k (which never waits, so the hand-on goes
// on), or to release enough. Releases the scans handed on meanwhile.
void holdBack(Run& run, size_t k, StretchScan* scan) {
  size_t bytes = heldBytesOf(scan->deadlocks.back().prepared);
  scan->heldBytes += bytes;
  std::unique_lock<std::mutex> hold(run.lock);
  run.heldBytes += bytes;
  for (;;) {
    if (run.cancelled || k <= run.handedOn ||
        run.heldBytes <= run.options.heldBytesAhead) {
      return;
    }
    if (!run.spent.empty()) {
      std::vector<StretchScan> spent;
      spent.swap(run.spent);
      hold.unlock();
      releaseSpent(run, &spent);
      hold.lock();
      continue;
    }
    releaseLookupBatch();  // no other process waits for this thread's wait
    run.changed.wait(hold);
  }
}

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
void scanFrom(Run& run, size_t k, bool ahead, TraceScan& state, TracePos after,
              TraceInput* input, StretchScan* scan) {
  const Stretch& stretch = run.stretches[k];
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
      if (ahead) holdBack(run, k, scan);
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

void releaseSpent(Run& run, std::vector<StretchScan>* spent) {
  size_t bytes = 0;
  for (const StretchScan& scan : *spent) bytes += scan.heldBytes;
  spent->clear();
  if (bytes == 0) return;
  std::lock_guard<std::mutex> hold(run.lock);
  run.heldBytes -= bytes;
  run.changed.notify_all();
}

// Scans stretch k on the calling thread (see scanFrom); with kGuessStart
// from its likely first start.
void scanStretch(Run& run, size_t k, Engine* engine, TracePos after,
                 StretchScan* scan, bool ahead) {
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
      scanFrom(run, k, ahead, trace, after, input, scan);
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
  releaseLookupBatch();
  keepLookupsForNextScan();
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
        releaseSpent(run, &spent);
        StretchScan scan;
        try {
          scanStretch(run, k, engine, k == 0 ? kNoPosition : kGuessStart, &scan,
                      true);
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
