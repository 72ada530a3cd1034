/*
 * Runs the program as a child process whose input and standard error are files, while its console
 * comes through a pipe. Console text gathers in console_, so what waitForConsole reads early is
 * still part of the result of finish. Once ended_ is set, status_ holds the child's final status
 * and the child is neither waited for nor killed again.
 */
#include "tests/support/fault_run.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace {

bool dropPrivileges() {
  // The user goes last: once root is given up, the process may no longer change its groups.
  return setgroups(0, nullptr) == 0 && setgid(kUnprivilegedUser) == 0 &&
         setuid(kUnprivilegedUser) == 0;
}

}  // namespace

bool runningAsRoot() { return geteuid() == 0; }

bool canRunUnprivileged() {
  if (!runningAsRoot()) return true;
  // Dropping root cannot be undone, so a child tries it and reports through its exit code.
  pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) _exit(dropPrivileges() && geteuid() != 0 ? 0 : 1);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

RunningProgram::RunningProgram(const std::string& directory,
                               const std::vector<std::string>& args,
                               const std::string& input,
                               const std::vector<std::string>& environment,
                               bool unprivileged)
    : errorPath_(directory + "/.stderr"), inputPath_(directory + "/.stdin") {
  writeFile(inputPath_, input);
  int out[2];
  if (pipe(out) != 0) return;
  std::vector<std::string> env = programEnvironment(environment);
  bool drop = unprivileged && runningAsRoot();
  pid_ = fork();
  if (pid_ == 0) {
    // The files are opened before privileges are dropped, because open descriptors stay usable
    // afterwards. The chdir comes later, so the directory itself must admit the unprivileged user.
    int in = open(inputPath_.c_str(), O_RDONLY);
    int err = open(errorPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (in < 0 || err < 0) _exit(127);
    if (drop && !dropPrivileges()) _exit(126);
    if (chdir(directory.c_str()) != 0) _exit(127);
    dup2(in, STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    close(out[0]);
    close(out[1]);
    execVornkape(args, env);
  }
  // While the parent held this write end, its reads would never see the end of the output.
  close(out[1]);
  if (pid_ < 0) {
    close(out[0]);
    return;
  }
  consoleFd_ = out[0];
}

RunningProgram::~RunningProgram() {
  // A run the test did not finish (it failed on the way) is stopped, so
  // that the test never waits for it.
  if (running()) kill(pid_, SIGKILL);
  if (pid_ > 0 && !ended_) finish();
  if (consoleFd_ >= 0) close(consoleFd_);
}

bool RunningProgram::waitForConsole(const std::string& text) {
  char buffer[4096];
  // The whole gathered text is searched, so a match split over two reads is found.
  while (console_.find(text) == std::string::npos) {
    ssize_t got = consoleFd_ >= 0 ? read(consoleFd_, buffer, sizeof buffer) : 0;
    if (got <= 0) return false;
    console_.append(buffer, static_cast<size_t>(got));
  }
  return true;
}

bool RunningProgram::running() {
  if (pid_ <= 0 || ended_) return false;
  if (waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
  return !ended_;
}

ProgramRun RunningProgram::finish() {
  ProgramRun run;
  if (pid_ <= 0) return run;
  char buffer[65536];
  ssize_t got;
  // The pipe is drained before the wait; a program blocked on a full pipe would never end.
  while (consoleFd_ >= 0 &&
         (got = read(consoleFd_, buffer, sizeof buffer)) > 0) {
    console_.append(buffer, static_cast<size_t>(got));
  }
  if (!ended_) waitpid(pid_, &status_, 0);
  ended_ = true;
  run.console = console_;
  // A death by signal gives 128 plus its number, so SIGKILL (9) gives 137.
  run.exitCode = WIFEXITED(status_)     ? WEXITSTATUS(status_)
                 : WIFSIGNALED(status_) ? 128 + WTERMSIG(status_)
                                        : -1;
  run.errors = readFile(errorPath_);
  std::remove(errorPath_.c_str());
  std::remove(inputPath_.c_str());
  return run;
}

ProgramRun runVornkapeUnprivileged(
    const std::string& directory, const std::vector<std::string>& args,
    const std::string& input, const std::vector<std::string>& environment) {
  RunningProgram program(directory, args, input, environment, true);
  return program.finish();
}
