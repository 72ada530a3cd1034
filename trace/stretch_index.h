// The units of work of one stretch of the trace, read on its own, so that
// stretches can be read side by side and the open units of work at the
// start of each be told without reading the trace in order.
//
// A stretch begins at a line's start. Read from there, it gives the same
// records as a reading of the whole trace gives for it as long as every line
// with a record identifier is a record's first line however the trace is
// read: no line inside a request record, and no line of a deadlock record
// after its first, carries one, and no line carries both. indexStretch says
// whether its stretch is so (regular); the scan on several cores
// (driver/parallel_scan.h) reads a trace that is not on one core.
//
// indexStretch reads with the reader and tracker state of the scan it is
// given (its input, cursor, units of work and insideRecordMarks), which it
// leaves changed: a scan that indexes is not one that reports.
#ifndef VORNKAPE_TRACE_STRETCH_INDEX_H_
#define VORNKAPE_TRACE_STRETCH_INDEX_H_

#include <cstdint>
#include <vector>

#include "trace/deadlock_model.h"
#include "trace/scan_state.h"
#include "trace/uow_records.h"

// What a stretch says for one application's unit of work.
struct StretchUow {
  int16_t appId = 0;
  // A record of the stretch ends the application's unit of work: the one
  // open before the stretch does not reach past it.
  bool ended = false;
  // The records after the stretch's last ending record (all of them when
  // none ends): the first one's position and every position, as the tracker
  // keeps them. startPos is kNoPosition when there is none.
  TracePos startPos = kNoPosition;
  UowRecords records;
};

struct StretchIndex {
  bool regular = true;
  // The input ended (a Ctrl-Z, the file's end or a read error) before a
  // record identifier at or after the stretch's end: no later stretch is
  // part of the trace.
  bool inputEnded = false;
  // Applications in the order of their first record in the stretch.
  std::vector<StretchUow> uows;
};

// Reads the records whose first lines lie in [begin, end) of
// scan.config.inputFile, the calling thread's scan in progress, each to its end
// (which may lie past end). Stops at the first irregular line.
StretchIndex indexStretch(TraceScan& scan, TracePos begin, TracePos end);

// Where deadlocks may start in a stretch. The collector reads a record
// numbered like a start record (10) as a start only outside a lock list, so
// which one starts the first deadlock of a stretch depends on the deadlock
// in progress before it; a thread that scans the stretch guesses, and the
// guess is checked once the stretches before it are scanned.
struct StartCandidates {
  // The first record numbered 10 in the stretch: where a deadlock starts
  // when none is in progress at the stretch's start.
  TracePos firstNumbered = kNoPosition;
  // The first record numbered 10 that the next two deadlock records follow
  // numbered 11 and 12, as a deadlock's start, victim and time records are
  // and no lock list's records ever are: the guess.
  TracePos firstLikely = kNoPosition;
};

// Reads the deadlock records whose first lines lie in [begin, end) of
// scan.config.inputFile (and the two after the last 10, wherever they lie).
StartCandidates findStartCandidates(const TraceScan& scan, TracePos begin,
                                    TracePos end);

// The open units of work at the start of each stretch, from the indexes of
// the stretches before it: element k holds the entries for stretch k (none
// for stretch 0), as the tracker's uowTable would hold them there, in the
// order of the applications' first records.
std::vector<std::vector<UowEntry>> openUnitsOfWork(
    const std::vector<StretchIndex>& stretches);

#endif  // VORNKAPE_TRACE_STRETCH_INDEX_H_
