// Runs the built vornkape program for the fault tests: like runVornkape
// (tests/support/run_program.h), but the test may watch the console while
// the program runs, and may have it run without the privileges of root.
//
// Root reads and writes files whatever their permissions say, so a test of
// an unreadable or read-only file runs the program as the unprivileged user
// "nobody" (uid and gid 65534) when the test itself runs as root. The
// directories and files such a run needs must then be open to that user.
#ifndef VORNKAPE_TESTS_SUPPORT_FAULT_RUN_H_
#define VORNKAPE_TESTS_SUPPORT_FAULT_RUN_H_

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/run_program.h"

// The user a run without privileges runs as.
constexpr uid_t kUnprivilegedUser = 65534;

// True when a run without privileges is possible: the test is not root, or
// it is root and may take another user's identity.
bool canRunUnprivileged();

// True when the runs of this test process have root's privileges unless
// they are made unprivileged.
bool runningAsRoot();

// One run of the program, started in the background.
class RunningProgram {
 public:
  // Starts the program in directory with args, input as its standard input
  // and the environment of runVornkape (TZ=UTC0, PATH, then environment's
  // KEY=VALUE entries). When unprivileged is set and the test runs as root,
  // the program runs as kUnprivilegedUser.
  RunningProgram(const std::string& directory,
                 const std::vector<std::string>& args, const std::string& input,
                 const std::vector<std::string>& environment,
                 bool unprivileged = false);
  // Stops the program when it is still running.
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  bool started() const { return pid_ > 0; }

  // Reads the console until it holds text; false when the program ended
  // its output first.
  bool waitForConsole(const std::string& text);

  // True while the program has not ended.
  bool running();

  // Waits for the end of the program; its console, standard error and exit
  // code.
  ProgramRun finish();

 private:
  pid_t pid_ = -1;
  int consoleFd_ = -1;
  std::string console_;
  std::string errorPath_;
  std::string inputPath_;
  int status_ = 0;
  bool ended_ = false;
};

// Runs the program to its end, as RunningProgram does.
ProgramRun runVornkapeUnprivileged(const std::string& directory,
                                   const std::vector<std::string>& args,
                                   const std::string& input,
                                   const std::vector<std::string>& environment);

#endif  // VORNKAPE_TESTS_SUPPORT_FAULT_RUN_H_
