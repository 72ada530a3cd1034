#include "trace/run_config.h"

#include <cstring>

thread_local RunConfig runConfig;

void resetRunConfig() {
  runConfig.inputFile = nullptr;
  runConfig.outputFile = nullptr;
  runConfig.inputName.clear();
  runConfig.outputName.clear();
  std::memset(runConfig.databaseName, 0, sizeof runConfig.databaseName);
  runConfig.noDatabase = 0;
}
