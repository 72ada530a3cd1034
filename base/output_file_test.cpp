/*
 * Runs OutputFile on real files in temporary directories and on devices, and looks at the target's
 * contents and the directory listing around commit. The listing shows whether a temporary file
 * exists or was left behind. Failures are provoked in three ways: paths that cannot be opened, a
 * device that is full, and a flush function that reports an error.
 */
#include "base/output_file.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_files.h"

namespace {

// Keeps names that begin with a dot, as the temporary file's does, and drops only the two
// directory entries. A directory that cannot be opened gives an empty list.
std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  return names;
}

TEST(OutputFileTest, TheTargetChangesOnlyAtCommit) {
  TempDirectory temp;
  const std::string target = temp.path() + "/out.txt";
  writeFile(target, "old\n");
  {
    // This file goes out of scope without a commit, so its destructor does the abandoning checked
    // after the block.
    OutputFile file;
    std::string reason;
    ASSERT_TRUE(file.open(target, &reason)) << reason;
    std::fputs("new\n", file.stream());
    // Pushes the text out of the stream's buffer, so the check below shows that even written data
    // stays out of the target.
    std::fflush(file.stream());
    EXPECT_EQ(readFile(target), "old\n") << "not yet committed";
    EXPECT_EQ(namesIn(temp.path()).size(), 2u) << "the temporary file beside";
  }
  EXPECT_EQ(readFile(target), "old\n") << "abandoned when not committed";
  EXPECT_EQ(namesIn(temp.path()), std::vector<std::string>{"out.txt"});

  OutputFile file;
  std::string reason;
  ASSERT_TRUE(file.open(target, &reason)) << reason;
  std::fputs("new\n", file.stream());
  ASSERT_TRUE(file.commit(&reason)) << reason;
  EXPECT_EQ(readFile(target), "new\n");
  EXPECT_EQ(namesIn(temp.path()), std::vector<std::string>{"out.txt"});
}

// The report goes out in blocks of the stream's buffer: less than a buffer
// stays in memory until commit, more is all on the disk after it.
TEST(OutputFileTest, TheTemporaryFileIsWrittenInLargeBlocks) {
  TempDirectory temp;
  const std::string target = temp.path() + "/out.txt";
  OutputFile file;
  std::string reason;
  ASSERT_TRUE(file.open(target, &reason)) << reason;
  std::string temporary;
  // The target does not exist yet, so the one name found is the temporary file's.
  for (const std::string& name : namesIn(temp.path())) {
    temporary = temp.path() + "/" + name;
  }
  const std::string block(kOutputBufferBytes / 2, 'a');
  std::fwrite(block.data(), 1, block.size(), file.stream());
  EXPECT_EQ(readFile(temporary), "") << "still in the stream's buffer";

  std::string written = block;
  for (int i = 0; i < 7; ++i) {
    // Pieces of 21845 to 21851 bytes, each of its own letter, do not line up with the 65536-byte
    // buffer. With the first 32768 bytes they make 185704, so the buffer fills more than once, and
    // a lost or repeated block would show in the comparison.
    std::string more(kOutputBufferBytes / 3 + i, static_cast<char>('b' + i));
    std::fwrite(more.data(), 1, more.size(), file.stream());
    written += more;
  }
  ASSERT_TRUE(file.commit(&reason)) << reason;
  EXPECT_EQ(readFile(target), written);
}

// A flush of the data made while it was written that failed fails the
// commit, though the last flush succeeds: the target keeps its old
// contents.
std::atomic<bool> flushFailed{false};
// The flag is atomic because the test polls it while the flush may run on another thread.
int failingFlush(int) {
  flushFailed = true;
  errno = EIO;
  return -1;
}

TEST(OutputFileTest, AFailedFlushWhileWritingFailsTheCommit) {
  TempDirectory temp;
  const std::string target = temp.path() + "/out.txt";
  writeFile(target, "old\n");
  // With a step of 1, the four bytes written below are enough to set off a flush.
  OutputFile file(failingFlush, 1);
  std::string reason;
  ASSERT_TRUE(file.open(target, &reason)) << reason;
  std::fputs("new\n", file.stream());
  std::fflush(file.stream());
  // The wait ends as soon as the flush has run; the 30 seconds only keep a broken run from
  // hanging.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!flushFailed && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(flushFailed);
  EXPECT_FALSE(file.commit(&reason));
  EXPECT_EQ(reason, std::strerror(EIO));
  EXPECT_EQ(readFile(target), "old\n");
  EXPECT_EQ(namesIn(temp.path()).size(), 1u) << "the temporary file removed";
}

TEST(OutputFileTest, TargetsThatCannotBeOpenedSayWhy) {
  TempDirectory temp;
  const struct {
    std::string target;
    const char* reason;
  } kCases[] = {
      {temp.path() + "/no-such-dir/out.txt", "No such file or directory"},
      {temp.path() + "/file/out.txt", "Not a directory"},
  };
  // A regular file in the place of a directory makes the second case fail. Neither target exists,
  // so the reasons come from creating the temporary file.
  writeFile(temp.path() + "/file", "");
  for (const auto& c : kCases) {
    OutputFile file;
    std::string reason;
    EXPECT_FALSE(file.open(c.target, &reason)) << c.target;
    EXPECT_EQ(reason, c.reason) << c.target;
  }
}

TEST(OutputFileTest, ANonRegularTargetIsWrittenDirectly) {
  OutputFile file;
  std::string reason;
  ASSERT_TRUE(file.open("/dev/null", &reason)) << reason;
  std::fputs("gone\n", file.stream());
  EXPECT_TRUE(file.commit(&reason)) << reason;

  OutputFile full;
  // Opening /dev/full works and writing to it fails. The short text waits in the stream's buffer,
  // so the error appears when commit() flushes.
  ASSERT_TRUE(full.open("/dev/full", &reason)) << reason;
  std::fputs("no room\n", full.stream());
  EXPECT_FALSE(full.commit(&reason));
  EXPECT_EQ(reason, "No space left on device");
}

TEST(OutputFileTest, TargetIsOneOfComparesTheFilesThemselves) {
  TempDirectory temp;
  const std::string a = temp.path() + "/a.db";
  writeFile(a, "x");
  ASSERT_EQ(symlink("a.db", (temp.path() + "/link").c_str()), 0);
  OutputFile file;
  std::string reason;
  // Opening leaves the link in place, since only a commit would replace it; the comparison can
  // therefore still follow it to a.db.
  ASSERT_TRUE(file.open(temp.path() + "/link", &reason)) << reason;
  // b.db does not exist and is passed over; "/./a.db" is spelled differently but has the same
  // device and inode.
  EXPECT_TRUE(
      file.targetIsOneOf({temp.path() + "/b.db", temp.path() + "/./a.db"}));
  EXPECT_FALSE(file.targetIsOneOf({temp.path() + "/b.db"}));
}

}  // namespace
