// A file a run appends to instead of replacing it: the outputs of a
// follower (driver/follow_run.h), which grow while the run lasts.
//
// The name is opened as opening it for appending does: links are
// followed, a missing file is made (its permission bits as umask leaves
// them), and every write lands at the file's end. "-" is standard output.
// flush() hands what was written to the system, so that a reader of the
// file (and a run killed at once after it) sees it whole. A partial tail
// that a killed run left can be cut off with truncateTo(), and reopen()
// opens the name again, for the rotation of the file by another tool.
#ifndef VORNKAPE_BASE_APPEND_FILE_H_
#define VORNKAPE_BASE_APPEND_FILE_H_

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

constexpr size_t kAppendBufferBytes = 256 * 1024;

class AppendFile {
 public:
  AppendFile() = default;
  ~AppendFile();
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  // Opens name for appending; false with *reason the system's reason.
  bool open(const std::string& name, std::string* reason);

  // The stream to write to; nullptr before open().
  FILE* stream() const { return stream_; }
  const std::string& name() const { return name_; }

  // Hands what was written to the system; false when a write failed, with
  // *reason the system's reason.
  bool flush(std::string* reason);

  // The file's length; -1 when it is no regular file (a terminal, a pipe,
  // standard output), whose length means nothing.
  int64_t length() const;

  // Cuts the file back to length when it is longer (what a run killed
  // while it wrote left after it); false with *reason when that fails.
  bool truncateTo(int64_t length, std::string* reason);

  // Opens the name again (after another tool moved the file away), the
  // stream staying the same; false with *reason when that fails, the
  // stream then writing on into the file it had.
  bool reopen(std::string* reason);

  // Flushes and closes the stream; false with *reason when a write failed.
  bool close(std::string* reason);

 private:
  std::string name_;
  FILE* stream_ = nullptr;
  std::unique_ptr<char[]> buffer_;  // the stream's own; outlives stream_
  bool standardOutput_ = false;
};

#endif  // VORNKAPE_BASE_APPEND_FILE_H_
