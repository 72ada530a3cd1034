#include "db/sqlite/database_templates.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "db/sqlite/embedded_paths.h"

namespace {

// Makes path and its missing parents, mode 0700; true when it is a
// directory afterwards.
bool makeDirectories(const std::string& path) {
  if (isDirectory(path)) return true;
  size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0 &&
      !makeDirectories(path.substr(0, slash))) {
    return false;
  }
  return mkdir(path.c_str(), 0700) == 0 ||
         (errno == EEXIST && isDirectory(path));
}

// Copies every byte of the open file from to the open file to.
bool copyBytes(int from, int to) {
  char buffer[65536];
  for (;;) {
    ssize_t got = read(from, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    for (ssize_t done = 0; done < got;) {
      ssize_t put = write(to, buffer + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return false;
      done += put;
    }
  }
}

// A name beside target that no other copy of this process or another uses.
std::string partialName(const std::string& target) {
  static std::atomic<unsigned> counter{0};
  size_t slash = target.find_last_of('/');
  return target.substr(0, slash + 1) + "." + target.substr(slash + 1) + "." +
         std::to_string(getpid()) + "." + std::to_string(counter++);
}

}  // namespace

bool copyTemplateOnFirstUse(const std::string& templateDir,
                            const std::string& databaseDir, const char* name,
                            bool makeDirectory) {
  const std::string target = databaseFilePath(databaseDir, name);
  if (isRegularFile(target)) return true;
  const std::string source = databaseFilePath(templateDir, name);
  int from = open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (from < 0) return false;
  struct stat info;
  if (fstat(from, &info) != 0 || !S_ISREG(info.st_mode) ||
      (makeDirectory && !makeDirectories(databaseDir))) {
    close(from);
    return false;
  }
  const std::string partial = partialName(target);
  int to = open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (to < 0) {
    close(from);
    return false;
  }
  bool written = copyBytes(from, to) && fsync(to) == 0;
  written = close(to) == 0 && written;
  close(from);
  // link() never replaces what is there: another run's copy made meanwhile
  // is kept, and so is anything else of that name.
  bool linked = written &&
                (link(partial.c_str(), target.c_str()) == 0 || errno == EEXIST);
  unlink(partial.c_str());
  return linked && isRegularFile(target);
}
