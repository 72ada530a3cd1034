#include "base/append_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "tests/support/test_files.h"

namespace {

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(AppendFileTest, AppendsCutsBackAndReopensByName) {
  TempDirectory dir;
  std::string path = dir.path() + "/out.jsonl";
  std::ofstream(path, std::ios::binary) << "line 1\n";
  AppendFile file;
  std::string reason;
  ASSERT_TRUE(file.open(path, &reason)) << reason;
  std::fputs("line 2\nhalf a li", file.stream());
  ASSERT_TRUE(file.flush(&reason)) << reason;
  EXPECT_EQ(readAll(path), "line 1\nline 2\nhalf a li");
  EXPECT_EQ(file.length(), 23);
  // What a killed writer left beyond the last whole line goes.
  ASSERT_TRUE(file.truncateTo(14, &reason)) << reason;
  EXPECT_EQ(readAll(path), "line 1\nline 2\n");
  // A length beyond the file's cuts nothing.
  ASSERT_TRUE(file.truncateTo(100, &reason)) << reason;
  std::fputs("line 3\n", file.stream());
  ASSERT_TRUE(file.flush(&reason));
  EXPECT_EQ(readAll(path), "line 1\nline 2\nline 3\n");
  // Moved away, as logrotate does: the stream writes on into the moved
  // file until it is reopened, then into a new file at the name.
  ASSERT_EQ(rename(path.c_str(), (path + ".1").c_str()), 0);
  std::fputs("line 4\n", file.stream());
  ASSERT_TRUE(file.flush(&reason));
  ASSERT_TRUE(file.reopen(&reason)) << reason;
  std::fputs("line 5\n", file.stream());
  ASSERT_TRUE(file.close(&reason)) << reason;
  EXPECT_EQ(readAll(path + ".1"), "line 1\nline 2\nline 3\nline 4\n");
  EXPECT_EQ(readAll(path), "line 5\n");
}

}  // namespace
