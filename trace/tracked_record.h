// What one request record says for its application's unit of work, read
// as the tracker reads it (trace/uow_tracker.h) but without changing the
// units of work, so that the scan can apply it later (trace/scan_step.h).
#ifndef VORNKAPE_TRACE_TRACKED_RECORD_H_
#define VORNKAPE_TRACE_TRACKED_RECORD_H_

#include <cstdint>

#include "trace/deadlock_model.h"

struct TrackedRecord {
  TracePos pos = kNoPosition;  // the identification line's position
  bool headerRead = false;     // the header line was read: appId is known
  int16_t appId = 0;
  bool complete = false;  // the record was read to its end
  bool ends = false;      // it ends its application's unit of work
  int16_t status = 0;     // as trackRequestRecord returns it when complete
};

#endif  // VORNKAPE_TRACE_TRACKED_RECORD_H_
