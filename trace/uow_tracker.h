// The unit-of-work tracker.
//
// For the statement replay, the scan remembers per application where in the
// trace its current unit of work began: the position of its first request
// record ("1.15.18.7") after its last COMMIT or ROLLBACK. The driver hands
// the tracker every request record it meets while no deadlock is being
// collected.
//
// A request record is a run of lines; fields are at data columns:
//   1  identification line, containing "1.15.18.7"; its position is the
//      record's position
//   2  header: the application id at data column 4, "tid" and "time" fields
//   3  not read
//   4  request name (8 characters at data column 3), plan creator (17),
//      plan name (26), section number (56)
//   5-7 not read
//   8- text lines, up to and including the first empty line
#ifndef VORNKAPE_TRACE_UOW_TRACKER_H_
#define VORNKAPE_TRACE_UOW_TRACKER_H_

#include <cstdint>

#include "trace/field_decoders.h"

// Data columns of the request record's fields.
constexpr int kColumnAppId = 4;
constexpr int kColumnRequestName = 3;
constexpr int kColumnPlanCreator = 17;
constexpr int kColumnPlanName = 26;
constexpr int kColumnSection = 56;

// Reads the request record whose identification line is in lineBuffer (at
// linePos) and opens, keeps or closes its application's unit of work in
// uowTable. Returns kEndOfInput when the input ended inside the record
// (the application's entry then exists but keeps its old start), else the
// status of readTraceLine for the empty line that ended it.
int16_t trackRequestRecord();

#endif  // VORNKAPE_TRACE_UOW_TRACKER_H_
