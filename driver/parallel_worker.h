// The workers of a scan on several cores (driver/parallel_scan.h): each
// stretch scanned by a thread of its own, exactly as the scan on one core
// scans it, in a scan state of its own that begins with the units of work
// the plan (driver/parallel_plan.h) merged for the stretch's start; its
// deadlocks' values built and prepared for the writers, with their console
// lines, for the main thread to hand on in trace order.
#ifndef VORNKAPE_DRIVER_PARALLEL_WORKER_H_
#define VORNKAPE_DRIVER_PARALLEL_WORKER_H_

#include <cstddef>
#include <thread>
#include <vector>

#include "db/engine.h"
#include "driver/parallel_run.h"

// Scans stretch k of run on the calling thread, in a fresh scan state,
// into *scan: as the scan on one core scans it from the stretch's start,
// with the units of work open there, engine answering its lookups. No
// deadlock record at or before position after starts a deadlock (as when
// the scan on one core reads the stretch of the deadlock in progress
// again); with kGuessStart, deadlocks start at the stretch's likely first
// start (StartCandidates). ahead: a thread of the second reading scans it,
// which waits while the deadlocks scanned ahead hold too much
// (ScanOptions::heldBytesAhead) unless k is the stretch the main thread hands
// on next.
void scanStretch(Run& run, size_t k, Engine* engine, TracePos after,
                 StretchScan* scan, bool ahead = false);

// Releases the scans in *spent and what run counted them to hold.
void releaseSpent(Run& run, std::vector<StretchScan>* spent);

// Starts the threads of the second reading: each takes the next stretch,
// no further ahead of the main thread than one stretch more than there
// are threads. Where the
// system refuses a thread, the threads started do the work; where it
// refuses the first, its exception reaches the caller.
std::vector<std::thread> startScanning(Run& run, int jobs);

#endif  // VORNKAPE_DRIVER_PARALLEL_WORKER_H_
