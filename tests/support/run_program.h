// Runs the built vornkape program the way a user would: in a working
// directory of its own, with given arguments, standard input and
// environment, capturing standard output, standard error and the exit
// code. A run may be watched while it goes on (RunningProgram), and may run
// without the privileges of root.
//
// Root reads and writes files whatever their permissions say, so a test of
// an unreadable or read-only file runs the program as the unprivileged user
// "nobody" (uid and gid 65534) when the test itself runs as root. The
// directories and files such a run needs must then be open to that user.
// The build tree may lie under a directory that user cannot enter (a home
// directory, a private temporary directory), so such a run starts a copy
// of the program (unprivilegedCopy) instead of the build's.
#ifndef VORNKAPE_TESTS_SUPPORT_RUN_PROGRAM_H_
#define VORNKAPE_TESTS_SUPPORT_RUN_PROGRAM_H_

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/test_files.h"

struct ProgramRun {
  std::string console;  // everything written to standard output
  std::string errors;   // standard error (the tool writes nothing there)
  int exitCode = -1;    // 128 + the signal when a signal ended it
};

// The user a run without privileges runs as.
constexpr uid_t kUnprivilegedUser = 65534;

// True when a run without privileges is possible: the test is not root, or
// it is root and may take another user's identity.
bool canRunUnprivileged();

// True when the runs of this test process have root's privileges unless
// they are made unprivileged.
bool runningAsRoot();

// The path of a copy of the regular file at path (same name, mode 0755) in
// a directory that kUnprivilegedUser can enter and read: one directory for
// the test process under $TMPDIR (or /tmp), made on first use and removed
// with everything in it when the process exits. A file is copied once; ""
// when it cannot be. For what an unprivileged run needs from the build
// tree (the program, a library it preloads).
std::string unprivilegedCopy(const std::string& path);

// The program as an unprivileged run starts it: a copy of the build's
// (unprivilegedCopy) with, beside it, a copy of the engine home it finds
// from its own location (engine/: the bind file, the message file, the
// installation directory bin/ and the databases). "" when it cannot be
// made.
const std::string& unprivilegedProgram();

// The environment of a run: TZ=UTC0 and PATH, then environment's
// KEY=VALUE entries, each replacing an entry of the same key.
std::vector<std::string> programEnvironment(
    const std::vector<std::string>& environment);

// One run of the program, started in the background. Its standard input
// and standard error are the files .stdin and .stderr of its directory,
// removed when it ends.
class RunningProgram {
 public:
  // Starts the program in directory with args (argv[1] on), input as its
  // standard input and programEnvironment(environment). When unprivileged
  // is set and the test runs as root, the program runs as
  // kUnprivilegedUser.
  RunningProgram(const std::string& directory,
                 const std::vector<std::string>& args, const std::string& input,
                 const std::vector<std::string>& environment = {},
                 bool unprivileged = false);
  // Stops the program when it is still running.
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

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

// Runs the program to its end in directory with args, input as its
// standard input and programEnvironment(environment).
ProgramRun runVornkape(const std::string& directory,
                       const std::vector<std::string>& args,
                       const std::string& input,
                       const std::vector<std::string>& environment = {});

// As runVornkape, and calls whileRunning with the program's process id on a
// thread of its own as soon as the program has been started; the run is
// answered once both the program and whileRunning have ended.
ProgramRun runVornkapeWhile(const std::string& directory,
                            const std::vector<std::string>& args,
                            const std::string& input,
                            const std::vector<std::string>& environment,
                            const std::function<void(int pid)>& whileRunning);

// As runVornkape, without root's privileges (see above).
ProgramRun runVornkapeUnprivileged(const std::string& directory,
                                   const std::vector<std::string>& args,
                                   const std::string& input,
                                   const std::vector<std::string>& environment);

#endif  // VORNKAPE_TESTS_SUPPORT_RUN_PROGRAM_H_
