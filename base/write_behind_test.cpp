#include "base/write_behind.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "tests/support/test_files.h"

namespace {

constexpr off_t kEvery = 4096;

// The flushes asked for, and the one (counted from 1) that fails with EIO;
// 0: none fails.
std::atomic<int> flushes{0};
std::atomic<int> failingFlush{0};

int countingFlush(int) {
  int n = ++flushes;
  if (n == failingFlush) {
    errno = EIO;
    return -1;
  }
  return 0;
}

// Writes blocks of kEvery bytes to fd, waiting after each until the thread
// has flushed it.
void writeAndWait(int fd, int blocks) {
  std::string block(kEvery, 'x');
  for (int i = 0; i < blocks; ++i) {
    int before = flushes;
    ASSERT_EQ(write(fd, block.data(), block.size()),
              static_cast<ssize_t>(block.size()));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (flushes == before && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GT(flushes, before) << "block " << i << " was not flushed";
  }
}

struct FlushCase {
  const char* name;
  int failingFlush;
  int expectedError;
};

class WriteBehindTest : public testing::TestWithParam<FlushCase> {};

// The file is flushed as it grows, and the first flush that failed is what
// stop() gives, though later ones succeeded.
TEST_P(WriteBehindTest, FlushesAsTheFileGrowsAndKeepsTheFirstFailure) {
  TempDirectory temp;
  int fd = open((temp.path() + "/f").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  flushes = 0;
  failingFlush = GetParam().failingFlush;
  WriteBehind behind(countingFlush, kEvery);
  behind.start(fd);
  writeAndWait(fd, 3);
  EXPECT_EQ(behind.stop(), GetParam().expectedError);
  EXPECT_EQ(behind.stop(), 0) << "stopped already";
  close(fd);
}

INSTANTIATE_TEST_SUITE_P(Flushes, WriteBehindTest,
                         testing::Values(FlushCase{"AllSucceed", 0, 0},
                                         FlushCase{"FirstFails", 1, EIO},
                                         FlushCase{"SecondFails", 2, EIO}),
                         [](const testing::TestParamInfo<FlushCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(WriteBehindStopTest, NothingRunsBeforeStart) {
  WriteBehind behind(countingFlush, kEvery);
  EXPECT_EQ(behind.stop(), 0);
}

}  // namespace
