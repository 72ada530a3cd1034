#include "trace/scan_step.h"

#include <vector>

#include "trace/deadlock_collector.h"
#include "trace/deadlock_model.h"
#include "trace/field_decoders.h"
#include "trace/request_record.h"
#include "trace/run_config.h"
#include "trace/scan_state.h"
#include "trace/trace_reader.h"
#include "trace/uow_tracker.h"

namespace {

// At most this many records are kept (16 bytes each); a pass with more
// goes back over the deadlock's stretch instead, and gives their memory
// back.
constexpr size_t kMaxReadAhead = 64 * 1024;

// Reads the request record at the current line ahead of the tracker, while
// a deadlock is collected. Returns the status the scan step goes on with.
int16_t readRequestAhead(TraceScan& scan, int16_t status) {
  ReadAhead& r = scan.readAhead;
  // The start record's own lines lie before where a second reading of the
  // stretch begins: a request identifier there is never read as a record.
  if (!r.usable || scan.collector.deadlockComplete ||
      scan.cursor.linePos <= scan.collector.deadlockStartPos) {
    return status;
  }
  if (r.records.size() >= kMaxReadAhead) {
    r.usable = false;
    r.records.release();
    return status;
  }
  TracePos at = scan.cursor.linePos;
  uint64_t marksBefore = scan.insideRecordMarks;
  TrackedRecord record = readTrackedRecord();
  if (scan.insideRecordMarks != marksBefore) {
    // A line inside the record carries an identifier, which the scan
    // would have met as a record: read on from the record's first line.
    r.usable = false;
    r.records.clear();
    if (!seekTrace(scan.config.inputFile, at)) return kEndOfInput;
    return readTraceLine();
  }
  r.records.push_back(record);
  return record.complete ? record.status : kEndOfInput;
}

}  // namespace

int16_t scanStep(TraceScan& scan) {
  TraceInput* input = scan.config.inputFile;
  input->betweenRecords = true;
  // A request record's first line stays in the buffer when the record is
  // read where it lies; any other way of going on copies it first.
  int16_t status = scan.options.bufferedRecords ? readNextRecordLine()
                                                : readNextMarkedLine();
  input->betweenRecords = false;
  if (status == kEndOfInput) return status;
  for (;;) {
    if (scan.cursor.linePos >= scan.scanLimit &&
        scan.collector.deadlockStartPos == kNoPosition) {
      copyUncopiedLine();
      return kEndOfInput;
    }
    unsigned points = scan.cursor.linePoints;
    if ((points & kHasDeadlockPoint) &&
        scan.cursor.linePos > scan.collector.lastRecordPos) {
      TracePos recordLine = scan.cursor.linePos;
      bool collecting = scan.collector.deadlockStartPos != kNoPosition;
      // A request identifier on the record's own first line, or any on its
      // other lines, is met differently by a second reading of the stretch.
      unsigned recordMarks = points & kHasRequestPoint;
      // A request identifier on a deadlock record's first line is not read
      // as a request record here, but the replay's own scan would.
      noteHiddenRequestLine();
      status = readTraceLine();
      if (status != kEndOfInput) {
        recordMarks |= scan.cursor.linePoints;
        noteHiddenRequestLine();
        status = collectDeadlockRecord();
        recordMarks |= scan.cursor.linePoints;
        noteHiddenRequestLine();
      }
      if (scan.collector.deadlockComplete &&
          scan.readAhead.completedAt == kNoPosition) {
        scan.readAhead.completedAt = recordLine;
      } else if (collecting && recordMarks != 0) {
        // A second reading of the stretch would meet this record's lines
        // as lines of their own: the pass goes back over it.
        scan.readAhead.usable = false;
        scan.readAhead.records.clear();
      }
      // The request test looks at the line now in the buffer.
      points = scan.cursor.linePoints;
    }
    if (!(points & kHasRequestPoint)) return status;
    if (scan.collector.deadlockStartPos != kNoPosition) {
      TracePos before = scan.cursor.linePos;
      status = readRequestAhead(scan, status);
      if (scan.cursor.linePos == before) {  // not read ahead
        copyUncopiedLine();
        return status;
      }
    } else {
      status = trackRequestRecord();
    }
    // A request record without its closing empty line ended before a line
    // with a record identifier: that line begins the next record.
    if (status == kEndOfInput || !requestEndedAtRecord(status)) return status;
  }
}

int16_t scanPass(TraceScan& scan, PassWatch* watch) {
  scan.readAhead.usable = scan.options.readAhead;
  scan.readAhead.records.clear();
  scan.readAhead.completedAt = kNoPosition;
  int16_t status;
  do {
    status = scanStep(scan);
    if (watch != nullptr && status != kEndOfInput &&
        !scan.collector.deadlockComplete && watch->endPass(scan)) {
      scan.readAhead.completedAt = tellTrace(scan.config.inputFile);
      break;
    }
  } while (status != kEndOfInput && !scan.collector.deadlockComplete);
  return status;
}

bool resumeAfterDeadlock(TraceScan& scan) {
  ReadAhead& r = scan.readAhead;
  if (r.usable && r.completedAt != kNoPosition) {
    r.records.forEach(
        [](const TrackedRecord& record) { applyTrackedRecord(record); });
    r.records.clear();
    // The next deadlock's replay reads back into the stretch just read.
    return seekTraceWithContext(scan.config.inputFile, r.completedAt,
                                kTraceBufferSize / 2);
  }
  r.records.clear();
  if (!seekTrace(scan.config.inputFile, scan.collector.deadlockStartPos)) {
    return false;
  }
  readTraceLine();
  return true;
}

TracePos passCompletedAt(const TraceScan& scan) {
  return scan.readAhead.completedAt;
}
