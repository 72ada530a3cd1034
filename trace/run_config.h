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

struct RunConfig {
  TraceInput* inputFile;  // the trace; read by the reader and the replay
  FILE* outputFile;       // the report
  // File names are used whole, whatever their length.
  std::string inputName;
  std::string outputName;
  char databaseName[kNameBufferSize];
  int16_t noDatabase;  // set: the run goes without a database (/N)
};

extern thread_local RunConfig runConfig;

// Empties the configuration: no files, no names, no database name, a
// database in use. Does not close the files.
void resetRunConfig();

#endif  // VORNKAPE_TRACE_RUN_CONFIG_H_
