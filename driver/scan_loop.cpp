#include "driver/scan_loop.h"

#include <algorithm>
#include <string>
#include <utility>

#include "base/console.h"
#include "base/progress.h"
#include "db/lookup_batch.h"
#include "driver/driver.h"
#include "driver/parallel_scan.h"
#include "driver/run_files.h"
#include "driver/run_selection.h"
#include "report/analysis/wait_graph.h"
#include "report/deadlock_builder.h"
#include "trace/deadlock_collector.h"
#include "trace/deadlock_model.h"
#include "trace/run_config.h"
#include "trace/scan_state.h"
#include "trace/scan_step.h"
#include "trace/trace_reader.h"

bool passCutShort(const TraceScan& scan, int16_t status) {
  return status == kEndOfInput && !scan.collector.deadlockOverflow &&
         deadlockCutByEndOfInput();
}

Deadlock buildCollectedDeadlock(TraceScan& scan, bool cutShort) {
  const CollectorState& s = scan.collector;
  if (s.deadlockOverflow) {
    Deadlock deadlock = refusedDeadlock(scan);
    deadlock.traceName = scan.names.deadlockTrace;
    setConsoleColour(kColourWarning);
    consolePrint("%s\n", refusalText(deadlock).c_str());
    return deadlock;
  }
  if (cutShort) {
    setConsoleColour(kColourWarning);
    consolePrint(
        "The trace ends inside the deadlock at offset %lld: it is reported "
        "as far as it was read.\n",
        static_cast<long long>(s.deadlockStartPos));
  }
  Deadlock deadlock = buildDeadlock(scan);
  deadlock.cutShort = cutShort;
  deadlock.traceName = scan.names.deadlockTrace;
  return deadlock;
}

void handDeadlock(const std::vector<DeadlockWriter*>& writers,
                  RunSelection* selection, Deadlock deadlock) {
  PreparedDeadlock prepared;
  prepared.deadlock = std::move(deadlock);
  // No text is made ahead: each writer writes the deadlock itself.
  prepareDeadlock(selection, {}, &prepared);
  handPrepared(writers, selection, &prepared);
}

void prepareDeadlock(const RunSelection* selection,
                     const std::vector<DeadlockWriter*>& writers,
                     PreparedDeadlock* prepared) {
  Deadlock& deadlock = prepared->deadlock;
  prepared->kept = selection == nullptr || selection->prepare(&deadlock);
  if (!prepared->kept) return;
  prepared->analysis = analyseWaits(deadlock);
  // A replay the value does not hold would be one long text: the writers
  // write it themselves, as they read it again.
  if (std::any_of(deadlock.applications.begin(), deadlock.applications.end(),
                  [](const ReplayedApplication& application) {
                    return application.requests.streamed();
                  })) {
    return;
  }
  prepared->texts.assign(writers.size(), std::string());
  for (size_t i = 0; i < writers.size(); ++i) {
    const DeadlockWriter::Formatter& format = writers[i]->formatter();
    if (format) prepared->texts[i] = format(deadlock, prepared->analysis);
  }
}

void handPrepared(const std::vector<DeadlockWriter*>& writers,
                  RunSelection* selection, PreparedDeadlock* prepared) {
  // The filters decide what the writers see, never what the scan reads.
  if (selection != nullptr) selection->count(prepared->kept);
  if (!prepared->kept) {
    // A writer that keeps every deadlock sees those the filters leave out.
    bool analysed = false;
    for (DeadlockWriter* writer : writers) {
      if (!writer->takesEveryDeadlock()) continue;
      if (!analysed) prepared->analysis = analyseWaits(prepared->deadlock);
      analysed = true;
      writer->write(prepared->deadlock, prepared->analysis);
    }
    return;
  }
  if (selection != nullptr) {
    selection->add(prepared->deadlock, prepared->analysis);
  }
  // A writer whose output fails keeps being handed the deadlocks; the
  // failure shows when its output is closed.
  bool made = prepared->texts.size() == writers.size();
  for (size_t i = 0; i < writers.size(); ++i) {
    if (made && writers[i]->formatter()) {
      writers[i]->writeFormatted(prepared->texts[i]);
    } else {
      writers[i]->write(prepared->deadlock, prepared->analysis);
    }
  }
}

void tellRepositionFailure(const TraceScan& scan) {
  setConsoleColour(kColourError);
  consolePrint("\nError repositioning input file.\n");
  printFileReason(scan.names.inputName,
                  "offset " + std::to_string(scan.collector.deadlockStartPos) +
                      " cannot be reached");
}

void runScanLoop(const std::vector<DeadlockWriter*>& writers,
                 RunSelection* selection, int jobs) {
  if (jobs > 1 && runParallelScan(writers, selection, jobs)) return;
  // The outputs are finished after the scan: nothing is held meanwhile.
  LookupHoldScope untilTheEnd;
  TraceScan& scan = traceScan();
  CollectorState& s = scan.collector;
  for (;;) {
    resetDeadlockState(s);
    int16_t status = scanPass(scan);

    // Only a deadlock started in this pass is reported: a pass that ends
    // without one has nothing new to show.
    if (s.deadlockStartPos != kNoPosition) {
      handDeadlock(writers, selection,
                   buildCollectedDeadlock(scan, passCutShort(scan, status)));
      noteDeadlockReported();
    }
    if (status == kEndOfInput) return;

    // The next deadlock's start record completed this one: the request
    // records inside its stretch reach the tracker (read ahead, or by
    // scanning the stretch again) and the next deadlock starts afresh.
    if (!resumeAfterDeadlock(scan)) {
      tellRepositionFailure(scan);
      return;
    }
  }
}
