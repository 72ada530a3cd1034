/*
 * Reads files into memory by two routes and words the reason when a read is refused. readWholeFile
 * goes through stdio with no limit, while readBoundedFile checks the kind and size of an open
 * descriptor before it takes any data. Both collect into a local string and hand it over only at
 * the end, so a failure leaves the caller's string alone. describeFile looks the path up afresh,
 * so it tells of the file as it is then.
 */
#include "base/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

namespace {

constexpr size_t kReadPiece = 64 * 1024;

// Closes the descriptor when the read ends, however it ends.
class FileCloser {
 public:
  explicit FileCloser(int fd) : fd_(fd) {}
  ~FileCloser() { close(fd_); }
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;

 private:
  int fd_;
};

}  // namespace

bool readWholeFile(const std::string& path, std::string* text) {
  FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) return false;
  std::string contents;
  char buffer[kReadPiece];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
    contents.append(buffer, got);
  }
  // fread gives 0 both at the end and on an error; only ferror tells them apart, and it must be
  // asked before fclose.
  bool sound = std::ferror(in) == 0;
  std::fclose(in);
  if (sound) *text = std::move(contents);
  return sound;
}

BoundedRead readBoundedFile(const std::string& path, size_t maxBytes,
                            std::string* text) {
  // O_NOCTTY keeps a path that names a terminal from making it the controlling terminal, since the
  // kind is checked only after the open.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return BoundedRead::kUnreadable;
  FileCloser closer(fd);
  struct stat info;
  // Asking the descriptor, not the path, ties the checks to the very file read below, even if the
  // path is replaced meanwhile.
  if (fstat(fd, &info) != 0) return BoundedRead::kUnreadable;
  if (!S_ISREG(info.st_mode)) return BoundedRead::kNotRegular;
  // The sign is tested first, as a negative size would turn into a huge one in the cast.
  if (info.st_size < 0 || static_cast<size_t>(info.st_size) > maxBytes) {
    return BoundedRead::kTooLarge;
  }
  std::string contents;
  contents.reserve(static_cast<size_t>(info.st_size));
  char piece[kReadPiece];
  for (;;) {
    ssize_t got = read(fd, piece, sizeof piece);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return BoundedRead::kUnreadable;
    if (got == 0) break;
    contents.append(piece, static_cast<size_t>(got));
    if (contents.size() > maxBytes) return BoundedRead::kTooLarge;
  }
  *text = std::move(contents);
  return BoundedRead::kRead;
}

std::string describeFile(const std::string& path, size_t maxBytes) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return std::strerror(errno);
  if (S_ISDIR(info.st_mode)) return "a directory";
  if (S_ISFIFO(info.st_mode)) return "a FIFO";
  if (S_ISCHR(info.st_mode)) return "a character device";
  if (S_ISBLK(info.st_mode)) return "a block device";
  if (S_ISSOCK(info.st_mode)) return "a socket";
  if (!S_ISREG(info.st_mode)) return "not a regular file";
  auto size = static_cast<uintmax_t>(info.st_size);
  std::string text = std::to_string(size) + " bytes";
  if (size > maxBytes) text += ", more than " + std::to_string(maxBytes);
  return text;
}

std::string boundedReadProblem(BoundedRead result, size_t maxBytes) {
  switch (result) {
    case BoundedRead::kNotRegular:
      return "is not a regular file";
    case BoundedRead::kTooLarge:
      return "is larger than " + std::to_string(maxBytes) + " bytes";
    default:
      return "cannot be read";
  }
}
