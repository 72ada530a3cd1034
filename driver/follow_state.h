// What a follower (--follow --state=FILE) keeps between its runs, so that
// one started again after any end (SIGKILL included) writes every deadlock
// once: which trace it follows, the last deadlock its outputs took, how
// many JSON lines it numbered, and how long each appended output was
// then. The file is written whole after each deadlock (a new file renamed
// over the old one), so that it always tells of a deadlock every output
// holds whole.
//
// The file is text, one fact a line:
//   vornkape-follow-state 1
//   trace DEVICE INODE HEAD_LENGTH HEAD_HASH
//   last-offset OFFSET          (-1: none yet)
//   json-written COUNT
//   output LENGTH NAME          (one per appended output; -1: no regular file)
#ifndef VORNKAPE_DRIVER_FOLLOW_STATE_H_
#define VORNKAPE_DRIVER_FOLLOW_STATE_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct FollowState {
  int64_t device = 0;
  int64_t inode = 0;
  int64_t headLength = 0;
  std::string headHash;
  int64_t lastOffset = -1;
  int64_t jsonWritten = 0;
  std::vector<std::pair<std::string, int64_t>> outputs;
};

// Reads the state at path. False with *error empty when there is no such
// file, with *error a one-line reason when it cannot be read or is not a
// follower's state.
bool readFollowState(const std::string& path, FollowState* state,
                     std::string* error);

// Writes state to path whole, replacing it at once. False with *error the
// system's reason.
bool writeFollowState(const std::string& path, const FollowState& state,
                      std::string* error);

// Notes in state which trace fd reads: its device and inode and a hash of
// its first bytes (up to 64 KiB), as the history store names a trace.
void noteFollowedTrace(int fd, FollowState* state);

// Whether fd reads the trace state notes: the same file, whose first bytes
// are still those hashed.
bool isFollowedTrace(const FollowState& state, int fd);

#endif  // VORNKAPE_DRIVER_FOLLOW_STATE_H_
