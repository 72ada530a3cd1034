#include "base/whole_file.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_files.h"

namespace {

TEST(ReadWholeFileTest, ReadsEveryByteAsStored) {
  TempDirectory dir;
  ASSERT_TRUE(dir.valid());
  // Carriage returns, NUL, Ctrl-Z and 0xFF come back untouched, and a file
  // larger than one read buffer comes back whole.
  std::string bytes("a\r\nb\0c\x1a\xff", 9);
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
    std::string text = "old";
    EXPECT_TRUE(readWholeFile(path, &text)) << c.what;
    EXPECT_EQ(text, c.contents) << c.what;
  }
}

TEST(ReadWholeFileTest, RefusesWhatCannotBeReadAndLeavesTextAlone) {
  TempDirectory dir;
  ASSERT_TRUE(dir.valid());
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

}  // namespace
