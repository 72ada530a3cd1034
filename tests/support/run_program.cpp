#include "tests/support/run_program.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

std::string drain(int fd) {
  std::string out;
  char buffer[65536];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, got);
  return out;
}

}  // namespace

std::string makeTempDirectory() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base && *base ? base : "/tmp") + "/vornkape-test-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) return "";
  return name.data();
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

void writeFile(const std::string& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
}

bool fileExists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

ProgramRun runVornkape(const std::string& directory,
                       const std::vector<std::string>& args,
                       const std::string& input,
                       const std::vector<std::string>& environment) {
  return runVornkapeWhile(directory, args, input, environment, nullptr);
}

std::vector<std::string> programEnvironment(
    const std::vector<std::string>& environment) {
  std::vector<std::string> env = {"TZ=UTC0", "PATH=/usr/bin:/bin"};
  for (const std::string& entry : environment) {
    std::string key = entry.substr(0, entry.find('='));
    std::erase_if(env, [&](const std::string& e) {
      return e.compare(0, key.size() + 1, key + "=") == 0;
    });
    env.push_back(entry);
  }
  return env;
}

void execVornkape(const std::vector<std::string>& args,
                  const std::vector<std::string>& env) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(VORNKAPE_BINARY));
  for (const std::string& a : args) {
    argv.push_back(const_cast<char*>(a.c_str()));
  }
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  execve(VORNKAPE_BINARY, argv.data(), envp.data());
  _exit(127);
}

ProgramRun runVornkapeWhile(const std::string& directory,
                            const std::vector<std::string>& args,
                            const std::string& input,
                            const std::vector<std::string>& environment,
                            const std::function<void(int pid)>& whileRunning) {
  ProgramRun run;
  std::string inputPath = directory + "/.stdin";
  writeFile(inputPath, input);
  std::string errorPath = directory + "/.stderr";
  int out[2];
  if (pipe(out) != 0) return run;

  std::vector<std::string> env = programEnvironment(environment);

  pid_t child = fork();
  if (child == 0) {
    if (chdir(directory.c_str()) != 0) _exit(127);
    int in = open(inputPath.c_str(), O_RDONLY);
    int err = open(errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    close(out[0]);
    close(out[1]);
    execVornkape(args, env);
  }
  close(out[1]);
  std::thread beside;
  if (child > 0 && whileRunning) beside = std::thread(whileRunning, child);
  run.console = drain(out[0]);
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (beside.joinable()) beside.join();
  run.exitCode =
      WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.errors = readFile(errorPath);
  unlink(inputPath.c_str());
  unlink(errorPath.c_str());
  return run;
}
