/*
 * Runs readEngineFile over directory entries of several kinds and compares both the result and the
 * size of the text left behind. The entries are made first, then a table names each with its
 * expected outcome, and the messages of engineFileProblem are compared at the end.
 */
#include "db/sqlite/engine_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/support/test_files.h"

namespace {

constexpr size_t kLimit = 1000;

TEST(ReadEngineFile, OnlyRegularFilesWithinTheLimit) {
  TempDirectory temp;
  ASSERT_TRUE(temp.valid());
  const std::string& dir = temp.path();
  writeFile(dir + "/small", "ORVMSG01\n");
  writeFile(dir + "/empty", "");
  writeFile(dir + "/limit", std::string(kLimit, 'x'));
  // One byte past the limit; with the file above it pins the bound as inclusive: 1000 bytes are
  // read, 1001 are refused.
  writeFile(dir + "/over", std::string(kLimit + 1, 'x'));
  ASSERT_EQ(symlink((dir + "/small").c_str(), (dir + "/link").c_str()), 0);
  // A link to a device: fstat sees the device behind it, not the link.
  ASSERT_EQ(symlink("/dev/zero", (dir + "/zero").c_str()), 0);
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((dir + "/dir").c_str(), 0755), 0);
  static const struct {
    const char* name;
    EngineFileRead result;
    size_t size;  // of the text read
  } cases[] = {
      {"small", EngineFileRead::kRead, 9},
      {"empty", EngineFileRead::kRead, 0},
      {"limit", EngineFileRead::kRead, kLimit},
      {"link", EngineFileRead::kRead, 9},  // a link to a file is that file
      {"over", EngineFileRead::kTooLarge, 0},
      {"zero", EngineFileRead::kNotRegular, 0},  // would fill memory
      {"fifo", EngineFileRead::kNotRegular, 0},  // would wait for a writer
      {"dir", EngineFileRead::kNotRegular, 0},
      {"missing", EngineFileRead::kUnreadable, 0},
  };
  for (const auto& c : cases) {
    std::string text = "unchanged";
    EXPECT_EQ(readEngineFile(dir + "/" + c.name, kLimit, &text), c.result)
        << c.name;
    // A failed read must leave the text as it was: sizeof counts the terminator, so 10 - 1 = 9
    // characters.
    EXPECT_EQ(text.size(),
              c.result == EngineFileRead::kRead ? c.size : sizeof "unchanged" - 1)
        << c.name;
  }
  EXPECT_EQ(engineFileProblem(EngineFileRead::kTooLarge, kLimit),
            "is larger than 1000 bytes");
  EXPECT_EQ(engineFileProblem(EngineFileRead::kNotRegular, kLimit),
            "is not a regular file");
  EXPECT_EQ(engineFileProblem(EngineFileRead::kUnreadable, kLimit),
            "cannot be read");
}

}  // namespace
