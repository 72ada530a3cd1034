// A run over the history (--history=DEST): no trace is read and nothing is
// asked. The deadlocks a store holds (store/store_reader.h) go through the
// run's selection (names, filters, summary) to the outputs the options ask
// for, exactly as a run over their traces would have handed them on, each
// naming its trace and host.
//
//   vornkape --history=DEST [options] REPORT
//
// The only name on the command line is the report's ("-": standard
// output); --host and --trace-path choose among the store's traces, in the
// store itself, as --from and --to do among its times.
//
// Console: the banner, "Deadlock store is 'NAME'" and "Output file is
// 'REPORT'", then, as a run over a trace ends, "Formatting complete." (or
// the filters' closing line), or "The deadlock store holds no deadlock."
// (of the hosts and traces given).
//
// Exit codes as a run over a trace has them, and: kExitUsage for a command
// line that names no report or more than it; kExitStore when the store
// cannot be opened (it does not exist, holds no history, is of a newer
// schema: nothing is written then) or fails while it is read (the outputs
// are complete as far as it was read).
#ifndef VORNKAPE_DRIVER_HISTORY_RUN_H_
#define VORNKAPE_DRIVER_HISTORY_RUN_H_

#include <vector>

#include "driver/options.h"

// The whole run after the options: positional are the other arguments.
// Returns the exit code.
int runHistory(const RunOptions& options, const std::vector<char*>& positional);

#endif  // VORNKAPE_DRIVER_HISTORY_RUN_H_
