// vornkape: explains the deadlocks of a formatted engine trace.
#include <cstdio>
#include <exception>

#include "base/console.h"
#include "base/progress.h"
#include "driver/driver.h"

namespace {

// The last guard: an exception that no part of the run caught (an
// allocation that failed, say) ends the run with a word on the console and
// kExitInternalError instead of an abort.
int stopOnException(const char* what) {
  setConsoleColour(kColourError);
  consolePrint("\nInternal error: %s. The run was stopped.\n", what);
  setConsoleColour(kColourNormal);
  return kExitInternalError;
}

}  // namespace

int main(int argc, char** argv) {
  // Console messages appear as they are printed, also through a pipe.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  int exitCode;
  try {
    exitCode = runProgram(argc, argv);
  } catch (const std::exception& e) {
    exitCode = stopOnException(e.what());
  } catch (...) {
    exitCode = stopOnException("unknown exception");
  }
  finishProgress();
  std::fflush(stdout);
  return exitCode;
}
