/*
 * Runs one thread that looks at a file's size at short intervals and flushes once enough has been
 * added since the last flush. start sets the shared fields before the thread exists and stop reads
 * error_ after joining it, so the mutex is needed only in between.
 */
#include "base/write_behind.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

namespace {

// How often the thread looks at the file's size.
constexpr std::chrono::milliseconds kLookEvery{10};

}  // namespace

int WriteBehind::defaultFlush(int fd) { return fdatasync(fd); }

WriteBehind::~WriteBehind() { stop(); }

void WriteBehind::start(int fd) {
  if (thread_.joinable()) return;
  fd_ = fd;
  stopping_ = false;
  error_ = 0;
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    fd_ = -1;  // no thread: the owner's flush does it all
  }
}

int WriteBehind::stop() {
  if (!thread_.joinable()) return 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
  fd_ = -1;
  return error_;
}

void WriteBehind::run() {
  off_t flushed = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    wake_.wait_for(lock, kLookEvery);
    if (stopping_) break;
    struct stat file;
    if (fstat(fd_, &file) != 0 || file.st_size - flushed < every_) {
      continue;
    }
    // A flush can take long; with the lock released, stop can set stopping_ meanwhile and the loop
    // ends after this flush.
    lock.unlock();
    int failed = flush_(fd_) != 0 ? errno : 0;
    lock.lock();
    if (failed != 0 && error_ == 0) error_ = failed;
    // This is the size seen before the flush, so bytes that arrived during it count towards the
    // next one.
    flushed = file.st_size;
  }
}
