/*
 * Runs the program as a child process whose input and error output are files in its directory and
 * whose console comes through a pipe. The constructor forks and starts it; waitForConsole and
 * finish both read the pipe into console_, so finish answers the whole console. The child is
 * reaped once, by running or finish, and ended_ records that status_ is then final. For a run
 * without privileges the parent first prepares a copy of the program, and the child gives up root
 * just before it starts that copy.
 */
#include "tests/support/run_program.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

// The groups go first, since after setuid the process may no longer change them. There is no way
// back to root, so this is called only in a forked child.
bool dropPrivileges() {
  return setgroups(0, nullptr) == 0 && setgid(kUnprivilegedUser) == 0 &&
         setuid(kUnprivilegedUser) == 0;
}

// The directory of the copies an unprivileged run may reach, removed when
// the process that made it exits (not when a forked child does).
class ReachableDirectory {
 public:
  // A forked child inherits this object with path_ set; comparing the pid keeps its exit from
  // deleting the directory under the parent.
  ~ReachableDirectory() {
    if (!path_.empty() && getpid() == owner_) removeTree(path_);
  }
  // Made on first use; "" when it cannot be.
  const std::string& path() {
    // A failure leaves path_ empty, so the next call tries again. This takes no lock itself: the
    // caller holds mutex().
    if (path_.empty()) {
      path_ = makeTempDirectory();
      owner_ = getpid();
      if (!path_.empty() && chmod(path_.c_str(), 0755) != 0) {
        removeTree(path_);
        path_.clear();
      }
    }
    return path_;
  }
  std::mutex& mutex() { return mutex_; }
  std::map<std::string, std::string>& copies() { return copies_; }

 private:
  std::mutex mutex_;
  std::string path_;
  pid_t owner_ = 0;
  std::map<std::string, std::string> copies_;  // source -> copy
};

ReachableDirectory& reachableDirectory() {
  static ReachableDirectory directory;
  return directory;
}

// Copies the file at from to the path to, open to every user to read and
// run.
bool copyOpenToAll(const std::string& from, const std::string& to) {
  namespace fs = std::filesystem;
  // With an error_code, copy_file reports a failure here instead of throwing. The chmod sets the
  // mode whatever the source's mode and the umask are.
  std::error_code error;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
  return !error && chmod(to.c_str(), 0755) == 0;
}

// In the forked child: replaces it with program, given args (argv[1] on)
// and exactly the environment env. Does not return.
[[noreturn]] void execVornkape(const std::string& program,
                               const std::vector<std::string>& args,
                               const std::vector<std::string>& env) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) {
    argv.push_back(const_cast<char*>(a.c_str()));
  }
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  execve(program.c_str(), argv.data(), envp.data());
  // Reached only when execve fails. _exit skips the destructors and the flushing of output buffers
  // inherited from the parent.
  _exit(127);
}

}  // namespace

bool runningAsRoot() { return geteuid() == 0; }

std::string unprivilegedCopy(const std::string& path) {
  ReachableDirectory& directory = reachableDirectory();
  std::lock_guard<std::mutex> lock(directory.mutex());
  // Only copies that succeeded are remembered, so a failed one is tried again at the next call.
  auto known = directory.copies().find(path);
  if (known != directory.copies().end()) return known->second;
  if (directory.path().empty()) return "";
  std::string name = std::filesystem::path(path).filename();
  std::string copy = directory.path() + "/" + name;
  // Copies share one directory under their bare names: after /a/x.so, a request for /b/x.so gives
  // "", as copying it would overwrite the first.
  for (const auto& [source, made] : directory.copies()) {
    if (made == copy) return "";  // another file of the same name
  }
  if (!copyOpenToAll(path, copy)) return "";
  directory.copies()[path] = copy;
  return copy;
}

const std::string& unprivilegedProgram() {
  // Made once for the process; unlike a single failed copy, a failure here is kept too, as "".
  static const std::string program = [] {
    const std::string built = VORNKAPE_BINARY;
    const std::string engine = VORNKAPE_ENGINE_HOME;
    std::string copy = unprivilegedCopy(built);
    if (copy.empty()) return std::string();
    // The engine home the program finds beside itself; its databases are
    // those of the run's own database directory (VORNKAPE_DB_DIR).
    std::string home = copy.substr(0, copy.rfind('/')) + "/engine";
    // Parents come before their subdirectories. The chmod is needed because the umask may take
    // bits away from mkdir's mode.
    for (const std::string& dir : {home, home + "/bin", home + "/databases"}) {
      if (mkdir(dir.c_str(), 0755) != 0 || chmod(dir.c_str(), 0755) != 0) {
        return std::string();
      }
    }
    for (const char* file : {"/vornbind.bnd", "/orvmsg01.mo"}) {
      if (!copyOpenToAll(engine + file, home + file)) return std::string();
    }
    return copy;
  }();
  return program;
}

bool canRunUnprivileged() {
  if (!runningAsRoot()) return true;
  // Tried in a child, so that the test process keeps its own identity; the exit code 0 carries
  // back the yes.
  pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) _exit(dropPrivileges() && geteuid() != 0 ? 0 : 1);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<std::string> programEnvironment(
    const std::vector<std::string>& environment) {
  std::vector<std::string> env = {"TZ=UTC0", "PATH=/usr/bin:/bin"};
  for (const std::string& entry : environment) {
    std::string key = entry.substr(0, entry.find('='));
    std::erase_if(env, [&](const std::string& e) {
      // The "=" is part of the comparison, so TZ replaces "TZ=UTC0" but would leave an entry such
      // as "TZDIR=/x". Of two given entries with one key, the later wins.
      return e.compare(0, key.size() + 1, key + "=") == 0;
    });
    env.push_back(entry);
  }
  return env;
}

RunningProgram::RunningProgram(const std::string& directory,
                               const std::vector<std::string>& args,
                               const std::string& input,
                               const std::vector<std::string>& environment,
                               bool unprivileged)
    : errorPath_(directory + "/.stderr"), inputPath_(directory + "/.stdin") {
  // The input is a file written in full beforehand, so nobody has to feed the program while its
  // console is being read.
  writeFile(inputPath_, input);
  int out[2];
  if (pipe(out) != 0) return;
  std::vector<std::string> env = programEnvironment(environment);
  bool drop = unprivileged && runningAsRoot();
  // Settled before the fork, so the copying is done by the parent with its own rights.
  const std::string program = drop ? unprivilegedProgram() : VORNKAPE_BINARY;
  if (program.empty()) return;
  pid_ = fork();
  if (pid_ == 0) {
    // Both files are opened while the child still has the parent's rights, and before chdir, so
    // that a relative directory still resolves. The open descriptors stay usable after the drop;
    // the chdir comes after it, so the unprivileged user must be able to enter the directory.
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
    execVornkape(program, args, env);
  }
  // The parent must give up its write end, or its reads would never see the end of the console.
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
  // Collects the ended child, so that no zombie stays, and removes its two files.
  if (pid_ > 0 && !ended_) finish();
  if (consoleFd_ >= 0) close(consoleFd_);
}

bool RunningProgram::waitForConsole(const std::string& text) {
  char buffer[4096];
  // The search covers all that was read so far, so text split over two reads is found, and text
  // that came earlier answers at once. There is no time limit: the read blocks while the program
  // is silent but alive.
  while (console_.find(text) == std::string::npos) {
    ssize_t got = consoleFd_ >= 0 ? read(consoleFd_, buffer, sizeof buffer) : 0;
    if (got <= 0) return false;
    console_.append(buffer, static_cast<size_t>(got));
  }
  return true;
}

bool RunningProgram::running() {
  if (pid_ <= 0 || ended_) return false;
  // Reaps the child if it has ended. Its pid may then be reused, so ended_ keeps later calls from
  // waiting for it or killing it.
  if (waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
  return !ended_;
}

ProgramRun RunningProgram::finish() {
  ProgramRun run;
  if (pid_ <= 0) return run;
  char buffer[65536];
  ssize_t got;
  // The pipe is emptied before the wait: a program that fills it blocks until someone reads, and
  // waiting first would then never end.
  while (consoleFd_ >= 0 &&
         (got = read(consoleFd_, buffer, sizeof buffer)) > 0) {
    console_.append(buffer, static_cast<size_t>(got));
  }
  if (!ended_) waitpid(pid_, &status_, 0);
  ended_ = true;
  run.console = console_;
  // An exit code of 3 stays 3; an end by SIGKILL, signal 9, gives 137.
  run.exitCode = WIFEXITED(status_)     ? WEXITSTATUS(status_)
                 : WIFSIGNALED(status_) ? 128 + WTERMSIG(status_)
                                        : -1;
  run.errors = readFile(errorPath_);
  std::remove(errorPath_.c_str());
  std::remove(inputPath_.c_str());
  return run;
}

ProgramRun runVornkape(const std::string& directory,
                       const std::vector<std::string>& args,
                       const std::string& input,
                       const std::vector<std::string>& environment) {
  RunningProgram program(directory, args, input, environment);
  return program.finish();
}

ProgramRun runVornkapeWhile(const std::string& directory,
                            const std::vector<std::string>& args,
                            const std::string& input,
                            const std::vector<std::string>& environment,
                            const std::function<void(int pid)>& whileRunning) {
  RunningProgram program(directory, args, input, environment);
  std::thread beside;
  if (program.started() && whileRunning) {
    beside = std::thread(whileRunning, program.pid());
  }
  // finish reads the console while whileRunning works beside it, so the program is not held up by
  // a full pipe.
  ProgramRun run = program.finish();
  // A std::thread destroyed while joinable ends the whole process, so it is joined before the
  // return.
  if (beside.joinable()) beside.join();
  return run;
}

ProgramRun runVornkapeUnprivileged(
    const std::string& directory, const std::vector<std::string>& args,
    const std::string& input, const std::vector<std::string>& environment) {
  // The true takes effect only when the test runs as root; otherwise this is the same run as
  // runVornkape's.
  RunningProgram program(directory, args, input, environment, true);
  return program.finish();
}
