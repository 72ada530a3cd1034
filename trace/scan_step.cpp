#include "trace/scan_step.h"

#include <vector>

#include "trace/deadlock_collector.h"
#include "trace/deadlock_model.h"
#include "trace/field_decoders.h"
#include "trace/request_record.h"
#include "trace/trace_reader.h"
#include "trace/run_config.h"
#include "trace/uow_tracker.h"

namespace {

// The read-ahead of a pass: while a deadlock is collected, the request
// records that follow its start are read as the tracker reads them and
// kept here, to be applied once the deadlock is reported. The pass then
// goes on from the record that completed the deadlock instead of going
// back over the deadlock's stretch of the trace, which meets the same
// records in the same order as long as no line inside them carried a
// record identifier: where one does, the read-ahead stops, the input goes
// back to that record's first line, and the pass ends as it always did.
struct ReadAhead {
  bool usable = false;  // this pass may resume after its deadlock
  std::vector<TrackedRecord> records;
  TracePos completedAt = kNoPosition;  // the record that completed it
};
// Each thread that scans has its own; whether passes read ahead at all is
// the run's choice.
thread_local ReadAhead readAhead;
bool readAheadEnabled = true;
// Where the thread's scan stops unless a deadlock is being collected.
thread_local TracePos scanLimit = INT64_MAX;

// First used before main, so that no thread_local destructor is
// registered while main runs (driver/run_state.h).
const bool kUsedBeforeMain = [] {
  static_cast<void>(readAhead.records.size());
  return true;
}();

// At most this many records are kept (24 bytes each); a pass with more
// goes back over the deadlock's stretch instead.
constexpr size_t kMaxReadAhead = 64 * 1024;

// Reads the request record at the current line ahead of the tracker, while
// a deadlock is collected. Returns the status the scan step goes on with.
int16_t readRequestAhead(int16_t status) {
  ReadAhead& r = readAhead;
  // The start record's own lines lie before where a second reading of the
  // stretch begins: a request identifier there is never read as a record.
  if (!r.usable || collectorState.deadlockComplete ||
      traceCursor.linePos <= collectorState.deadlockStartPos) {
    return status;
  }
  if (r.records.size() >= kMaxReadAhead) {
    r.usable = false;
    r.records.clear();
    return status;
  }
  TracePos at = traceCursor.linePos;
  uint64_t marksBefore = insideRecordMarks;
  TrackedRecord record = readTrackedRecord();
  if (insideRecordMarks != marksBefore) {
    // A line inside the record carries an identifier, which the scan
    // would have met as a record: read on from the record's first line.
    r.usable = false;
    r.records.clear();
    if (!seekTrace(runConfig.inputFile, at)) return kEndOfInput;
    return readTraceLine();
  }
  r.records.push_back(record);
  return record.complete ? record.status : kEndOfInput;
}

}  // namespace

int16_t scanStep() {
  int16_t status = readNextMarkedLine();
  if (status == kEndOfInput) return status;
  for (;;) {
    if (traceCursor.linePos >= scanLimit &&
        collectorState.deadlockStartPos == kNoPosition) {
      return kEndOfInput;
    }
    unsigned points = traceCursor.linePoints;
    if ((points & kHasDeadlockPoint) &&
        traceCursor.linePos > collectorState.lastRecordPos) {
      TracePos recordLine = traceCursor.linePos;
      bool collecting = collectorState.deadlockStartPos != kNoPosition;
      // A request identifier on the record's own first line, or any on its
      // other lines, is met differently by a second reading of the stretch.
      unsigned recordMarks = points & kHasRequestPoint;
      // A request identifier on a deadlock record's first line is not read
      // as a request record here, but the replay's own scan would.
      noteHiddenRequestLine();
      status = readTraceLine();
      if (status != kEndOfInput) {
        recordMarks |= traceCursor.linePoints;
        noteHiddenRequestLine();
        status = collectDeadlockRecord();
        recordMarks |= traceCursor.linePoints;
        noteHiddenRequestLine();
      }
      if (collectorState.deadlockComplete &&
          readAhead.completedAt == kNoPosition) {
        readAhead.completedAt = recordLine;
      } else if (collecting && recordMarks != 0) {
        // A second reading of the stretch would meet this record's lines
        // as lines of their own: the pass goes back over it.
        readAhead.usable = false;
        readAhead.records.clear();
      }
      // The request test looks at the line now in the buffer.
      points = traceCursor.linePoints;
    }
    if (!(points & kHasRequestPoint)) return status;
    if (collectorState.deadlockStartPos != kNoPosition) {
      TracePos before = traceCursor.linePos;
      status = readRequestAhead(status);
      if (traceCursor.linePos == before) return status;  // not read ahead
    } else {
      status = trackRequestRecord();
    }
    // A request record without its closing empty line ended before a line
    // with a record identifier: that line begins the next record.
    if (status == kEndOfInput || !requestEndedAtRecord(status)) return status;
  }
}

int16_t scanPass() {
  readAhead.usable = readAheadEnabled;
  readAhead.records.clear();
  readAhead.completedAt = kNoPosition;
  int16_t status;
  do {
    status = scanStep();
  } while (status != kEndOfInput && !collectorState.deadlockComplete);
  return status;
}

bool resumeAfterDeadlock() {
  ReadAhead& r = readAhead;
  if (r.usable && r.completedAt != kNoPosition) {
    for (const TrackedRecord& record : r.records) applyTrackedRecord(record);
    r.records.clear();
    // The next deadlock's replay reads back into the stretch just read.
    return seekTraceWithContext(runConfig.inputFile, r.completedAt,
                                kTraceBufferSize / 2);
  }
  r.records.clear();
  if (!seekTrace(runConfig.inputFile, collectorState.deadlockStartPos)) {
    return false;
  }
  readTraceLine();
  return true;
}

void setScanReadAhead(bool enabled) { readAheadEnabled = enabled; }

void setScanLimit(TracePos limit) { scanLimit = limit; }

TracePos passCompletedAt() { return readAhead.completedAt; }
