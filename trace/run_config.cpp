#include "trace/run_config.h"

#include <cstring>

thread_local RunConfig runConfig;

namespace {

// The main thread uses the run's configuration before main: a thread_local with a
// destructor registers it on its first use in a thread, and a registration
// that fails for want of memory ends the process without a word, which a
// run must never do while main runs.
const bool kUsedBeforeMain = [] {
  static_cast<void>(runConfig.inputName.size());
  return true;
}();

}  // namespace

void resetRunConfig() {
  runConfig.inputFile = nullptr;
  runConfig.outputFile = nullptr;
  runConfig.inputName.clear();
  runConfig.outputName.clear();
  std::memset(runConfig.databaseName, 0, sizeof runConfig.databaseName);
  runConfig.noDatabase = 0;
}
