/*
 * Defines the per-thread settings and the process-wide file names, with a separate reset for each.
 */
#include "trace/run_config.h"

#include <cstring>

thread_local constinit RunConfig runConfig{};
RunNames runNames;

void resetRunConfig() {
  runConfig.inputFile = nullptr;
  runConfig.outputFile = nullptr;
  // Clears the full array, so no tail of a longer earlier name remains.
  std::memset(runConfig.databaseName, 0, sizeof runConfig.databaseName);
  runConfig.noDatabase = 0;
}

void resetRunNames() {
  runNames.inputName.clear();
  runNames.outputName.clear();
}
