// The scan loop's steps, shared by the scan on one core (runScanLoop,
// driver/driver.h) and the scan on several (driver/parallel_scan.h).
//
// A deadlock goes from the collector's tables to the writers in two steps:
// its value is built (lookups and replay, with their console lines) on the
// thread that collected it, then handed to the selection and the writers
// in trace order.
#ifndef VORNKAPE_DRIVER_SCAN_LOOP_H_
#define VORNKAPE_DRIVER_SCAN_LOOP_H_

#include <cstdint>
#include <string>
#include <vector>

#include "report/analysis/wait_graph.h"
#include "report/deadlock.h"
#include "report/writers/deadlock_writer.h"
#include "trace/scan_state.h"

class RunSelection;  // driver/run_selection.h

// Whether the deadlock of a pass that ended with status is one the trace
// ends inside (asked of a deadlock in progress only).
bool passCutShort(const TraceScan& scan, int16_t status);

// Builds the value of the deadlock scan just collected (making its lookups and
// its replay). A deadlock too large to collect is a console warning and a
// refused value. cutShort: the trace ends inside this deadlock; it is
// reported as far as it was read, and the console says so.
Deadlock buildCollectedDeadlock(TraceScan& scan, bool cutShort);

// Hands deadlock through selection (when given) to every writer: the two
// steps below on the calling thread, each writer writing it itself.
void handDeadlock(const std::vector<DeadlockWriter*>& writers,
                  RunSelection* selection, Deadlock deadlock);

// handDeadlock in two steps, for a deadlock built beside the main thread:
// prepareDeadlock takes the steps that depend on the deadlock alone (the
// names and filters of selection, the analysis, and the text of each of
// writers that has a formatter, but none for a deadlock whose replay the
// value does not hold: each writer writes that one itself, reading the
// replay again), and may run on any thread; handPrepared
// the rest, in trace order on the main thread, with the same writers.
// Together they hand the writers what handDeadlock hands them.
struct PreparedDeadlock {
  Deadlock deadlock;
  bool kept = true;
  WaitAnalysis analysis;
  // Per writer, the text its formatter made (DeadlockWriter); empty until
  // prepareDeadlock made them.
  std::vector<std::string> texts;
};
void prepareDeadlock(const RunSelection* selection,
                     const std::vector<DeadlockWriter*>& writers,
                     PreparedDeadlock* prepared);
void handPrepared(const std::vector<DeadlockWriter*>& writers,
                  RunSelection* selection, PreparedDeadlock* prepared);

// The console's word when the input cannot be positioned for the next pass.
void tellRepositionFailure(const TraceScan& scan);

#endif  // VORNKAPE_DRIVER_SCAN_LOOP_H_
