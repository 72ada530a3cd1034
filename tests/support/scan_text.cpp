/*
 * Runs one scan over a private copy of the text by pointing the shared scan state at memory, then
 * clears those pointers and gathers the report, the console text and whether threads were used.
 */
#include "tests/support/scan_text.h"

#include "driver/driver.h"
#include "driver/parallel_scan.h"
#include "report/writers/classic_report.h"
#include "tests/support/console_capture.h"
#include "trace/scan_state.h"
#include "trace/trace_reader.h"

TextScan scanText(const std::string& text, const TextScanSettings& settings) {
  std::string copy = text;
  TextScan scan;
  MemoryStream report;
  {
    ConsoleCapture console;
    if (settings.consoleInReport) consoleOut = report.stream();
    if (settings.noDatabase) traceScan().config.noDatabase = 1;
    traceScan().config.outputFile = report.stream();
    traceScan().config.inputFile = openTraceMemory(copy.data(), copy.size());
    {
      // The block ends the classic writer's life before the trace is closed and the report is
      // read.
      ClassicReport classic(traceScan().config.outputFile);
      std::vector<DeadlockWriter*> writers = settings.writers;
      if (writers.empty()) writers.push_back(&classic);
      // With one job no parallel scan is tried; one that answers false falls back to the plain
      // loop.
      scan.parallel =
          settings.jobs > 1 && runParallelScan(writers, nullptr, settings.jobs);
      if (!scan.parallel) runScanLoop(writers);
    }
    closeTrace(traceScan().config.inputFile);
    traceScan().config.inputFile = nullptr;
    traceScan().config.outputFile = nullptr;
    scan.console = console.text();
  }
  copy.assign(copy.size(), 'x');  // nothing may point into it
  scan.report = report.text();
  return scan;
}
