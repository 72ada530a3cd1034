/*
 * Runs the scan loop over an in-memory trace with a KeepingWriter as its one writer, passing input
 * and output through the global runConfig.
 */
#include "tests/support/keeping_writer.h"

#include "driver/driver.h"
#include "tests/support/console_capture.h"
#include "trace/deadlock_model.h"
#include "trace/run_config.h"
#include "trace/trace_reader.h"

std::vector<Deadlock> scanKeepingValues(const std::string& trace,
                                        std::string* console) {
  std::string text = trace;
  KeepingWriter writer;
  MemoryStream sink;
  ConsoleCapture capture;
  runConfig.outputFile = sink.stream();
  runConfig.inputFile = openTraceMemory(text.data(), text.size());
  runScanLoop({&writer});
  closeTrace(runConfig.inputFile);
  // Both globals are cleared because the input is closed and sink ends with this call.
  runConfig.inputFile = nullptr;
  runConfig.outputFile = nullptr;
  *console = capture.text();
  text.assign(text.size(), 'x');  // nothing may point into it
  resetTraceState();
  return writer.deadlocks;
}
