/*
 * Forks a shell with its output and errors sent to two files in the working directory, waits for
 * it to end, then reads the files back and deletes them. Files, unlike pipes, take long output
 * without a reader, so the wait can come before the reads.
 */
#include "tests/support/shell_run.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "tests/support/test_files.h"

ProgramRun runShell(const std::string& directory, const std::string& command,
                    const std::vector<std::string>& environment) {
  std::vector<std::string> env = programEnvironment(environment);
  env.push_back(std::string("VORNKAPE=") + VORNKAPE_BINARY);
  std::string outPath = directory + "/.shell-out";
  std::string errPath = directory + "/.shell-err";
  ProgramRun run;
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(directory.c_str()) != 0) _exit(127);
    int in = open("/dev/null", O_RDONLY);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    std::vector<char*> argv = {const_cast<char*>("/bin/sh"),
                               const_cast<char*>("-c"),
                               const_cast<char*>(command.c_str()), nullptr};
    std::vector<char*> envp;
    // The pointers lead into env's own strings, so env must stay unchanged until execve.
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    execve("/bin/sh", argv.data(), envp.data());
    _exit(127);
  }
  int status = 0;
  if (pid > 0) waitpid(pid, &status, 0);
  // A shell ended by a signal has no exit code and gives -1.
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.console = readFile(outPath);
  run.errors = readFile(errPath);
  std::remove(outPath.c_str());
  std::remove(errPath.c_str());
  return run;
}
