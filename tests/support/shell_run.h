// Runs a shell command line in a directory, for the tests of runs that need
// pipes, FIFOs and redirections around the program: "$VORNKAPE" in it names
// the built program.
#ifndef VORNKAPE_TESTS_SUPPORT_SHELL_RUN_H_
#define VORNKAPE_TESTS_SUPPORT_SHELL_RUN_H_

#include <string>
#include <vector>

#include "tests/support/run_program.h"

// Runs /bin/sh -c command in directory with the environment of runVornkape
// (TZ=UTC0, PATH, then environment's entries) and VORNKAPE set; standard
// input is empty. The exit code is the command line's (its last command's).
ProgramRun runShell(const std::string& directory, const std::string& command,
                    const std::vector<std::string>& environment = {});

#endif  // VORNKAPE_TESTS_SUPPORT_SHELL_RUN_H_
