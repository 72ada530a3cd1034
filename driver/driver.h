// The program driver: the run from the banner to the exit code.
//
// Exit codes: 0 normal end (also after the usage text), 1 the input file
// cannot be opened, 2 the output file cannot be opened (or would be the
// input file itself, or a file of the database engine), 3 the database
// could not be taken into use or the report could not be written
// completely, 4 an unknown option or an option's value of a wrong form, 5
// the trace could not be read to its end (a read error, damaged or cut
// compressed data: the report holds what was read and says it is
// incomplete), 6 the history store (--store, --history) could not be opened or
// failed during the run, 70 an internal error (an exception that
// reached the program's entry).
#ifndef VORNKAPE_DRIVER_DRIVER_H_
#define VORNKAPE_DRIVER_DRIVER_H_

#include <cstdint>
#include <cstdio>
#include <vector>

#include "report/writers/deadlock_writer.h"

struct TraceInput;

class RunSelection;  // driver/run_selection.h

enum ExitCode {
  kExitNormal = 0,
  kExitInputFile = 1,
  kExitOutputFile = 2,
  kExitDatabaseOrClose = 3,
  kExitUsage = 4,      // an unknown option or an option's value of a wrong form
  kExitReadError = 5,  // the trace could not be read to its end
  // The history store (--store) could not be opened or failed during the
  // run; what it had committed stays.
  kExitStore = 6,
  // An exception reached the program's entry (driver/main.cpp): the run was
  // stopped with a console message. 70 is the usual code of an internal
  // software error (EX_SOFTWARE).
  kExitInternalError = 70,
};

// Runs the whole tool with the command line argc/argv and returns the exit
// code. Each trace the run reads is one scan: a fresh scan state
// (driver/scan_state.h) is the calling thread's scan in progress while it
// is read. The traces after the first (--trace) are read in scans whose
// trace and report parts are fresh and whose database part is the run's,
// whose connection stays open from the first trace to the last.
int runProgram(int argc, char** argv);

// The scan loop over runConfig.inputFile: collects each deadlock, builds
// its value (report/deadlock_builder.h) and hands it to each of writers in
// order, and hands request records to the unit-of-work tracker. Returns at
// the end of the input. With a selection, each value goes through it first
// (names, filters, summary: driver/run_selection.h), and only the kept
// ones reach the writers. jobs above 1 scans on up to that many threads
// where the trace allows it (driver/parallel_scan.h); the writers are
// handed the same values either way.
void runScanLoop(const std::vector<DeadlockWriter*>& writers,
                 RunSelection* selection = nullptr, int jobs = 1);

// The same with the classic report to runConfig.outputFile as the only
// writer.
void runScanLoop();

// A whole scan in the process, for the fuzz targets: reads input (which it
// closes) into report as a run with the configuration already set (a
// database in use, or noDatabase): the banner, then every deadlock in the
// classic report, scanned on up to jobs threads. runConfig's files are
// empty again afterwards.
void scanTraceInto(TraceInput* input, FILE* report, int jobs = 1);

// The report banner (and, with a database, its name and current time).
// Returns the result of the database time's lookup: 0 when it answered or
// none was made (/N).
int16_t writeReportBanner();

#endif  // VORNKAPE_DRIVER_DRIVER_H_
