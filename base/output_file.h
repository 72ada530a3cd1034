// A file the tool writes (the report, and any other output), written so
// that a reader never sees it half made and a failed run never spoils it.
//
// Names. "-" is standard output. Any other name is looked up first: a
// symbolic link, or a chain of them, is followed to the name it points at
// (a relative link from the link's own directory), and that name is the
// target; a link is never replaced by a file, and a link that points at no
// file makes its target. An empty name, a name that cannot be looked up (a
// missing directory, a name too long, a loop of links) and an existing
// target that the user may not write (its permissions, a read-only file
// system) are refused by open() with the system's reason, as opening the
// name for writing would be refused; nothing is made or changed then.
//
// Written directly, as opening the name for writing does (an existing file
// is emptied at open(), and what the run wrote stays there when it fails):
// - a target that exists and is no regular file (a terminal, /dev/null, a
//   FIFO, a device), and a name that reaches its file through a link of
//   /proc (/dev/stdout, /dev/fd/N), which names an open file of the
//   process rather than a place in a directory. Such a stream keeps the C
//   library's buffering;
// - a regular file that may be written but not replaced: the user may not
//   make a file in its directory, the directory is sticky (as /tmp) and
//   neither it nor the file is the user's, or the file is a mount point.
//   The file keeps its inode, owner, permission bits and hard links (each
//   of them sees the new report).
//
// Replaced, everything else (a regular file the user may write, or a new
// name): the data goes to a temporary file in the target's directory, and
// commit() flushes it to the disk (most of it while it is written,
// WriteBehind) and renames it over the target. Until then the target is as
// it was; a run that fails or stops leaves it so. The new file gets the old
// file's permission bits, or those a new file would get; until commit() the
// temporary file is the user's alone (0600). A hard link to the old file
// keeps the old contents.
// - Where the file system has them, the temporary file has no name
//   (O_TMPFILE), so that a run ended in any way, SIGKILL or a crash among
//   them, leaves nothing behind. At commit() it is linked under a temporary
//   name and that name is renamed over the target: a link cannot take the
//   place of an existing name, a rename does so atomically, and a reader
//   sees the old file or the new one, never a mix or no file. open() links
//   an unnamed file of its own there and removes it, so that a directory
//   that does not allow the link is known before the scan (and the
//   temporary file is then made under its name).
// - Elsewhere the temporary file is made under its temporary name from the
//   start.
// The temporary name is ".vornkape.XXXXXX" (six letters or digits) whatever
// the target's name, so that every name that can be made can be written.
// While the name exists the run holds an exclusive flock() on its file.
// SIGKILL between the link and the rename at commit() leaves the name. A run
// stopped by SIGINT, SIGTERM, SIGHUP, or SIGPIPE when it is not ignored,
// removes it; a run killed outright leaves it, and a later open() of a target
// in the same directory removes every such name of the user's that no live run
// holds (a lock ends with its process).
//
// The temporary file's stream, and that of a regular file written
// directly, has a buffer of kOutputBufferBytes, so that a large report is
// written in few system calls.
#ifndef VORNKAPE_BASE_OUTPUT_FILE_H_
#define VORNKAPE_BASE_OUTPUT_FILE_H_

#include <sys/types.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/write_behind.h"

constexpr size_t kOutputBufferBytes = 64 * 1024;

// The start of every temporary name; six letters or digits follow.
extern const char kTemporaryNamePrefix[];

// The files no output may replace (the database engine's files): the run
// sets a function that lists them, and open() and commit() refuse a target
// among them with the reason kProtectedFileReason. nullptr: none.
using ProtectedFiles = std::vector<std::string> (*)();
void setProtectedFiles(ProtectedFiles list);
extern const char kProtectedFileReason[];

// True when name is one of the files setProtectedFiles lists (nameIsOneOf),
// so that a run can refuse it before it opens any file.
bool isProtectedFile(const std::string& name);

// True when the output names a and b would write the same file: equal
// names, one existing file (device and inode, links followed), or one
// target once links and the directory's path are resolved, whether the
// file exists yet or not ("a.json", "./a.json" and "/dir/a.json").
bool sameOutputTarget(const std::string& a, const std::string& b);

// True when name is one of paths: both existing files, compared as device
// and inode, links followed.
bool nameIsOneOf(const std::string& name,
                 const std::vector<std::string>& paths);

class OutputFile {
 public:
  OutputFile() = default;
  // For tests: the temporary file's data is flushed by flush as it grows.
  OutputFile(WriteBehind::Flush flush, off_t every)
      : writeBehind_(flush, every) {}
  // For tests: unnamedTemporary false makes the temporary file under its
  // name from the start, as on a file system without unnamed files.
  explicit OutputFile(bool unnamedTemporary)
      : unnamedTemporary_(unnamedTemporary) {}
  // Abandons the file when it was not committed.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Opens target for writing (see above). False, with *reason the system's
  // reason, when it cannot be opened; nothing was changed then.
  bool open(const std::string& target, std::string* reason);

  // The stream to write to; nullptr before open().
  FILE* stream() const { return stream_; }

  // True after open() when commit() puts a new file in the target's place;
  // false when the target is written directly (or is standard output).
  bool replacesTarget() const { return temporaryFd_ >= 0; }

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
  bool openDirectly(const std::string& name, std::string* reason);
  bool openInPlace(std::string* reason);
  bool putInPlace(std::string* reason);
  void forgetTemporaryName();

  std::string target_;     // the name given
  std::string path_;       // the target, links followed
  std::string temporary_;  // the temporary file's name while it has one
  int temporaryFd_ = -1;   // the temporary file; -1: written directly
  mode_t mode_ = 0;        // the permission bits the new file gets
  FILE* stream_ = nullptr;
  std::unique_ptr<char[]> buffer_;  // the stream's own; outlives stream_
  bool standardOutput_ = false;
  bool regularInPlace_ = false;  // a regular file written directly
  int slot_ = -1;  // where the temporary name is kept for the signal handler
  WriteBehind writeBehind_;  // stopped before the file is closed
  bool unnamedTemporary_ = true;
};

#endif  // VORNKAPE_BASE_OUTPUT_FILE_H_
