// What the threads of one scan on several cores (driver/parallel_scan.h)
// share: the stretches of the trace, what each stretch's scan found, and
// the hand-over between the threads that scan and the main thread that
// hands the deadlocks on in trace order. Only the three parts of that scan
// use it: its plan (driver/parallel_plan.h), its workers
// (driver/parallel_worker.h) and its in-order merge (driver/parallel_scan.cpp).
#ifndef VORNKAPE_DRIVER_PARALLEL_RUN_H_
#define VORNKAPE_DRIVER_PARALLEL_RUN_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "base/console.h"
#include "db/engine.h"
#include "driver/scan_loop.h"
#include "report/deadlock_builder.h"
#include "trace/scan_state.h"
#include "trace/stretch_index.h"

class RunSelection;  // driver/run_selection.h

struct Stretch {
  TracePos begin;
  TracePos end;
};

// One deadlock of a stretch: its value, prepared for the writers where
// its rows' catalog index is known, and the console lines it gave.
struct StretchDeadlock {
  ConsoleRecording console;
  PreparedDeadlock prepared;
  bool ready = false;  // prepared; else the main thread settles it first
  // The thread's carried catalog index after the deadlock's lookups.
  int16_t carriedAfter = kCatalogIndexNotKnown;
};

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
  // What its deadlocks hold, about (heldBytesOf), counted in Run::heldBytes
  // until they are released.
  size_t heldBytes = 0;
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
  const std::vector<DeadlockWriter*>* writers = nullptr;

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
  // What the deadlocks of the scans not yet released hold, about.
  size_t heldBytes = 0;
};

#endif  // VORNKAPE_DRIVER_PARALLEL_RUN_H_
