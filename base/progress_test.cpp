// What the progress line says at each stage of a run: the copy of a trace
// that cannot be read in place (copied or decompressed, from a file or a
// pipe), then the scan of the copy from its first byte.
#include "base/progress.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

namespace {

TEST(ProgressLineTest, ShowsTheCopyAndThenTheScan) {
  const struct {
    const char* what;
    std::function<void()> steps;
    const char* line;
  } kCases[] = {
      {"a trace read in place",
       [] {
         setProgressTotal(4096);
         noteBytesRead(1024);
         noteDeadlockReported();
       },
       "vornkape: 1.0 KiB of 4.0 KiB (25%) read, 1 deadlock"},
      {"a pipe being copied",
       [] {
         startProgressCopy(false, 0);
         noteBytesCopied(3072, 3072);
       },
       "vornkape: copying the trace: 3.0 KiB read"},
      {"a compressed file being decompressed",
       [] {
         startProgressCopy(true, 1000);
         noteBytesCopied(250, 4096);
       },
       "vornkape: decompressing the trace: 250 B of 1000 B (25%) read, "
       "4.0 KiB written"},
      {"a compressed pipe being decompressed",
       [] {
         startProgressCopy(true, 0);
         noteBytesCopied(250, 4096);
       },
       "vornkape: decompressing the trace: 250 B read, 4.0 KiB written"},
      {"the scan after the copy starts at its first byte",
       [] {
         startProgressCopy(false, 0);
         noteBytesCopied(8192, 8192);
         setProgressTotal(8192);
       },
       "vornkape: 0 B of 8.0 KiB (0%) read, 0 deadlocks"},
      {"the scan after the copy counts from its first byte",
       [] {
         startProgressCopy(true, 1000);
         noteBytesCopied(1000, 8192);
         setProgressTotal(8192);
         noteBytesRead(2048);
       },
       "vornkape: 2.0 KiB of 8.0 KiB (25%) read, 0 deadlocks"},
  };
  for (const auto& c : kCases) {
    startProgress(ProgressChoice::kOn);
    c.steps();
    EXPECT_EQ(progressLineText(), c.line) << c.what;
    finishProgress();
  }
}

}  // namespace
