// libFuzzer target: the whole scan of a run without a database (/N) over a
// trace held in memory. Any input must give a report and return: no crash,
// no hang, no read or write outside a buffer or table.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "base/console.h"
#include "driver/driver.h"
#include "driver/scan_state.h"
#include "trace/deadlock_model.h"
#include "trace/run_config.h"
#include "trace/scan_state.h"
#include "trace/trace_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FILE* sink = std::fopen("/dev/null", "w");
  auto state = newScanState();
  ScopedScan inScan(*state);
  consoleOut = sink;
  traceScan().config.noDatabase = 1;
  scanTraceInto(openTraceMemory(data, size), sink);
  return 0;
}
