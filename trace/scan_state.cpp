/*
 * Gives each thread's scan its empty starting state.
 */
#include "trace/scan_state.h"

thread_local constinit TraceScan* currentTraceScan = nullptr;

TraceScan::TraceScan()
    : uowTable(kInitialUowEntries, UowEntry{0, kNoPosition, {}}) {
  // scanStep collects only deadlock records past this position.
  collector.lastRecordPos = kNoPosition;
  resetDeadlockState(collector);
}
