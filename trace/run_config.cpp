#include "trace/run_config.h"

#include <cstring>

thread_local RunConfig runConfig;

namespace {

// First used before main, so that no thread_local destructor is
// registered while main runs (driver/run_state.h).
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
