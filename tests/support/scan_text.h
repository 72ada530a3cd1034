// A whole scan of a trace held in memory, in the test's own process: the
// test's scan (tests/support/fresh_scan.h) reads text as a run reads its
// trace once it is set up (a database in use, or /N), the report going to
// memory and the console captured.
#ifndef VORNKAPE_TESTS_SUPPORT_SCAN_TEXT_H_
#define VORNKAPE_TESTS_SUPPORT_SCAN_TEXT_H_

#include <string>
#include <vector>

#include "report/writers/deadlock_writer.h"

struct TextScanSettings {
  // The writers the deadlocks go to; none: the classic report to the
  // scan's output file, as runScanLoop() writes it.
  std::vector<DeadlockWriter*> writers;
  // Above 1: the scan on several threads where the trace allows it
  // (runParallelScan), else on one core.
  int jobs = 1;
  // Sets /N for the scan; otherwise the database is as the test set it up.
  bool noDatabase = false;
  // The console's lines go to the report stream, each where the scan told
  // it (so that a comparison of reports compares the warnings too).
  bool consoleInReport = false;
};

struct TextScan {
  std::string report;     // the scan's output file
  std::string console;    // the console, colour selections shown as "<n>"
  bool parallel = false;  // scanned on several threads
};

// Scans text to its end. The scan reads a copy of text that is
// overwritten before the answer comes back: a value that still pointed into
// it would show it.
TextScan scanText(const std::string& text,
                  const TextScanSettings& settings = {});

#endif  // VORNKAPE_TESTS_SUPPORT_SCAN_TEXT_H_
