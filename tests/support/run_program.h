// Runs the built vornkape program the way a user would: in a working
// directory of its own, with given arguments, standard input and
// environment, capturing standard output and the exit code.
#ifndef VORNKAPE_TESTS_SUPPORT_RUN_PROGRAM_H_
#define VORNKAPE_TESTS_SUPPORT_RUN_PROGRAM_H_

#include <functional>
#include <string>
#include <vector>

struct ProgramRun {
  std::string console;  // everything written to standard output
  std::string errors;   // standard error (the tool writes nothing there)
  int exitCode = -1;
};

// Runs the program in directory with args (argv[1] on), input as its
// standard input, and an environment of TZ=UTC0 plus environment's
// KEY=VALUE entries (which may override TZ).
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

// The environment of a run: TZ=UTC0 and PATH, then environment's
// KEY=VALUE entries, each replacing an entry of the same key.
std::vector<std::string> programEnvironment(
    const std::vector<std::string>& environment);

// In a forked child: replaces it with the program, given args (argv[1] on)
// and exactly the environment env. Does not return.
[[noreturn]] void execVornkape(const std::vector<std::string>& args,
                               const std::vector<std::string>& env);

// A fresh empty directory under the system's temporary directory.
std::string makeTempDirectory();

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& contents);
bool fileExists(const std::string& path);

#endif  // VORNKAPE_TESTS_SUPPORT_RUN_PROGRAM_H_
