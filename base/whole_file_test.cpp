/*
 * Runs the readers on real files in a temporary directory and compares both the result and the
 * caller's string, which is filled beforehand to show whether a read touched it. The bounded
 * reader gets one directory holding each kind of entry, and describeFile is asked about the same
 * paths, so that the two are seen to agree.
 */
#include "base/whole_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/support/test_files.h"

namespace {

TEST(ReadWholeFileTest, ReadsEveryByteAsStored) {
  TempDirectory dir;
  ASSERT_TRUE(dir.valid());
  // Carriage returns, NUL, Ctrl-Z and 0xFF come back untouched, and a file
  // larger than one read buffer comes back whole.
  std::string bytes("a\r\nb\0c\x1a\xff", 9);
  // With pieces of 64 KiB this takes four reads: three full ones make 196608 bytes and the last
  // brings 3392. The differing final byte shows that the tail arrived and in its place.
  std::string large(200000, 'x');
  large[199999] = 'y';
  const struct {
    const char* what;
    std::string contents;
  } cases[] = {
      {"empty file", ""},
      {"control bytes", bytes},
      {"larger than one read", large},
  };
  for (const auto& c : cases) {
    std::string path = dir.file("file");
    writeFile(path, c.contents);
    // Old contents must be replaced, not appended to; the empty file shows this best, since no
    // byte is read and text must still become empty.
    std::string text = "old";
    EXPECT_TRUE(readWholeFile(path, &text)) << c.what;
    EXPECT_EQ(text, c.contents) << c.what;
  }
}

TEST(ReadWholeFileTest, RefusesWhatCannotBeReadAndLeavesTextAlone) {
  TempDirectory dir;
  ASSERT_TRUE(dir.valid());
  // The two cases can fail at different steps: a missing file at the open, a directory on Linux
  // only at the first read, where ferror reports it.
  const struct {
    const char* what;
    std::string path;
  } cases[] = {
      {"no such file", dir.file("missing")},
      {"a directory", dir.path()},
  };
  for (const auto& c : cases) {
    std::string text = "old";
    EXPECT_FALSE(readWholeFile(c.path, &text)) << c.what;
    EXPECT_EQ(text, "old") << c.what;
  }
}

TEST(ReadBoundedFileTest, OnlyRegularFilesWithinTheLimitAndWhatTheOthersAre) {
  constexpr size_t kLimit = 1000;
  TempDirectory temp;
  ASSERT_TRUE(temp.valid());
  const std::string& dir = temp.path();
  writeFile(dir + "/small", "ORVMSG01\n");
  writeFile(dir + "/empty", "");
  // This file and the next stand on both sides of the limit: 1000 bytes are accepted, 1001 are
  // not.
  writeFile(dir + "/limit", std::string(kLimit, 'x'));
  writeFile(dir + "/over", std::string(kLimit + 1, 'x'));
  writeFile(dir + "/sparse", "");
  // truncate extends the file to 1 << 30 = 1073741824 bytes without writing them, so a huge size
  // costs the test next to nothing.
  ASSERT_EQ(truncate((dir + "/sparse").c_str(), 1 << 30), 0);
  ASSERT_EQ(symlink((dir + "/small").c_str(), (dir + "/link").c_str()), 0);
  // Opening follows the link, so the kind seen is that of the device and not of a link.
  ASSERT_EQ(symlink("/dev/zero", (dir + "/zero").c_str()), 0);
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((dir + "/dir").c_str(), 0755), 0);
  static const struct {
    const char* name;
    BoundedRead result;
    size_t size;              // of the text read
    const char* description;  // describeFile's, the reason a message gives
  } cases[] = {
      {"small", BoundedRead::kRead, 9, "9 bytes"},
      {"empty", BoundedRead::kRead, 0, "0 bytes"},
      {"limit", BoundedRead::kRead, kLimit, "1000 bytes"},
      // a link to a file is that file
      {"link", BoundedRead::kRead, 9, "9 bytes"},
      {"over", BoundedRead::kTooLarge, 0, "1001 bytes, more than 1000"},
      // refused before reading
      {"sparse", BoundedRead::kTooLarge, 0, "1073741824 bytes, more than 1000"},
      // would fill memory
      {"zero", BoundedRead::kNotRegular, 0, "a character device"},
      // would wait for a writer
      {"fifo", BoundedRead::kNotRegular, 0, "a FIFO"},
      {"dir", BoundedRead::kNotRegular, 0, "a directory"},
      {"missing", BoundedRead::kUnreadable, 0, "No such file or directory"},
  };
  for (const auto& c : cases) {
    std::string text = "unchanged";
    EXPECT_EQ(readBoundedFile(dir + "/" + c.name, kLimit, &text), c.result)
        << c.name;
    // sizeof counts the closing NUL, so a refused read must leave 10 - 1 = 9 characters.
    EXPECT_EQ(text.size(),
              c.result == BoundedRead::kRead ? c.size : sizeof "unchanged" - 1)
        << c.name;
    EXPECT_EQ(describeFile(dir + "/" + c.name, kLimit), c.description)
        << c.name;
  }
  EXPECT_EQ(boundedReadProblem(BoundedRead::kTooLarge, kLimit),
            "is larger than 1000 bytes");
  EXPECT_EQ(boundedReadProblem(BoundedRead::kNotRegular, kLimit),
            "is not a regular file");
  EXPECT_EQ(boundedReadProblem(BoundedRead::kUnreadable, kLimit),
            "cannot be read");
}

}  // namespace
