#include "base/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <utility>

#ifndef STATX_ATTR_MOUNT_ROOT
#define STATX_ATTR_MOUNT_ROOT 0x00002000
#endif

namespace {

// The temporary names not yet renamed, for the signal handler: a name is
// stored before its slot is marked in use, and a slot is released before
// its name changes, so the handler only ever reads whole names.
constexpr int kSlots = 8;
// Fixed arrays, so that the handler reads names without allocating or taking a lock.
char slotNames[kSlots][PATH_MAX];
std::atomic<bool> slotUsed[kSlots];

const int kCleanedSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// As the system counts them before it gives up with ELOOP.
constexpr int kMostLinksFollowed = 40;
constexpr int kTemporaryLetters = 6;
constexpr int kNameAttempts = 100;

extern "C" void removeTemporariesAndStop(int signalNumber) {
  for (int i = 0; i < kSlots; ++i) {
    if (slotUsed[i].load()) unlink(slotNames[i]);
  }
  // With the default action back, the raised signal ends the process as that signal would, and the
  // parent sees the true cause.
  std::signal(signalNumber, SIG_DFL);
  std::raise(signalNumber);
}

// Installs the handler once, for each signal not ignored at the start (a
// run under nohup keeps ignoring SIGHUP).
void installSignalHandlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (int signalNumber : kCleanedSignals) {
    struct sigaction now;
    if (sigaction(signalNumber, nullptr, &now) != 0) continue;
    if (now.sa_handler == SIG_IGN) continue;
    struct sigaction action = {};
    action.sa_handler = removeTemporariesAndStop;
    sigemptyset(&action.sa_mask);
    sigaction(signalNumber, &action, nullptr);
  }
}

// Gives -1 when the name does not fit or no slot is free; open() goes on all the same, and
// releaseSlot() ignores -1.
int takeSlot(const std::string& name) {
  if (name.size() >= PATH_MAX) return -1;
  for (int i = 0; i < kSlots; ++i) {
    if (!slotUsed[i].load()) {
      std::memcpy(slotNames[i], name.c_str(), name.size() + 1);
      slotUsed[i].store(true);
      return i;
    }
  }
  return -1;
}

void releaseSlot(int slot) {
  if (slot >= 0) slotUsed[slot].store(false);
}

// "out.txt" gives ".", "/out.txt" gives "/" and "a/b/out.txt" gives "a/b".
std::string directoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string baseNameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The permission bits a file made by fopen would get.
mode_t newFileMode() {
  // The mask can be read through umask only by setting it, so it is put back at once. A mask of
  // 022 gives 0644.
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

bool sameInode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A name looked up as open() does: the links of its last part followed.
struct Target {
  std::string path;          // the name, links followed
  bool throughProc = false;  // a link of /proc was met: path is that link
  bool exists = false;
  struct stat info = {};  // the file at path, when it exists
};

bool inProc(const std::string& directory) {
  struct statfs system;
  return statfs(directory.c_str(), &system) == 0 &&
         system.f_type == PROC_SUPER_MAGIC;
}

// 0 with *target filled, or the errno that makes the name unusable.
int lookUp(const std::string& name, Target* target) {
  std::string current = name;
  for (int followed = 0; followed <= kMostLinksFollowed; ++followed) {
    target->path = current;
    struct stat info;
    if (lstat(current.c_str(), &info) != 0) return errno == ENOENT ? 0 : errno;
    if (!S_ISLNK(info.st_mode)) {
      target->exists = true;
      target->info = info;
      return 0;
    }
    // The links of /proc name open files; what they read as is no path.
    if (inProc(directoryOf(current))) {
      target->throughProc = true;
      return 0;
    }
    char link[PATH_MAX];
    ssize_t length = readlink(current.c_str(), link, sizeof link);
    if (length < 0) return errno;
    if (length == sizeof link) return ENAMETOOLONG;
    std::string to(link, static_cast<size_t>(length));
    current = to[0] == '/' ? to : directoryOf(current) + "/" + to;
  }
  return ELOOP;
}

// False when renaming over the existing regular file at target would fail
// though the file may be written: a sticky directory lets only the owner
// of the file or of the directory replace it, and a mount point cannot be
// renamed over.
bool canBeRenamedOver(const Target& target) {
  struct stat directory;
  if (stat(directoryOf(target.path).c_str(), &directory) != 0) return false;
  uid_t user = geteuid();
  if ((directory.st_mode & S_ISVTX) != 0 && target.info.st_uid != user &&
      directory.st_uid != user) {
    return false;
  }
  struct statx extended;
  if (statx(AT_FDCWD, target.path.c_str(), AT_SYMLINK_NOFOLLOW,
            STATX_BASIC_STATS, &extended) == 0 &&
      (extended.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
    return (extended.stx_attributes & STATX_ATTR_MOUNT_ROOT) == 0;
  }
  return target.info.st_dev == directory.st_dev;
}

bool isTemporaryName(const char* name) {
  size_t prefix = std::strlen(kTemporaryNamePrefix);
  if (std::strncmp(name, kTemporaryNamePrefix, prefix) != 0) return false;
  const char* letters = name + prefix;
  if (std::strlen(letters) != kTemporaryLetters) return false;
  for (const char* c = letters; *c != '\0'; ++c) {
    bool alnum = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') ||
                 (*c >= '0' && *c <= '9');
    if (!alnum) return false;
  }
  return true;
}

// Removes the temporary files in directory that runs killed outright left:
// the user's own, under a temporary name, that no process holds locked. A
// file is removed only while this process holds its lock and the name
// still is that file, so a run making its file meanwhile never loses it.
void removeStaleTemporaries(const std::string& directory) {
  DIR* entries = opendir(directory.c_str());
  if (entries == nullptr) return;
  while (dirent* entry = readdir(entries)) {
    if (!isTemporaryName(entry->d_name)) continue;
    std::string name = directory + "/" + entry->d_name;
    int fd = ::open(name.c_str(),
                    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat opened, named;
    if (fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
        opened.st_uid == geteuid() && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        lstat(name.c_str(), &named) == 0 && sameInode(opened, named)) {
      unlink(name.c_str());
    }
    close(fd);
  }
  closedir(entries);
}

std::string temporaryNameIn(const std::string& directory) {
  static const char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char random[kTemporaryLetters];
  if (getrandom(random, sizeof random, 0) != sizeof random) {
    for (unsigned char& r : random) r = static_cast<unsigned char>(std::rand());
  }
  std::string name = directory + "/" + kTemporaryNamePrefix;
  for (unsigned char r : random) name += kLetters[r % (sizeof kLetters - 1)];
  return name;
}

// Links the unnamed file fd into directory under a fresh temporary name:
// 0 with *name, or the errno. Through /proc/self/fd, which any user may
// link; without /proc, AT_EMPTY_PATH, which needs a privilege. Nothing
// allocates once the name exists (*name is moved into), so that a failed
// allocation never leaves a name that no one removes.
int linkUnderTemporaryName(int fd, const std::string& directory,
                           std::string* name) {
  std::string self = "/proc/self/fd/" + std::to_string(fd);
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string candidate = temporaryNameIn(directory);
    int error = 0;
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(),
               AT_SYMLINK_FOLLOW) != 0) {
      error = errno;
      if (error == ENOENT &&
          linkat(fd, "", AT_FDCWD, candidate.c_str(), AT_EMPTY_PATH) == 0) {
        error = 0;
      }
    }
    if (error == 0) {
      *name = std::move(candidate);
      return 0;
    }
    if (error != EEXIST) return error;
  }
  return EEXIST;
}

// True when an unnamed file made in directory can be linked there, found
// with a file of its own (a file once linked and unlinked cannot be linked
// again).
bool unnamedFilesLink(const std::string& directory) {
  int probe = ::open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (probe < 0) return false;
  flock(probe, LOCK_EX);
  std::string name;
  bool linked = linkUnderTemporaryName(probe, directory, &name) == 0;
  if (linked) unlink(name.c_str());
  close(probe);
  return linked;
}

// The temporary file for a target in directory: its descriptor, or -1 with
// *error the errno. *name is its name, or empty when it has none.
int makeTemporary(const std::string& directory, bool unnamed, std::string* name,
                  int* error) {
  name->clear();
  if (unnamed) {
    int fd = ::open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
      flock(fd, LOCK_EX);
      if (unnamedFilesLink(directory)) return fd;
      close(fd);
    } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      *error = errno;
      return -1;
    }
  }
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string pattern = directory + "/" + kTemporaryNamePrefix + "XXXXXX";
    int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
      *error = errno;
      return -1;
    }
    // A later run's clean-up may have taken the name between the two
    // steps: the name is kept only when it still is this file once locked.
    flock(fd, LOCK_EX);
    struct stat opened, named;
    if (fstat(fd, &opened) == 0 && lstat(pattern.c_str(), &named) == 0 &&
        sameInode(opened, named)) {
      *name = std::move(pattern);  // no allocation once the file exists
      return fd;
    }
    close(fd);
  }
  *error = EEXIST;
  return -1;
}

ProtectedFiles protectedFiles = nullptr;

}  // namespace

const char kTemporaryNamePrefix[] = ".vornkape.";

const char kProtectedFileReason[] =
    "a file of the database engine, which is left untouched";

// Keeps the function, not its result: the list is made afresh at each check.
void setProtectedFiles(ProtectedFiles list) { protectedFiles = list; }

bool sameOutputTarget(const std::string& a, const std::string& b) {
  if (a == b) return true;
  struct stat first, second;
  if (stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0) {
    return sameInode(first, second);
  }
  auto resolved = [](const std::string& name) {
    Target target;
    if (lookUp(name, &target) != 0 || target.throughProc) return name;
    char* directory = realpath(directoryOf(target.path).c_str(), nullptr);
    if (directory == nullptr) return target.path;
    std::string path = directory;
    std::free(directory);
    if (path != "/") path += "/";
    return path + baseNameOf(target.path);
  };
  return resolved(a) == resolved(b);
}

OutputFile::~OutputFile() { abandon(); }

bool OutputFile::open(const std::string& target, std::string* reason) {
  target_ = target;
  if (target == "-") {
    standardOutput_ = true;
    stream_ = stdout;
    return true;
  }
  if (target.empty()) {
    *reason = std::strerror(ENOENT);
    return false;
  }
  if (protectedFiles != nullptr && targetIsOneOf(protectedFiles())) {
    *reason = kProtectedFileReason;
    return false;
  }
  Target found;
  if (int error = lookUp(target, &found); error != 0) {
    *reason = std::strerror(error);
    return false;
  }
  path_ = found.path;
  if (found.throughProc || (found.exists && !S_ISREG(found.info.st_mode))) {
    return openDirectly(target, reason);
  }
  if (found.exists &&
      faccessat(AT_FDCWD, path_.c_str(), W_OK, AT_EACCESS) != 0) {
    *reason = std::strerror(errno);
    return false;
  }
  if (found.exists && !canBeRenamedOver(found)) return openInPlace(reason);
  mode_ = found.exists ? found.info.st_mode & 07777 : newFileMode();
  installSignalHandlers();
  std::string directory = directoryOf(path_);
  removeStaleTemporaries(directory);
  int error = 0;
  int fd = makeTemporary(directory, unnamedTemporary_, &temporary_, &error);
  if (fd < 0) {
    // A file that may be written in a directory that takes no new file.
    bool noNewFile = error == EACCES || error == EPERM || error == EROFS;
    if (found.exists && noNewFile) return openInPlace(reason);
    *reason = std::strerror(error);
    return false;
  }
  temporaryFd_ = fd;
  if (!temporary_.empty()) slot_ = takeSlot(temporary_);
  stream_ = fdopen(fd, "w");
  if (stream_ == nullptr) {
    *reason = std::strerror(errno);
    abandon();
    return false;
  }
  if (buffer_ == nullptr) {
    buffer_ = std::make_unique<char[]>(kOutputBufferBytes);
  }
  std::setvbuf(stream_, buffer_.get(), _IOFBF, kOutputBufferBytes);
  writeBehind_.start(fd);
  return true;
}

bool OutputFile::openDirectly(const std::string& name, std::string* reason) {
  stream_ = std::fopen(name.c_str(), "w");
  if (stream_ == nullptr) *reason = std::strerror(errno);
  return stream_ != nullptr;
}

bool OutputFile::openInPlace(std::string* reason) {
  // Without O_CREAT: the file exists, and a sticky directory's rule
  // against opening another user's file with O_CREAT does not apply.
  int fd = ::open(path_.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *reason = std::strerror(errno);
    return false;
  }
  stream_ = fdopen(fd, "w");
  if (stream_ == nullptr) {
    *reason = std::strerror(errno);
    close(fd);
    return false;
  }
  regularInPlace_ = true;
  if (buffer_ == nullptr) {
    buffer_ = std::make_unique<char[]>(kOutputBufferBytes);
  }
  std::setvbuf(stream_, buffer_.get(), _IOFBF, kOutputBufferBytes);
  writeBehind_.start(fd);
  return true;
}

bool nameIsOneOf(const std::string& name,
                 const std::vector<std::string>& paths) {
  struct stat target;
  if (stat(name.c_str(), &target) != 0) return false;
  for (const std::string& path : paths) {
    struct stat other;
    if (stat(path.c_str(), &other) == 0 && sameInode(other, target)) {
      return true;
    }
  }
  return false;
}

bool isProtectedFile(const std::string& name) {
  return protectedFiles != nullptr && nameIsOneOf(name, protectedFiles());
}

bool OutputFile::targetIsOneOf(const std::vector<std::string>& paths) const {
  return !standardOutput_ && nameIsOneOf(target_, paths);
}

bool OutputFile::commit(std::string* reason) {
  if (stream_ == nullptr) return true;
  FILE* stream = stream_;
  stream_ = nullptr;
  bool written = std::fflush(stream) == 0 && std::ferror(stream) == 0;
  int writeError = written ? 0 : errno;
  int behindError = writeBehind_.stop();
  if (written && behindError != 0) {
    written = false;
    writeError = behindError;
  }
  if (standardOutput_) {
    if (!written) *reason = std::strerror(writeError);
    return written;
  }
  // The data reaches the disk before the name points at it, so that a
  // crash never leaves an empty or cut file under the target's name.
  bool durable = replacesTarget() || regularInPlace_;
  if (written && durable && fsync(fileno(stream)) != 0) {
    written = false;
    writeError = errno;
  }
  // An unnamed file is linked while its descriptor is still open.
  if (written && replacesTarget() && temporary_.empty()) {
    if (int error = linkUnderTemporaryName(temporaryFd_, directoryOf(path_),
                                           &temporary_);
        error != 0) {
      written = false;
      writeError = error;
    } else {
      slot_ = takeSlot(temporary_);
    }
  }
  if (written && replacesTarget() && fchmod(temporaryFd_, mode_) != 0) {
    written = false;
    writeError = errno;
  }
  bool closed = std::fclose(stream) == 0;
  if (written && !closed) writeError = errno;
  if (!written || !closed) {
    *reason = std::strerror(writeError != 0 ? writeError : EIO);
    temporaryFd_ = -1;
    forgetTemporaryName();
    return false;
  }
  if (!replacesTarget()) return true;
  temporaryFd_ = -1;
  return putInPlace(reason);
}

bool OutputFile::putInPlace(std::string* reason) {
  if (protectedFiles != nullptr && targetIsOneOf(protectedFiles())) {
    *reason = kProtectedFileReason;
    forgetTemporaryName();
    return false;
  }
  if (std::rename(temporary_.c_str(), path_.c_str()) != 0) {
    *reason = std::strerror(errno);
    forgetTemporaryName();
    return false;
  }
  releaseSlot(slot_);
  slot_ = -1;
  temporary_.clear();
  return true;
}

void OutputFile::forgetTemporaryName() {
  if (temporary_.empty()) return;
  unlink(temporary_.c_str());
  releaseSlot(slot_);
  slot_ = -1;
  temporary_.clear();
}

void OutputFile::abandon() {
  writeBehind_.stop();
  if (stream_ != nullptr && !standardOutput_) {
    std::fclose(stream_);
  } else if (temporaryFd_ >= 0) {
    close(temporaryFd_);  // the stream was never made
  }
  if (standardOutput_ && stream_ != nullptr) std::fflush(stream_);
  stream_ = nullptr;
  temporaryFd_ = -1;
  forgetTemporaryName();
}
