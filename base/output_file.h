// A file the tool writes (the report, and any other output), written so
// that a reader never sees it half made and a failed run never spoils it.
//
// A regular file (or a name that does not exist yet) is written to a
// temporary file beside it, ".NAME.XXXXXX" in the same directory, which is
// renamed over the target only when commit() is called: until then the old
// file stays as it was, and a run that stops early (an error, SIGINT,
// SIGTERM, SIGHUP, or SIGPIPE when it is not ignored) removes the temporary
// file and leaves the target untouched. The temporary file is flushed to
// the disk before the rename, most of it while it is written (WriteBehind).
// The new file gets the old file's permission
// bits, or those a new file would get. A target that is a symbolic link is
// not followed: the rename replaces the link itself with the new file.
//
// A target that exists and is no regular file (a terminal, /dev/null, a
// FIFO) is written directly, as is "-", standard output; such a stream keeps
// the C library's buffering. The temporary file's stream has a buffer of
// kOutputBufferBytes, so that a large report is written in few system
// calls.
#ifndef VORNKAPE_BASE_OUTPUT_FILE_H_
#define VORNKAPE_BASE_OUTPUT_FILE_H_

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/write_behind.h"

constexpr size_t kOutputBufferBytes = 64 * 1024;

// The files no output may replace (the database engine's files): the run
// sets a function that lists them, and open() and commit() refuse a target
// among them with the reason kProtectedFileReason. nullptr: none.
using ProtectedFiles = std::vector<std::string> (*)();
void setProtectedFiles(ProtectedFiles list);
extern const char kProtectedFileReason[];

class OutputFile {
 public:
  OutputFile() = default;
  // For tests: the temporary file's data is flushed by flush as it grows.
  OutputFile(WriteBehind::Flush flush, off_t every)
      : writeBehind_(flush, every) {}
  // Abandons the file when it was not committed.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Opens target for writing ("-": standard output). False, with *reason
  // the system's reason, when it cannot be opened.
  bool open(const std::string& target, std::string* reason);

  // The stream to write to; nullptr before open().
  FILE* stream() const { return stream_; }

  // True when the target names one of paths (an existing file, compared as
  // device and inode, links followed): the tool must not write over it.
  bool targetIsOneOf(const std::vector<std::string>& paths) const;

  // Flushes and closes the stream and puts the file under its target name.
  // False, with *reason, when the data could not all be written or the
  // rename failed; the target then keeps its old contents (a directly
  // written target keeps what was written).
  bool commit(std::string* reason);

  // Closes the stream and removes the temporary file; the target keeps its
  // old contents. Nothing happens after commit().
  void abandon();

 private:
  std::string target_;
  std::string temporary_;  // empty: the target is written directly
  FILE* stream_ = nullptr;
  std::unique_ptr<char[]> buffer_;  // the temporary file's; outlives stream_
  bool standardOutput_ = false;
  int slot_ = -1;  // where the temporary name is kept for the signal handler
  WriteBehind writeBehind_;  // the temporary file's; stopped before closing
};

#endif  // VORNKAPE_BASE_OUTPUT_FILE_H_
