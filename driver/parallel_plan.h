// The plan of a scan on several cores (driver/parallel_scan.h): the trace
// cut into stretches at line starts, every stretch indexed side by side
// (its records and what they do to each unit of work, trace/stretch_index.h)
// and the units of work open at each stretch's start merged from the
// indexes in trace order, and a connection (an engine) a thread with the
// package checked before any thread starts. Each thread that reads for the
// plan makes a scan state of its own for it (freshScan).
#ifndef VORNKAPE_DRIVER_PARALLEL_PLAN_H_
#define VORNKAPE_DRIVER_PARALLEL_PLAN_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "driver/parallel_reads.h"
#include "driver/parallel_run.h"
#include "driver/scan_state.h"
#include "trace/trace_reader.h"

// The size of the input's bytes; -1 when it is not a regular file or bytes
// in memory.
int64_t inputSize(const TraceInput* input);

// The stretches of the trace; *failure gets the earliest read that failed.
std::vector<Stretch> cutTrace(const TraceInput* input, int64_t size, int jobs,
                              int64_t stretchBytes, ReadFailure* failure);

// A further reader over the same bytes as input, for another thread.
TraceInput* openAlongside(const TraceInput* input);

// Runs work(i) for every i below count on up to jobs threads. An exception
// of work's reaches the caller, once every thread has ended; so does the
// system's refusal of the first thread (of a later one, the threads
// started do the work).
void runSideBySide(size_t count, int jobs,
                   const std::function<void(size_t)>& work);

// A fresh scan state for a scan of run's trace: the run's names, database
// and choices, input as its trace, no report, engine for its lookups and
// the package as bound as the run knows it.
std::unique_ptr<ScanState> freshScan(const Run& run, TraceInput* input,
                                     Engine* engine);

// The first reading: every stretch's index, side by side. False when the
// trace is to be scanned on one core, *failure then the earliest read
// that failed before the trace ends (it comes in holding the cut's, none
// when it holds none); else run.stretches ends with the last stretch the
// trace reaches and run.openUnits is set.
bool indexStretches(Run& run, int jobs, ReadFailure* failure);

// An engine a thread (the lookups of a run without a database are
// answered by the engine too), with a database a connection a thread, and
// the package checked (bound where it is missing, as the first lookup of
// the scan on one core would bind it) on one of them, so that no thread
// binds while others read.
bool openConnections(Run& run, int jobs);

// Stops using the database on every engine openConnections made, and drops
// them.
void closeConnections(Run& run);

#endif  // VORNKAPE_DRIVER_PARALLEL_PLAN_H_
