/*
 * Stores a follower's progress as lines of text and tells whether an open descriptor still reads
 * the trace that the progress belongs to. Reading accepts a file only with the exact heading and a
 * complete trace line, while writing goes through a temporary file and a rename. Identity rests on
 * device, inode and a hash of the first bytes, which noteFollowedTrace records and isFollowedTrace
 * computes again.
 */
#include "driver/follow_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "store/trace_identity.h"

namespace {

// Compared as a whole line, so a file with another number at the end is refused.
constexpr const char* kHeading = "vornkape-follow-state 1";

// A write may take just part of the text or be interrupted by one of the follower's signals; both
// go round the loop again.
bool writeAll(int fd, const std::string& text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t put = write(fd, p, left);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    p += put;
    left -= static_cast<size_t>(put);
  }
  return true;
}

}  // namespace

bool readFollowState(const std::string& path, FollowState* state,
                     std::string* error) {
  error->clear();
  *state = FollowState();
  std::ifstream in(path);
  if (!in) {
    // A missing file leaves the error empty, which resumeFollowState takes as a first start rather
    // than a failure.
    if (errno != ENOENT) *error = std::strerror(errno);
    return false;
  }
  std::string line;
  if (!std::getline(in, line) || line != kHeading) {
    *error = "it is not a follower's state";
    return false;
  }
  bool traced = false;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string key;
    fields >> key;
    if (key == "trace") {
      // All four fields must be read: "trace 1 2 x" stops at the head length and leaves traced
      // false.
      traced = static_cast<bool>(fields >> state->device >> state->inode >>
                                 state->headLength >> state->headHash);
    } else if (key == "last-offset") {
      fields >> state->lastOffset;
    } else if (key == "json-written") {
      fields >> state->jsonWritten;
    } else if (key == "output") {
      int64_t length = -1;
      fields >> length;
      // Exactly one blank is dropped and the rest of the line is the name, so names may contain
      // blanks.
      fields.get();  // the blank before the name
      std::string name;
      std::getline(fields, name);
      state->outputs.emplace_back(name, length);
    }
    // A value that is no number, as in "last-offset x", fails before the end of the line and makes
    // the file invalid.
    if (fields.fail() && !fields.eof()) traced = false;
  }
  if (!traced) {
    *error = "it is not a follower's state";
    return false;
  }
  return true;
}

bool writeFollowState(const std::string& path, const FollowState& state,
                      std::string* error) {
  std::string text = std::string(kHeading) + "\n";
  // An empty hash is written as "-", because reading needs a word in that place.
  text += "trace " + std::to_string(state.device) + " " +
          std::to_string(state.inode) + " " + std::to_string(state.headLength) +
          " " + (state.headHash.empty() ? "-" : state.headHash) + "\n";
  text += "last-offset " + std::to_string(state.lastOffset) + "\n";
  text += "json-written " + std::to_string(state.jsonWritten) + "\n";
  for (const auto& [name, length] : state.outputs) {
    text += "output " + std::to_string(length) + " " + name + "\n";
  }
  // Created beside the target, so that the rename stays within one file system and replaces the
  // old state in one step.
  std::string temporary = path + ".XXXXXX";
  int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) {
    *error = std::strerror(errno);
    return false;
  }
  bool ok = writeAll(fd, text);
  // Kept here because close and unlink may overwrite errno.
  int saved = errno;
  // Closing can report a write error that write itself did not.
  if (close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (ok && rename(temporary.c_str(), path.c_str()) != 0) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    unlink(temporary.c_str());
    *error = std::strerror(saved != 0 ? saved : EIO);
  }
  return ok;
}

void noteFollowedTrace(int fd, FollowState* state) {
  struct stat info;
  if (fstat(fd, &info) != 0) return;
  state->device = static_cast<int64_t>(info.st_dev);
  state->inode = static_cast<int64_t>(info.st_ino);
  // For a trace still shorter than the head, the hash covers what is there now.
  state->headLength =
      std::min<int64_t>(static_cast<int64_t>(info.st_size), kTraceHeadBytes);
  state->headHash = headHashOf(fd, state->headLength);
}

bool isFollowedTrace(const FollowState& state, int fd) {
  struct stat info;
  if (fstat(fd, &info) != 0) return false;
  if (static_cast<int64_t>(info.st_dev) != state.device ||
      static_cast<int64_t>(info.st_ino) != state.inode) {
    return false;
  }
  // Hashed over the noted length, not the present size, so growth does not change the result. An
  // empty hash matches nothing.
  std::string hash = headHashOf(fd, state.headLength);
  return !hash.empty() && hash == (state.headHash == "-" ? "" : state.headHash);
}
