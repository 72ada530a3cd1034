// The run's configuration: what the run reads and writes, and with which
// database. Every module reads it; it says nothing about how far the scan
// has come.
//
// Who writes what: the driver's command line (driver/command_line.cpp) the
// names and noDatabase, the connection (db/connection.cpp) the database name
// (given on the command line through setDatabaseName, or typed at its
// prompt), the driver (driver/driver.cpp) the two files, which it opens
// after the command line and closes after the scan. Tests and the fuzz
// target set the files themselves.
#ifndef VORNKAPE_TRACE_RUN_CONFIG_H_
#define VORNKAPE_TRACE_RUN_CONFIG_H_

#include <cstdint>
#include <cstdio>
#include <string>

#include "trace/deadlock_model.h"

// A part of each scan's state (trace/scan_state.h): a thread that scans a
// stretch has its own reader and no report. Plain values only.
struct RunConfig {
  TraceInput* inputFile;  // the trace; read by the reader and the replay
  FILE* outputFile;       // the report
  char databaseName[kNameBufferSize];
  int16_t noDatabase;  // set: the run goes without a database (/N)
};

// The run's file names: the command line sets them before any thread
// starts, and a stretch's scan takes a copy. A run that reads several
// traces scans each with names of its own: inputName is then that trace's.
// Names are used whole, whatever their length.
struct RunNames {
  std::string inputName;
  std::string outputName;
  // The name each deadlock of the scan carries (Deadlock::traceName), so
  // that the outputs say which trace it comes from: the trace's name when
  // the run reads several traces, empty when it reads one.
  std::string deadlockTrace;
};

#endif  // VORNKAPE_TRACE_RUN_CONFIG_H_
