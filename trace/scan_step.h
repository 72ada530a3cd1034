// One step of the scan: the next line with a record identifier, handed to
// the module that reads its record.
//
// The scan acts only on lines that carry a record identifier. A deadlock
// record ("1.4.35.5") goes to the collector unless it lies at or before the
// last record already collected (the guard that keeps a second pass over a
// deadlock's lines from collecting them twice); a request record
// ("1.15.18.7") goes to the unit-of-work tracker while no deadlock is being
// collected. The driver's scan loop and the tests of the collector and the
// tracker all scan through these functions, so that they see the trace
// exactly as a run does.
#ifndef VORNKAPE_TRACE_SCAN_STEP_H_
#define VORNKAPE_TRACE_SCAN_STEP_H_

#include <cstdint>

#include "trace/deadlock_model.h"
#include "trace/scan_state.h"

// Every function here scans the calling thread's scan in progress, which
// scan must be (ScopedTraceScan, trace/scan_state.h): the reader, the
// collector and the tracker they call reach it through currentTraceScan.

// Reads the next line that holds a record identifier from
// scan.config.inputFile and dispatches it (see above). When the collector's
// record ends with a line that is itself a request record, that line goes
// to the tracker in the same step; so does the line with a record
// identifier before which a request record without its closing empty line
// ended, to the collector or the tracker. Returns kEndOfInput when the input
// ended (before the line, or inside the record it started), else the status of
// the last line read.
int16_t scanStep(TraceScan& scan);

// Asked between the steps of a pass, where every record read so far has
// been handled (a follower of a growing trace, driver/follow_watch.h).
class PassWatch {
 public:
  virtual ~PassWatch() = default;
  // True ends the pass here: its deadlock, if one is in progress, is then
  // complete as it stands, and the next pass starts at the next record.
  virtual bool endPass(const TraceScan& scan) = 0;
};

// One pass of the scan: scan steps until the deadlock in progress is
// complete (scan.collector.deadlockComplete), the input ends or watch (when
// given) ends it. The caller clears the per-deadlock state before a pass
// (resetDeadlockState). Reads ahead as scan.options say. Returns the
// status of the last step. A pass that watch ended resumes (after its
// deadlock, resumeAfterDeadlock) where it ended.
int16_t scanPass(TraceScan& scan, PassWatch* watch = nullptr);

// After the deadlock of a pass has been reported: positions the input for
// the next pass. While the pass collected its deadlock, it read the request
// records after the deadlock's start ahead; where it could (no line inside
// those records carried a record identifier), their effect on the units of
// work is applied now and the next pass starts at the record that completed
// the deadlock. Otherwise the next pass starts just after the deadlock's
// start, to read its stretch again. Either way the units of work and the
// next deadlock are exactly as a second reading of the stretch gives them.
// False when the input cannot be positioned.
bool resumeAfterDeadlock(TraceScan& scan);

// The scan ends, as at the input's end, at the first line with a record
// identifier at or after scan.scanLimit that it meets while no deadlock is
// being collected; a deadlock started before the limit is collected to its
// end. A scan of one stretch of the trace (driver/parallel_scan.h) stops so
// at the next stretch.

// The position of the record that completed the deadlock of the last pass
// (the next deadlock's start record); kNoPosition when the input ended
// first.
TracePos passCompletedAt(const TraceScan& scan);

#endif  // VORNKAPE_TRACE_SCAN_STEP_H_
