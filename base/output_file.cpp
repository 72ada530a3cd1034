/*
 * Writes output to a temporary file beside the target and renames it into place at commit. open()
 * chooses between standard output, direct writing to a target that is no regular file, and the
 * temporary file; an empty temporary_ later tells commit() and abandon() that there is nothing to
 * rename or unlink. Temporary names are also entered in a slot table, from which the signal
 * handler removes them. Callers open, write to stream(), then commit; the destructor abandons what
 * was not committed.
 */
#include "base/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>

namespace {

// The temporary files not yet committed, for the signal handler: a name is
// stored before its slot is marked in use, and a slot is released before
// its name changes, so the handler only ever reads whole names.
constexpr int kSlots = 8;
// Fixed arrays, so that the handler reads names without allocating or taking a lock.
char slotNames[kSlots][PATH_MAX];
std::atomic<bool> slotUsed[kSlots];

const int kCleanedSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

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

ProtectedFiles protectedFiles = nullptr;

}  // namespace

const char kProtectedFileReason[] =
    "a file of the database engine, which is left untouched";

// Keeps the function, not its result: the list is made afresh at each check.
void setProtectedFiles(ProtectedFiles list) { protectedFiles = list; }

OutputFile::~OutputFile() { abandon(); }

bool OutputFile::open(const std::string& target, std::string* reason) {
  target_ = target;
  if (target == "-") {
    standardOutput_ = true;
    stream_ = stdout;
    return true;
  }
  // Needs target_ set above, and comes before anything is created or truncated.
  if (protectedFiles != nullptr && targetIsOneOf(protectedFiles())) {
    *reason = kProtectedFileReason;
    return false;
  }
  struct stat link;
  // lstat looks at the name itself, so a symbolic link takes the temporary-file path whatever it
  // points to; the stat further down follows the link to find the permission bits.
  bool exists = lstat(target.c_str(), &link) == 0;
  if (exists && !S_ISREG(link.st_mode) && !S_ISLNK(link.st_mode)) {
    stream_ = std::fopen(target.c_str(), "w");
    if (stream_ == nullptr) *reason = std::strerror(errno);
    return stream_ != nullptr;
  }
  mode_t mode = newFileMode();
  struct stat old;
  if (exists && stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
    mode = old.st_mode & 07777;
  }
  // "d/out.txt" gives "d/.out.txt.XXXXXX". Staying in the same directory lets rename replace the
  // target in one step.
  std::string pattern =
      directoryOf(target) + "/." + baseNameOf(target) + ".XXXXXX";
  installSignalHandlers();
  std::string name = pattern;
  // mkostemp writes the chosen name over the X's in place. It creates the file for the owner
  // alone, hence the fchmod below.
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    *reason = std::strerror(errno);
    return false;
  }
  temporary_ = name;
  slot_ = takeSlot(temporary_);
  fchmod(fd, mode);
  stream_ = fdopen(fd, "w");
  if (stream_ == nullptr) {
    *reason = std::strerror(errno);
    // Without a stream abandon() has nothing to close, so the descriptor is closed here.
    close(fd);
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

bool OutputFile::targetIsOneOf(const std::vector<std::string>& paths) const {
  struct stat target;
  if (standardOutput_ || stat(target_.c_str(), &target) != 0) return false;
  for (const std::string& path : paths) {
    struct stat other;
    if (stat(path.c_str(), &other) == 0 && other.st_dev == target.st_dev &&
        other.st_ino == target.st_ino) {
      return true;
    }
  }
  return false;
}

bool OutputFile::commit(std::string* reason) {
  if (stream_ == nullptr) return true;
  FILE* stream = stream_;
  // Cleared first, so that abandon() on the failure paths does not close the stream a second time.
  stream_ = nullptr;
  bool written = std::fflush(stream) == 0 && std::ferror(stream) == 0;
  int writeError = written ? 0 : errno;
  int behindError = writeBehind_.stop();
  // An error from the flushes made during writing counts even if the fsync below succeeds, but an
  // earlier write error keeps its own reason.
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
  if (written && !temporary_.empty() && fsync(fileno(stream)) != 0) {
    written = false;
    writeError = errno;
  }
  bool closed = std::fclose(stream) == 0;
  if (written && !closed) writeError = errno;
  // EIO stands in when the stream is marked failed but no errno was left to report.
  if (!written || !closed) {
    *reason = std::strerror(writeError != 0 ? writeError : EIO);
    abandon();
    return false;
  }
  if (temporary_.empty()) return true;
  // Checked again because the target's name may have come to mean a protected file since open().
  if (protectedFiles != nullptr && targetIsOneOf(protectedFiles())) {
    *reason = kProtectedFileReason;
    abandon();
    return false;
  }
  if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
    *reason = std::strerror(errno);
    abandon();
    return false;
  }
  // The slot stays in use until the rename is done, so a signal before that still removes the
  // temporary file. Clearing temporary_ keeps the destructor from unlinking anything.
  releaseSlot(slot_);
  slot_ = -1;
  temporary_.clear();
  return true;
}

void OutputFile::abandon() {
  // Runs also after commit() has stopped it and for a file never opened, so stop() must bear
  // repeated and early calls.
  writeBehind_.stop();
  if (stream_ != nullptr && !standardOutput_) std::fclose(stream_);
  if (standardOutput_ && stream_ != nullptr) std::fflush(stream_);
  stream_ = nullptr;
  if (!temporary_.empty()) {
    unlink(temporary_.c_str());
    releaseSlot(slot_);
    slot_ = -1;
    temporary_.clear();
  }
}
