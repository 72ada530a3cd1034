/*
 * Checks the follower's state file and trace identity against real files in a temporary directory.
 * The first two tests cover the text format, by a round trip and by files that must be refused;
 * the last takes one trace through growth, rewriting and rotation.
 */
#include "driver/follow_state.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "tests/support/test_files.h"

namespace {

// Opening truncates an existing file but keeps its inode, which the rewrite case below relies on.
// The stream closes at the end of the statement, so the bytes are in the file before the test goes
// on.
void writeText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST(FollowStateTest, WhatIsWrittenIsReadBack) {
  TempDirectory dir;
  FollowState state;
  state.device = 65024;
  state.inode = 1234567;
  state.headLength = 4096;
  state.headHash = "0123456789abcdef";
  state.lastOffset = 900581;
  state.jsonWritten = 36;
  // Covers a name with blanks, which must come back whole, and the length -1 of an output that is
  // no regular file.
  state.outputs = {
      {"live.rpt", 10387}, {"a name with blanks.jsonl", 27811}, {"-", -1}};
  std::string path = dir.path() + "/follow.state";
  std::string error;
  ASSERT_TRUE(writeFollowState(path, state, &error)) << error;
  FollowState read;
  ASSERT_TRUE(readFollowState(path, &read, &error)) << error;
  EXPECT_EQ(read.device, state.device);
  EXPECT_EQ(read.inode, state.inode);
  EXPECT_EQ(read.headLength, state.headLength);
  EXPECT_EQ(read.headHash, state.headHash);
  EXPECT_EQ(read.lastOffset, state.lastOffset);
  EXPECT_EQ(read.jsonWritten, state.jsonWritten);
  EXPECT_EQ(read.outputs, state.outputs);
}

TEST(FollowStateTest, AMissingFileIsNoStateAndAForeignOneIsAnError) {
  TempDirectory dir;
  const struct {
    const char* text;  // nullptr: no file
    bool errorTold;
  } cases[] = {
      {nullptr, false},
      {"", true},
      {"a report\n", true},
      {"vornkape-follow-state 1\nlast-offset 5\n", true},  // no trace line
      {"vornkape-follow-state 1\ntrace 1 2 x\n", true},    // a field missing
      {"vornkape-follow-state 2\ntrace 1 2 3 abc\n", true},
  };
  for (const auto& c : cases) {
    std::string path = dir.path() + "/state";
    // Removes the file of the previous case, so that each case starts without one.
    unlink(path.c_str());
    if (c.text != nullptr) writeText(path, c.text);
    FollowState state;
    std::string error;
    EXPECT_FALSE(readFollowState(path, &state, &error))
        << (c.text ? c.text : "(none)");
    // The return value is false in every case; the error text alone separates a missing file from
    // a foreign one.
    EXPECT_EQ(!error.empty(), c.errorTold) << (c.text ? c.text : "(none)");
  }
}

TEST(FollowStateTest, TheTraceIsKnownByItsFileAndItsFirstBytes) {
  TempDirectory dir;
  std::string trace = dir.path() + "/t.trc";
  writeText(trace, "0000001  first record\n");
  int fd = open(trace.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  FollowState state;
  noteFollowedTrace(fd, &state);
  // The noted head is the whole file here, 22 bytes. The line appended next lies beyond them, so
  // the hash stays the same.
  EXPECT_TRUE(isFollowedTrace(state, fd));
  // Grown: the same trace.
  std::ofstream(trace, std::ios::app) << "0000002  more\n";
  EXPECT_TRUE(isFollowedTrace(state, fd));
  // Rewritten in place with other first bytes: another trace.
  writeText(trace, "0000009  something else entirely\n");
  // Device and inode are unchanged, so this result comes from the hash.
  EXPECT_FALSE(isFollowedTrace(state, fd));
  close(fd);
  // Another file at the name (the old one renamed away, as rotated).
  ASSERT_EQ(rename(trace.c_str(), (trace + ".1").c_str()), 0);
  // The bytes equal those first noted, so only the inode can tell the files apart. The old file
  // still exists under its new name, so its inode cannot have been reused.
  writeText(trace, "0000001  first record\n");
  fd = open(trace.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_FALSE(isFollowedTrace(state, fd));
  close(fd);
}

}  // namespace
