// The scan on several cores.
//
// The trace is cut at line starts into stretches. First every stretch is
// read on its own, side by side (trace/stretch_index.h): where its records
// lie and what they do to each application's unit of work. A short merge
// in trace order gives the open units of work at the start of each stretch.
// Then each stretch is scanned by a thread of its own, exactly as the scan
// on one core scans it: it begins with the units of work the merge gave,
// reports the deadlocks whose start records lie in its stretch (collecting
// the last one past the stretch's end), reads back into earlier stretches
// for their replays, and makes their lookups on a connection of its own.
// Its console lines are kept with each deadlock. The main thread hands the
// values to the selection and the writers and tells the console lines, in
// trace order, so that every output and the console are those of the scan
// on one core, byte for byte.
//
// What the main thread does in between: the catalog index a table name
// leaves in force carries from one deadlock into the next, so a thread
// that starts in the middle does not know it for its first rows; the main
// thread fills it in (settleCatalogIndex). A note the run tells once (the
// missing catalog) is told by the first deadlock in trace order that
// gives it.
//
// The scan on one core is kept where the stretches could read the trace
// differently from it: where a line inside a record carries a record
// identifier, a read error meets the first reading, the input is neither
// a regular file nor bytes in memory, or a database is in use whose
// package cannot be checked or bound before the threads start.
//
// A read that fails is met by the scan on one core too, where it would
// have met it reading the trace from its start: the first reading reads
// a file in the blocks the scan on one core reads it in, and the bytes a
// read failed on fail its first read of them (TraceInput::unreadableFrom),
// even where a second read of them would succeed. So a read error gives
// every count of threads the run on one core that met it: the deadlocks
// read whole before it, and the same reason, offset and exit code.
//
// Its three parts: the plan (driver/parallel_plan.h: the cut, the first
// reading, the connections), the workers (driver/parallel_worker.h: a
// stretch's scan) and the in-order merge (driver/parallel_scan.cpp); what
// they share is driver/parallel_run.h. Every stretch that is read is read
// in a scan state of its own (driver/scan_state.h).
#ifndef VORNKAPE_DRIVER_PARALLEL_SCAN_H_
#define VORNKAPE_DRIVER_PARALLEL_SCAN_H_

#include <cstdint>
#include <vector>

#include "report/writers/deadlock_writer.h"
#include "trace/scan_state.h"

class RunSelection;  // driver/run_selection.h

// Traces of at least this many bytes are scanned on all cores when the
// command line does not say how many (--jobs).
constexpr int64_t kParallelTraceBytes = 64 << 20;

// The number of threads a run without --jobs scans trace of size bytes
// with: the machine's cores for a large trace, else 1.
int defaultJobs(int64_t size);

// Scans the input of the calling thread's scan from its start on up to jobs
// threads (never more than the cores the process may run on, nor than the
// stretches the trace is cut into) and hands every deadlock to writers (through
// selection, when given) as runScanLoop does. Returns false, having handed
// nothing and told nothing, when the trace is to be scanned on one core instead
// (see above); the input is then positioned at its start again, holding the
// bytes of a read that failed as unreadable.
bool runParallelScan(const std::vector<DeadlockWriter*>& writers,
                     RunSelection* selection, int jobs);

// The cores the scan may use: those the process may run on, unless set
// (0: unset). A test sets more to scan on several threads on any machine.
void setScanCores(int cores);

#endif  // VORNKAPE_DRIVER_PARALLEL_SCAN_H_
