// The files of a run as the driver opens and closes them: the console's
// words about a file, and the files the report must never replace.
#ifndef VORNKAPE_DRIVER_RUN_FILES_H_
#define VORNKAPE_DRIVER_RUN_FILES_H_

#include <cstdint>
#include <cstdio>
#include <string>

#include "base/output_file.h"
#include "trace/trace_reader.h"
#include "trace/trace_source.h"

// Prints message (today's text, with its line feeds) in the error colour,
// then on the next line the file's name and the system's reason:
// "'NAME': REASON". Rings the bell and returns exitCode, the colour back to
// normal.
int failFileRun(const char* message, const std::string& name,
                const std::string& reason, int exitCode);

// Prints "'NAME': REASON" and a line feed in the colour now selected.
void printFileReason(const std::string& name, const std::string& reason);

// True, after the console's words, when the report's name is a file of the
// database engine (a database, the files beside it, the bind file or the
// message file): such a file is never written over.
bool refuseEngineFileTarget(const std::string& name);

// True, after the console's words, when the report's name is the run's
// names file (--names; namesFile empty: none), under any spelling: the
// names file is read, never written over.
bool refuseNamesFileTarget(const std::string& reportName,
                           const std::string& namesFile);

// Why the trace could not be read to its end, or an empty text: the
// source's error while it was copied, or the reader's first read error,
// each with the offset where the trace stops being read.
std::string traceReadError(const TraceSource& source, const TraceInput* input);

// The size of the trace to scan; 0 when it cannot be told.
int64_t traceSize(const TraceSource& source);

// Ends the report with a line saying that it is incomplete and why.
void markReportIncomplete(FILE* report, const std::string& inputName,
                          const std::string& readError);

#endif  // VORNKAPE_DRIVER_RUN_FILES_H_
