/*
 * Reads a whole file into memory under a size limit and words the reason when it cannot.
 * readEngineFile opens first and then judges the open descriptor, so the file checked is the file
 * read. The caller's string changes only on success; engineFileProblem turns a failed result into
 * the end of a sentence.
 */
#include "db/sqlite/engine_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

EngineFileRead readEngineFile(const std::string& path, size_t maxBytes,
                              std::string* text) {
  // O_NONBLOCK lets the open of a FIFO return without a writer, so the type check below is
  // reached; O_NOCTTY keeps a terminal from becoming the controlling one.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return EngineFileRead::kUnreadable;
  FileCloser closer(fd);
  struct stat info;
  if (fstat(fd, &info) != 0) return EngineFileRead::kUnreadable;
  if (!S_ISREG(info.st_mode)) return EngineFileRead::kNotRegular;
  if (info.st_size < 0 || static_cast<size_t>(info.st_size) > maxBytes) {
    return EngineFileRead::kTooLarge;
  }
  std::string contents;
  contents.reserve(static_cast<size_t>(info.st_size));
  char piece[kReadPiece];
  for (;;) {
    ssize_t got = read(fd, piece, sizeof piece);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return EngineFileRead::kUnreadable;
    if (got == 0) break;
    contents.append(piece, static_cast<size_t>(got));
    // The file may grow after fstat, so the limit is checked again on what was really read.
    if (contents.size() > maxBytes) return EngineFileRead::kTooLarge;
  }
  *text = std::move(contents);
  return EngineFileRead::kRead;
}

std::string engineFileProblem(EngineFileRead result, size_t maxBytes) {
  switch (result) {
    case EngineFileRead::kNotRegular:
      return "is not a regular file";
    case EngineFileRead::kTooLarge:
      return "is larger than " + std::to_string(maxBytes) + " bytes";
    default:
      return "cannot be read";
  }
}
