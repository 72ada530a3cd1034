// How the scan on several cores reads a file, so that a read that fails
// is met by the scan on one core where it would have met it by itself.
//
// The scan on one core reads a file in blocks of kTraceBufferSize from its
// start and ends at the first block it cannot read, naming its offset. The
// cut and the first reading of the stretches (driver/parallel_scan.h) read
// the same blocks. After a read of theirs fails, the trace goes back to
// the scan on one core, and the bytes of the failed read fail its first
// read of them: a read error that a second read would pass is not hidden,
// and where several cores happened to read does not move it.
#ifndef VORNKAPE_DRIVER_PARALLEL_READS_H_
#define VORNKAPE_DRIVER_PARALLEL_READS_H_

#include <cstdint>

#include "trace/trace_reader.h"

// A read that failed: the bytes it asked for, and its errno (0: none
// failed).
struct ReadFailure {
  TracePos begin = INT64_MAX;
  TracePos end = INT64_MAX;
  int error = 0;
};

// *earliest becomes failure when failure is one that begins before it.
void keepEarlier(const ReadFailure& failure, ReadFailure* earliest);

// The first byte of the block that the scan on one core reads pos in.
TracePos blockStart(TracePos pos);

// Positions a fresh input at pos, having read (for a file) the block that
// holds pos: its reads go on block by block from there. False, with
// *failure, when that read fails.
bool startAtBlock(TraceInput* input, TracePos pos, ReadFailure* failure);

// The first line start at or after pos (pos itself when a line feed ends
// the byte before it) in the input's size bytes, read in blocks; size when
// none follows, or when a read fails, which *failure then gets.
TracePos lineStartFrom(const TraceInput* input, TracePos pos, int64_t size,
                       ReadFailure* failure);

// Makes the first read of input that would hold bytes of failure fail with
// its errno. Where a read of them still fails (a damaged spot), they are
// first narrowed to the first byte that does, so that the scan meets the
// spot as it would by itself; where they read now, they stay as they are.
void keepUnreadable(TraceInput* input, ReadFailure failure);

#endif  // VORNKAPE_DRIVER_PARALLEL_READS_H_
