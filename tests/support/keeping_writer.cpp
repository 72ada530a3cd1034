#include "tests/support/keeping_writer.h"

#include "tests/support/fresh_scan.h"
#include "tests/support/scan_text.h"
#include "trace/scan_state.h"

std::vector<Deadlock> scanKeepingValues(const std::string& trace,
                                        std::string* console) {
  KeepingWriter writer;
  TextScanSettings settings;
  settings.writers = {&writer};
  *console = scanText(trace, settings).console;
  // The next scan of the test reads its trace afresh; the lookups' state
  // (the package bound, the failures kept) stays the test's.
  testScan().trace = TraceScan();
  return writer.deadlocks;
}
