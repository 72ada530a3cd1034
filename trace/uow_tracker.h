// The unit-of-work tracker.
//
// For the statement replay, the scan remembers per application where in the
// trace its current unit of work began: the position of its first request
// record ("1.15.18.7") after its last COMMIT or ROLLBACK. The driver hands
// the tracker every request record it meets while no deadlock is being
// collected. The record layout is that of trace/request_record.h. The
// tracker is the only writer of uowTable and trackerState
// (trace/deadlock_model.h).
#ifndef VORNKAPE_TRACE_UOW_TRACKER_H_
#define VORNKAPE_TRACE_UOW_TRACKER_H_

#include <cstdint>

#include "trace/deadlock_model.h"
#include "trace/request_record.h"
#include "trace/tracked_record.h"
#include "trace/uow_records.h"

// Reads the request record whose identification line is in lineBuffer (at
// linePos) and opens, keeps or closes its application's unit of work in
// uowTable. Returns kEndOfInput when the input ended inside the record
// (the application's entry then exists but keeps its old start), else the
// status of the line that ended it: the closing empty line, or a line with
// a record identifier before which a record without its empty line ended
// (requestEndedAtRecord); that line stays in lineBuffer for the scan to
// read as the record it begins.
int16_t trackRequestRecord();

// What one request record says for its application's unit of work, read
// as trackRequestRecord reads it but without changing uowTable, so that the
// scan can apply it later (trace/scan_step.h): TrackedRecord
// (trace/tracked_record.h).

// Reads the request record whose identification line is in lineBuffer.
TrackedRecord readTrackedRecord();

// Does to uowTable what trackRequestRecord does for record.
void applyTrackedRecord(const TrackedRecord& record);

// What a complete record does to its application's unit of work, held as
// its start (kNoPosition: none open) and its records' positions: an ending
// record closes it, any other opens it where none is open and is added.
void applyToUnitOfWork(const TrackedRecord& record, TracePos* startPos,
                       UowRecords* records);

#endif  // VORNKAPE_TRACE_UOW_TRACKER_H_
