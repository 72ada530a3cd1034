// A follower's run (--follow): the trace scanned to its end, then every
// deadlock written as soon as it is complete while the trace grows,
// through its rotation and truncation, until SIGTERM or SIGINT.
//
// Each deadlock, once complete (driver/follow_watch.h says when), goes to
// every writer; then the appended outputs (the report and JSON Lines) are
// flushed, the history store commits it, the console names it, and the
// state (--state=FILE, driver/follow_state.h) is written. The outputs
// written at the end (the summary, the HTML page, the DOT file) are the
// caller's to finish.
//
// The state makes a restart exact. A follower started again over the trace
// its state names reads it again from its start, as fast as a scan (the
// deadlocks its outputs hold already are not built, so no lookup and no
// replay is made for them), so that the units of work that began before
// the restart are seen whole; it writes only the deadlocks after the last
// one the state names. Each appended output is first cut back to the
// length the state gave it: what a follower killed while writing left
// beyond it is written again, whole. Over another trace (the old one was
// rotated away meanwhile) it starts at the new trace's start.
#ifndef VORNKAPE_DRIVER_FOLLOW_RUN_H_
#define VORNKAPE_DRIVER_FOLLOW_RUN_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/append_file.h"
#include "driver/follow_state.h"
#include "report/writers/deadlock_writer.h"
#include "report/writers/json_writer.h"
#include "store/deadlock_store.h"

class RunSelection;  // driver/run_selection.h

struct FollowRun {
  const std::vector<DeadlockWriter*>* writers = nullptr;
  RunSelection* selection = nullptr;
  // The appended outputs: the report first, then JSON Lines (when asked
  // for), whose writer json is.
  std::vector<AppendFile*> appended;
  JsonWriter* json = nullptr;
  // The history store, committed after each deadlock; renewStore opens it
  // anew for the trace fd reads (after a rotation or truncation), in the
  // same place among the writers.
  std::function<DeadlockStore*()> store;
  std::function<void(int fd)> renewStore;
  std::string statePath;  // empty: no state is kept
  // What the state file holds now; stateFailed: it could not be written
  // (told once on the console).
  FollowState state;
  bool stateFailed = false;
  // Whether any trace followed held a deadlock.
  bool deadlockFound = false;
};

// Writes the state (when --state names one) with lastOffset as the last
// deadlock written and each appended output's length now: after each
// deadlock, and once the outputs are finished at the run's end.
void saveFollowState(FollowRun& run, int64_t lastOffset);

// Where the state --state names tells of the trace the scan reads
// (traceScan().config.inputFile): the appended outputs are cut back to
// their lengths and JSON Lines numbers on. Returns the offset up to which
// the deadlocks are written already (-1: none), or, with *error set, -2
// when the state cannot be read.
int64_t resumeFollowState(FollowRun& run, std::string* error);

// The follower's loop over the trace of traceScan(), from where the scan
// stands; skipUpTo as resumeFollowState gave it. Returns when the run is
// asked to stop (or the trace can no longer be read).
void followTrace(FollowRun& run, int64_t skipUpTo);

#endif  // VORNKAPE_DRIVER_FOLLOW_RUN_H_
