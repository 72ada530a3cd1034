// vornkape: explains the deadlocks of a formatted engine trace.
#include <cstdio>

#include "driver/driver.h"

int main(int argc, char** argv) {
  // Console messages appear as they are printed, also through a pipe.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  int exitCode = runProgram(argc, argv);
  std::fflush(stdout);
  return exitCode;
}
