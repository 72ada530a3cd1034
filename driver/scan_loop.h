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

#include "report/classic_report.h"
#include "report/deadlock.h"
#include "report/deadlock_writer.h"
#include "report/wait_graph.h"

class RunSelection;  // driver/run_selection.h

// Whether the deadlock of a pass that ended with status is one the trace
// ends inside (asked of a deadlock in progress only).
bool passCutShort(int16_t status);

// Builds the value of the deadlock just collected (making its lookups and
// its replay). A deadlock too large to collect is a console warning and a
// refused value. cutShort: the trace ends inside this deadlock; it is
// reported as far as it was read, and the console says so.
Deadlock buildCollectedDeadlock(bool cutShort);

// Hands deadlock through selection (when given) to every writer.
void handDeadlock(const std::vector<DeadlockWriter*>& writers,
                  RunSelection* selection, Deadlock deadlock);

// handDeadlock in two steps, for a deadlock built beside the main thread:
// prepareDeadlock takes the steps that depend on the deadlock alone (the
// names and filters of selection, the analysis, and, when classic is
// given, its section of the classic report), and may run on any thread;
// handPrepared the rest, in trace order on the main thread. Together they
// hand the writers what handDeadlock hands them.
struct PreparedDeadlock {
  Deadlock deadlock;
  bool kept = true;
  WaitAnalysis analysis;
  bool rendered = false;   // section holds the classic report's bytes
  std::string section;
};
void prepareDeadlock(const RunSelection* selection, const ClassicReport* classic,
                     PreparedDeadlock* prepared);
void handPrepared(const std::vector<DeadlockWriter*>& writers,
                  RunSelection* selection, ClassicReport* classic,
                  PreparedDeadlock* prepared);

// The console's word when the input cannot be positioned for the next pass.
void tellRepositionFailure();

#endif  // VORNKAPE_DRIVER_SCAN_LOOP_H_
