#include "driver/parallel_reads.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/support/fresh_scan.h"
#include "tests/support/test_files.h"
#include "trace/field_decoders.h"
#include "trace/run_config.h"
#include "trace/scan_state.h"

namespace {

constexpr TracePos kBlock = static_cast<TracePos>(kTraceBufferSize);

// Lines of 1 to 99 characters, 300 KiB in all: line starts fall on either
// side of every block's start.
std::string linesOfManyLengths() {
  std::string text;
  for (int i = 0; text.size() < 300 * 1024; ++i) {
    text += std::string(static_cast<size_t>(1 + i * 37 % 99), 'a' + i % 26);
    text += '\n';
  }
  return text;
}

// The positions of the lines the reader delivers from runConfig's input's
// current position to its end.
std::vector<TracePos> linePositions() {
  std::vector<TracePos> positions;
  while (readTraceLine() != kEndOfInput) {
    positions.push_back(traceScan().cursor.linePos);
  }
  return positions;
}

class ParallelReadsTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.valid());
    text_ = linesOfManyLengths();
    writeFile(dir_.file("t.trc"), text_);
    startFreshScan();
  }
  void TearDown() override {
    if (traceScan().config.inputFile != nullptr)
      closeTrace(traceScan().config.inputFile);
    traceScan().config.inputFile = nullptr;
  }
  TraceInput* openFile() {
    if (traceScan().config.inputFile != nullptr)
      closeTrace(traceScan().config.inputFile);
    traceScan().config.inputFile = openTraceFile(dir_.file("t.trc").c_str());
    return traceScan().config.inputFile;
  }

  TempDirectory dir_;
  std::string text_;
};

TEST_F(ParallelReadsTest, LineStartsAreFoundAcrossBlocks) {
  TraceInput* file = openFile();
  ASSERT_NE(file, nullptr);
  TraceInput* memory = openTraceMemory(text_.data(), text_.size());
  const int64_t size = static_cast<int64_t>(text_.size());
  for (TracePos pos : {TracePos{0}, TracePos{1}, kBlock - 1, kBlock, kBlock + 1,
                       2 * kBlock + 17, size - 1, size}) {
    size_t feed = pos == 0 ? 0 : text_.find('\n', static_cast<size_t>(pos - 1));
    TracePos expected = pos == 0 ? 0
                        : feed == std::string::npos
                            ? size
                            : static_cast<TracePos>(feed) + 1;
    ReadFailure none;
    EXPECT_EQ(lineStartFrom(file, pos, size, &none), expected) << pos;
    EXPECT_EQ(lineStartFrom(memory, pos, size, &none), expected) << pos;
    EXPECT_EQ(none.error, 0);
  }
  closeTrace(memory);
}

// An input started at a block's line goes on as one that seeks there.
TEST_F(ParallelReadsTest, AnInputStartedAtABlockReadsOnAsAfterASeek) {
  ReadFailure failure;
  const TracePos start = lineStartFrom(
      openFile(), kBlock * 3 / 2, static_cast<int64_t>(text_.size()), &failure);
  ASSERT_TRUE(seekTrace(openFile(), start));
  const std::vector<TracePos> sought = linePositions();
  TraceInput* input = openFile();
  ASSERT_TRUE(startAtBlock(input, start, &failure));
  EXPECT_EQ(input->dataStart, kBlock);
  EXPECT_EQ(linePositions(), sought);
}

// Bytes that read now (the read error went away) stay unreadable for the
// first read of them only: the scan ends at the start of the block that
// holds them, as where their read failed, and a later pass reads them.
TEST_F(ParallelReadsTest, KeptBytesFailTheirFirstReadOnly) {
  TraceInput* input = openFile();
  keepUnreadable(input, {kBlock + 100, kBlock + 200, EIO});
  std::vector<TracePos> firstPass = linePositions();
  EXPECT_EQ(input->readError, EIO);
  EXPECT_EQ(input->readErrorPos, kBlock);
  ASSERT_FALSE(firstPass.empty());
  EXPECT_LT(firstPass.back(), kBlock);
  ASSERT_TRUE(seekTrace(input, 0));
  std::vector<TracePos> secondPass = linePositions();
  EXPECT_GT(secondPass.back(), 4 * kBlock);
}

}  // namespace
