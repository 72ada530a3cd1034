#include "trace/scan_step.h"

#include "trace/deadlock_collector.h"
#include "trace/deadlock_model.h"
#include "trace/field_decoders.h"
#include "trace/request_record.h"
#include "trace/trace_reader.h"
#include "trace/uow_tracker.h"

int16_t scanStep() {
  int16_t status = readNextMarkedLine();
  if (status == kEndOfInput) return status;
  for (;;) {
    unsigned points = traceCursor.linePoints;
    if ((points & kHasDeadlockPoint) &&
        traceCursor.linePos > collectorState.lastRecordPos) {
      status = readTraceLine();
      if (status != kEndOfInput) {
        noteHiddenRequestLine();
        status = collectDeadlockRecord();
        noteHiddenRequestLine();
      }
      // The request test looks at the line now in the buffer.
      points = traceCursor.linePoints;
    }
    if (!(points & kHasRequestPoint) ||
        collectorState.deadlockStartPos != kNoPosition) {
      return status;
    }
    status = trackRequestRecord();
    // A request record without its closing empty line ended before a line
    // with a record identifier: that line begins the next record.
    if (status == kEndOfInput || !requestEndedAtRecord(status)) return status;
  }
}

int16_t scanPass() {
  int16_t status;
  do {
    status = scanStep();
  } while (status != kEndOfInput && !collectorState.deadlockComplete);
  return status;
}
