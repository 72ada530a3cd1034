/*
 * Appends to a named file or to standard output through one stdio stream that callers write to
 * directly. open() sets the stream up, flush() hands its buffered text to the system, and close(),
 * which the destructor also runs, ends it. Cutting and reopening work on the stream's descriptor,
 * so the FILE pointer that writers hold stays valid across both.
 */
#include "base/append_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

AppendFile::~AppendFile() {
  // The stream ends here, before buffer_, which it may still use, is freed with the members.
  std::string ignored;
  close(&ignored);
}

bool AppendFile::open(const std::string& name, std::string* reason) {
  name_ = name;
  standardOutput_ = name == "-";
  if (standardOutput_) {
    stream_ = stdout;
    return true;
  }
  if (name.empty()) {
    *reason = std::strerror(ENOENT);
    return false;
  }
  stream_ = std::fopen(name.c_str(), "ae");
  if (stream_ == nullptr) {
    *reason = std::strerror(errno);
    return false;
  }
  // Room for a deadlock's section or line, so that flush() mostly hands
  // it to the system in one write: a reader rarely sees half of it.
  buffer_ = std::make_unique<char[]>(kAppendBufferBytes);
  setvbuf(stream_, buffer_.get(), _IOFBF, kAppendBufferBytes);
  return true;
}

bool AppendFile::flush(std::string* reason) {
  if (stream_ == nullptr) return false;
  if (std::fflush(stream_) != 0 || std::ferror(stream_) != 0) {
    *reason = std::strerror(errno != 0 ? errno : EIO);
    return false;
  }
  return true;
}

int64_t AppendFile::length() const {
  if (stream_ == nullptr) return -1;
  struct stat info;
  if (fstat(fileno(stream_), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  return static_cast<int64_t>(info.st_size);
}

bool AppendFile::truncateTo(int64_t length, std::string* reason) {
  int64_t now = this->length();
  if (now < 0 || length < 0 || now <= length) return true;
  if (std::fflush(stream_) != 0 ||
      ftruncate(fileno(stream_), static_cast<off_t>(length)) != 0) {
    *reason = std::strerror(errno);
    return false;
  }
  return true;
}

bool AppendFile::reopen(std::string* reason) {
  if (stream_ == nullptr || standardOutput_) return true;
  // Text still buffered was written for the file held so far, so it is flushed before the
  // descriptor changes.
  std::fflush(stream_);
  // The stream stays the one the writers hold: the name's file takes the
  // place of its descriptor.
  int fd =
      ::open(name_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    *reason = std::strerror(errno);
    return false;
  }
  // dup3 keeps the descriptor's number and swaps the file behind it; fd itself is then no longer
  // needed.
  bool ok = dup3(fd, fileno(stream_), O_CLOEXEC) >= 0;
  if (!ok) *reason = std::strerror(errno);
  ::close(fd);
  return ok;
}

bool AppendFile::close(std::string* reason) {
  if (stream_ == nullptr) return true;
  bool ok = flush(reason);
  // For a file, fclose runs even after a failed flush; ok only keeps the flush's reason from being
  // overwritten.
  if (!standardOutput_ && std::fclose(stream_) != 0 && ok) {
    *reason = std::strerror(errno);
    ok = false;
  }
  // A second close(), such as the destructor's, then finds nothing to do.
  stream_ = nullptr;
  return ok;
}
