#include "tests/support/keeping_writer.h"

#include "driver/driver.h"
#include "tests/support/console_capture.h"
#include "trace/deadlock_model.h"
#include "trace/run_config.h"
#include "trace/trace_reader.h"
#include "trace/scan_state.h"
#include "tests/support/fresh_scan.h"

std::vector<Deadlock> scanKeepingValues(const std::string& trace,
                                        std::string* console) {
  std::string text = trace;
  KeepingWriter writer;
  MemoryStream sink;
  ConsoleCapture capture;
  traceScan().config.outputFile = sink.stream();
  traceScan().config.inputFile = openTraceMemory(text.data(), text.size());
  runScanLoop({&writer});
  closeTrace(traceScan().config.inputFile);
  traceScan().config.inputFile = nullptr;
  traceScan().config.outputFile = nullptr;
  *console = capture.text();
  text.assign(text.size(), 'x');  // nothing may point into it
  // The next scan of the test reads its trace afresh; the lookups' state
  // (the package bound, the failures kept) stays the test's.
  testScan().trace = TraceScan();
  return writer.deadlocks;
}
