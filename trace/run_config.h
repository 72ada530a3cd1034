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

// Each thread that scans has its own (its own reader, its own piece of the
// report). Plain values only, initialised as the program loads, so that
// the reader, which looks at inputFile for every line, reaches it directly.
struct RunConfig {
  TraceInput* inputFile;  // the trace; read by the reader and the replay
  FILE* outputFile;       // the report
  char databaseName[kNameBufferSize];
  int16_t noDatabase;  // set: the run goes without a database (/N)
};

extern thread_local constinit RunConfig runConfig;

// The run's file names, one for the whole run: the command line sets them
// before any thread starts, and they are only read afterwards. Names are
// used whole, whatever their length.
struct RunNames {
  std::string inputName;
  std::string outputName;
};

extern RunNames runNames;

// Empties the thread's configuration: no files, no database name, a
// database in use. Does not close the files.
void resetRunConfig();

// Empties the run's names; only while no other thread runs.
void resetRunNames();

#endif  // VORNKAPE_TRACE_RUN_CONFIG_H_
