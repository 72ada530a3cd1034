// Runs the built program over a trace made by a test and checks what every
// run must give, whatever the trace holds: an exit code, a report that
// starts with its banner and holds whole deadlock sections only, a summary
// on the console, and nothing on standard error.
#ifndef VORNKAPE_TESTS_SUPPORT_FAULT_TRACE_H_
#define VORNKAPE_TESTS_SUPPORT_FAULT_TRACE_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/run_program.h"

// The report's banner of a run without a database.
extern const char kReportBanner[];

struct TraceRun {
  ProgramRun run;
  bool reportWritten = false;
  std::string report;  // "report.txt" of the run's directory
};

// Runs the program in a fresh directory that holds trace as "trace.trc",
// with args (by default "trace.trc report.txt /N") and NO_COLOR set, so
// that the console holds no colour selections.
TraceRun runTrace(const std::string& trace,
                  const std::vector<std::string>& args = {"trace.trc",
                                                          "report.txt", "/N"});

// Success when the run ended normally (exit code 0) with a whole report
// (its banner, then whole deadlock sections and the marks of refused
// deadlocks) and a summary line ending the console.
testing::AssertionResult isWholeRun(const TraceRun& run);

// How often piece occurs in text.
int countOf(const std::string& text, const std::string& piece);

// The lines of text, each with its line feed (a last line without one as
// it is).
std::vector<std::string> splitLines(const std::string& text);

#endif  // VORNKAPE_TESTS_SUPPORT_FAULT_TRACE_H_
