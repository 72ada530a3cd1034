#include "trace/trace_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/fresh_scan.h"
#include "tests/support/test_files.h"
#include "trace/block_search.h"
#include "trace/field_decoders.h"
#include "trace/run_config.h"
#include "trace/scan_state.h"

namespace {

struct Piece {
  std::string text;
  TracePos pos;
  int16_t status;
};

// Every line the reader delivers, with its position and status, up to the
// end of the input.
std::vector<Piece> readAll() {
  std::vector<Piece> pieces;
  for (;;) {
    int16_t status = readTraceLine();
    if (status == kEndOfInput) break;
    pieces.push_back(
        {traceScan().cursor.lineBuffer, traceScan().cursor.linePos, status});
  }
  return pieces;
}

// Reads the same bytes from memory and from a file, so that both input
// kinds (and the file's buffer refills) go through every case.
class TraceReaderTest : public testing::TestWithParam<bool> {
 protected:
  void open(const std::string& bytes) {
    if (traceScan().config.inputFile != nullptr)
      closeTrace(traceScan().config.inputFile);
    startFreshScan();
    bytes_ = bytes;
    if (GetParam()) {
      writeFile(dir_.file("t.trc"), bytes_);
      traceScan().config.inputFile = openTraceFile(dir_.file("t.trc").c_str());
    } else {
      traceScan().config.inputFile =
          openTraceMemory(bytes_.data(), bytes_.size());
    }
    ASSERT_NE(traceScan().config.inputFile, nullptr);
  }
  void TearDown() override {
    if (traceScan().config.inputFile != nullptr)
      closeTrace(traceScan().config.inputFile);
    traceScan().config.inputFile = nullptr;
  }
  std::string bytes_;
  TempDirectory dir_;
};

TEST_P(TraceReaderTest, LinesWithTheirPositions) {
  open("one\n\ntwo\nlast");
  std::vector<Piece> pieces = readAll();
  ASSERT_EQ(pieces.size(), 4u);
  EXPECT_EQ(pieces[0].text, "one\n");
  EXPECT_EQ(pieces[0].pos, 0);
  EXPECT_EQ(pieces[0].status, 'o');
  EXPECT_EQ(pieces[1].text, "\n");  // an empty line has status 10
  EXPECT_EQ(pieces[1].status, 10);
  EXPECT_EQ(pieces[2].pos, 5);
  EXPECT_EQ(pieces[3].text, "last");  // no line feed at the end
  EXPECT_EQ(pieces[3].pos, 9);
}

TEST_P(TraceReaderTest, CarriageReturnBeforeLineFeedIsDropped) {
  open("ab\r\ncd\re\r\r\nf");
  std::vector<Piece> pieces = readAll();
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0].text, "ab\n");
  EXPECT_EQ(pieces[1].text, "cd\re\r\n");  // a lone CR stays
  EXPECT_EQ(pieces[1].pos, 4);             // positions count the CR bytes
  EXPECT_EQ(pieces[2].pos, 11);
}

TEST_P(TraceReaderTest, CtrlZEndsTheInput) {
  open(
      "ab\ncd\x1a"
      "ef\n");
  std::vector<Piece> pieces = readAll();
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[1].text, "cd");
  EXPECT_EQ(readTraceLine(), kEndOfInput);  // and it stays ended
}

TEST_P(TraceReaderTest, LongLinesComeInPiecesOf253) {
  std::string line(253 + 253 + 10, 'x');
  line[253] = 'y';
  open(line + "\n" + std::string(253, 'z') + "\nend\n");
  std::vector<Piece> pieces = readAll();
  ASSERT_EQ(pieces.size(), 6u);
  EXPECT_EQ(pieces[0].text.size(), 253u);
  EXPECT_EQ(pieces[1].pos, 253);
  EXPECT_EQ(pieces[1].status, 'y');  // a later piece's own first character
  EXPECT_EQ(pieces[2].text, std::string(10, 'x') + "\n");
  EXPECT_EQ(pieces[3].text, std::string(253, 'z'));
  EXPECT_EQ(pieces[4].text, "\n");  // the rest of that line is its line feed
  EXPECT_EQ(pieces[4].status, 10);
  EXPECT_EQ(pieces[5].text, "end\n");
}

TEST_P(TraceReaderTest, LineFeedAsThe253rdCharacterAfterCarriageReturn) {
  open(std::string(252, 'a') + "\r\nb\n");
  std::vector<Piece> pieces = readAll();
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].text, std::string(252, 'a') + "\n");
  EXPECT_EQ(pieces[1].pos, 254);
}

TEST_P(TraceReaderTest, FirstByte255IsNoEndOfInput) {
  open(
      "\xff"
      "abc\nnext\n");
  EXPECT_EQ(readTraceLine(), kFirstByteFFStatus);
  EXPECT_STREQ(traceScan().cursor.lineBuffer,
               "\xff"
               "abc\n");
  EXPECT_EQ(readTraceLine(), 'n');
  EXPECT_EQ(readTraceLine(), kEndOfInput);
}

TEST_P(TraceReaderTest, PreviousLineKeptAtEndOfInput) {
  open("first\nsecond\n");
  readAll();
  EXPECT_STREQ(traceScan().cursor.lineBuffer, "second\n");
  EXPECT_EQ(traceScan().cursor.linePos, 13);  // where the failed read began
}

TEST_P(TraceReaderTest, BytesAfterAShortLineAreZero) {
  open(std::string(200, 'q') + "\nab\n");
  readTraceLine();
  readTraceLine();
  for (int i = 3; i < kClearedColumns; ++i) {
    ASSERT_EQ(traceScan().cursor.lineBuffer[i], '\0') << i;
  }
}

TEST_P(TraceReaderTest, SeekBackReadsTheSameLinesAgain) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + "\n";
  open(text);  // larger than the file buffer: the seeks cross refills
  std::vector<Piece> first = readAll();
  for (size_t i : {size_t{0}, size_t{7}, size_t{12000}, first.size() - 1}) {
    ASSERT_TRUE(seekTrace(traceScan().config.inputFile, first[i].pos));
    ASSERT_NE(readTraceLine(), kEndOfInput);
    EXPECT_EQ(traceScan().cursor.lineBuffer, first[i].text);
    EXPECT_EQ(traceScan().cursor.linePos, first[i].pos);
  }
  EXPECT_FALSE(seekTrace(traceScan().config.inputFile, -1));
}

INSTANTIATE_TEST_SUITE_P(MemoryAndFile, TraceReaderTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "File" : "Memory";
                         });

TEST(TracePositionTest, PositionsBeyond2GiB) {
  // A sparse file: 3 GiB of zeros is not read, the reader seeks past it.
  TempDirectory dir;
  std::string path = dir.file("big.trc");
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  const TracePos far = TracePos{3} << 30;
  ASSERT_EQ(fseeko(f, static_cast<off_t>(far), SEEK_SET), 0);
  std::fputs("far line\nnext\n", f);
  std::fclose(f);
  startFreshScan();
  traceScan().config.inputFile = openTraceFile(path.c_str());
  ASSERT_NE(traceScan().config.inputFile, nullptr);
  ASSERT_TRUE(seekTrace(traceScan().config.inputFile, far));
  EXPECT_EQ(readTraceLine(), 'f');
  EXPECT_EQ(traceScan().cursor.linePos, far);
  EXPECT_EQ(readTraceLine(), 'n');
  EXPECT_EQ(traceScan().cursor.linePos, far + 9);
  EXPECT_GT(traceScan().cursor.linePos, TracePos{INT32_MAX});
  closeTrace(traceScan().config.inputFile);
  traceScan().config.inputFile = nullptr;
}

TEST(TraceOpenTest, DirectoryIsNotATrace) {
  EXPECT_EQ(openTraceFile("/"), nullptr);
  EXPECT_EQ(openTraceFile("/no/such/file"), nullptr);
}

}  // namespace

namespace {

// CRLF lines across many buffer refills read as the same lines with LF, with
// positions that count the CR bytes.
TEST(TraceReaderFileTest, CrLfAcrossBufferBoundaries) {
  std::string stored, expectedText;
  std::vector<TracePos> expectedPos;
  for (int i = 0; stored.size() < 3 * kTraceBufferSize; ++i) {
    std::string body = "record " + std::to_string(i) + std::string(i % 97, '.');
    expectedPos.push_back(static_cast<TracePos>(stored.size()));
    stored += body + "\r\n";
    expectedText += body + "\n";
  }
  TempDirectory dir;
  writeFile(dir.file("crlf.trc"), stored);
  startFreshScan();
  traceScan().config.inputFile = openTraceFile(dir.file("crlf.trc").c_str());
  ASSERT_NE(traceScan().config.inputFile, nullptr);
  std::string text;
  size_t index = 0;
  while (readTraceLine() != kEndOfInput) {
    ASSERT_LT(index, expectedPos.size());
    EXPECT_EQ(traceScan().cursor.linePos, expectedPos[index++]);
    text += traceScan().cursor.lineBuffer;
  }
  EXPECT_EQ(index, expectedPos.size());
  EXPECT_EQ(text, expectedText);
  closeTrace(traceScan().config.inputFile);
  traceScan().config.inputFile = nullptr;
}

}  // namespace

#include <sys/mman.h>

namespace {

// A read error midway ends the input as its end does. /proc/self/mem reads
// fail where this process has no memory: map two pages of trace text,
// unmap the second, and read from the first.
TEST(TraceReaderFaultTest, ReadErrorMidwayEndsTheInput) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  char* area =
      static_cast<char*>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(area, MAP_FAILED);
  std::memset(area, 'x', page);
  for (size_t i = 63; i < page; i += 64) area[i] = '\n';
  ASSERT_EQ(munmap(area + page, page), 0);

  startFreshScan();
  traceScan().config.inputFile = openTraceFile("/proc/self/mem");
  if (traceScan().config.inputFile == nullptr)
    GTEST_SKIP() << "no /proc/self/mem";
  ASSERT_TRUE(
      seekTrace(traceScan().config.inputFile,
                static_cast<TracePos>(reinterpret_cast<uintptr_t>(area))));
  size_t lines = 0;
  while (readTraceLine() != kEndOfInput) ++lines;
  EXPECT_EQ(lines, page / 64);
  EXPECT_EQ(readTraceLine(), kEndOfInput);  // and it stays ended
  closeTrace(traceScan().config.inputFile);
  traceScan().config.inputFile = nullptr;
  munmap(area, page);
}

}  // namespace

namespace {

// The lines of text as the reader must deliver them, byte by byte: a CR
// directly before a LF is dropped, Ctrl-Z ends the input, pieces hold at
// most 253 characters.
struct ModelLine {
  std::string bytes;
  TracePos pos;
};
std::vector<ModelLine> modelLines(const std::string& text) {
  std::vector<ModelLine> lines;
  size_t i = 0;
  while (i < text.size() && text[i] != '\x1a') {
    ModelLine line{"", static_cast<TracePos>(i)};
    while (line.bytes.size() < 253 && i < text.size() && text[i] != '\x1a') {
      char c = text[i++];
      if (c == '\r' && i < text.size() && text[i] == '\n') c = text[i++];
      line.bytes.push_back(c);
      if (c == '\n') break;
    }
    lines.push_back(line);
  }
  return lines;
}

// The reader copies a line and finds the record identifiers in it in one
// pass; checked here against the model above, with carriage returns, NULs,
// Ctrl-Z, long lines in pieces and lines across buffer refills.
// Random lines of identifiers, their near misses, NULs, carriage returns
// and long runs, over three buffers, ending with a Ctrl-Z before more text.
std::string randomTrace(uint32_t seed) {
  const char* const words[] = {
      "1.4.35.5", "1.15.18.7", "1.", "1",         ".",      "x",       " ",
      "\n",       "\r\n",      "\r", "11.4.35.5", "1.4.35", ".15.18.7"};
  auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  std::string text;
  while (text.size() < 3 * kTraceBufferSize) {
    if (next(15) == 0) {
      text.push_back('\0');
    } else {
      text += words[next(sizeof words / sizeof words[0])];
    }
    if (next(3000) == 0) text += std::string(300 + next(400), 'y');
  }
  text +=
      "\x1a"
      "after the end 1.4.35.5\n";
  return text;
}

TEST_P(TraceReaderTest, LinesAndIdentifiersMatchAByteByByteModel) {
  std::string text = randomTrace(99);
  std::vector<ModelLine> expected = modelLines(text);
  open(text);
  size_t index = 0;
  while (readTraceLine() != kEndOfInput) {
    ASSERT_LT(index, expected.size());
    const ModelLine& model = expected[index++];
    const char* line = traceScan().cursor.lineBuffer;
    ASSERT_EQ(traceScan().cursor.linePos, model.pos) << "line " << index;
    ASSERT_EQ(std::string(line, model.bytes.size()), model.bytes);
    ASSERT_EQ(line[model.bytes.size()], '\0');
    unsigned points = (std::strstr(line, "1.4.35.5") ? kHasDeadlockPoint : 0u) |
                      (std::strstr(line, "1.15.18.7") ? kHasRequestPoint : 0u);
    ASSERT_EQ(traceScan().cursor.linePoints, points) << "line " << index;
    for (size_t i = model.bytes.size() + 1; i < size_t{kClearedColumns}; ++i) {
      ASSERT_EQ(line[i], '\0') << "line " << index << " byte " << i;
    }
  }
  EXPECT_EQ(index, expected.size());
  EXPECT_GT(index, 5000u);
}

// Passing over lines, and jumping to the next line with an identifier,
// meet the same positions, statuses and identifiers as reading every line.
TEST_P(TraceReaderTest, SkippingAndJumpingMatchReadingEveryLine) {
  for (uint32_t seed : {7u, 99u, 2024u}) {
    std::string text = randomTrace(seed);
    open(text);
    std::vector<Piece> all = readAll();
    std::vector<unsigned> points;
    open(text);
    while (readTraceLine() != kEndOfInput)
      points.push_back(traceScan().cursor.linePoints);
    ASSERT_EQ(points.size(), all.size());

    open(text);
    for (size_t i = 0; i < all.size(); ++i) {
      int16_t status = skipTraceLine();
      ASSERT_EQ(status, all[i].status) << "seed " << seed << " line " << i;
      ASSERT_EQ(traceScan().cursor.linePos, all[i].pos)
          << "seed " << seed << " line " << i;
      ASSERT_EQ(traceScan().cursor.linePoints, points[i])
          << "seed " << seed << " line " << i;
      if (points[i] != 0) {
        ASSERT_EQ(std::string(traceScan().cursor.lineBuffer), all[i].text);
      }
    }
    EXPECT_EQ(skipTraceLine(), kEndOfInput);

    open(text);
    size_t marked = 0;
    for (size_t i = 0; i < all.size(); ++i) {
      if (points[i] == 0) continue;
      ASSERT_EQ(readNextMarkedLine(), all[i].status) << "seed " << seed;
      ASSERT_EQ(traceScan().cursor.linePos, all[i].pos) << "seed " << seed;
      ASSERT_EQ(traceScan().cursor.linePoints, points[i]) << "seed " << seed;
      ASSERT_EQ(std::string(traceScan().cursor.lineBuffer), all[i].text);
      ++marked;
    }
    EXPECT_EQ(readNextMarkedLine(), kEndOfInput);
    EXPECT_GT(marked, 100u);
  }
}

// Passing over the rest of a record in one go ends where passing over its
// lines one by one ends, or declines and moves nothing: from every line
// start of random text with empty lines, long lines, identifiers, carriage
// returns and NULs, across buffer refills.
TEST_P(TraceReaderTest, SkippingToARecordsEndMatchesSkippingEachLine) {
  uint32_t seed = 31;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  const char* const words[] = {"x", "  ", "\n", "\n", "text ", "\n\n"};
  std::string text;
  while (text.size() < 3 * kTraceBufferSize) {
    uint32_t pick = next(400);
    if (pick == 0) {
      text += "1.15.18.7";
    } else if (pick == 1) {
      text += "\r\n";
    } else if (pick == 2) {
      text.push_back('\0');
    } else if (pick < 6) {
      text += std::string(200 + next(400), 'y');
    } else {
      text += words[next(sizeof words / sizeof words[0])];
    }
  }
  open(text);
  std::vector<Piece> all = readAll();
  size_t skipped = 0;
  for (size_t i = 0; i < all.size(); i += 1 + next(3)) {
    TracePos at = all[i].pos;
    open(text);
    ASSERT_TRUE(seekTrace(traceScan().config.inputFile, at));
    int16_t status = 0;
    bool inOneGo = skipToRecordEnd(3, &status);
    TracePos after = tellTrace(traceScan().config.inputFile);
    TracePos endPos = traceScan().cursor.linePos;
    if (!inOneGo) {
      ASSERT_EQ(after, at) << "line " << i;
      continue;
    }
    ++skipped;
    open(text);
    ASSERT_TRUE(seekTrace(traceScan().config.inputFile, at));
    int16_t expected = 0;
    for (int line = 0; line < 3 && expected != kEndOfInput; ++line) {
      expected = skipTraceLine();
    }
    do {
      expected = skipTraceLine();
    } while (expected != kEndOfInput && expected != '\n' &&
             traceScan().cursor.linePoints == 0);
    ASSERT_EQ(status, expected) << "line " << i;
    ASSERT_EQ(traceScan().cursor.linePoints, 0u) << "line " << i;
    ASSERT_EQ(endPos, traceScan().cursor.linePos) << "line " << i;
    ASSERT_EQ(after, tellTrace(traceScan().config.inputFile)) << "line " << i;
  }
  EXPECT_GT(skipped, 1000u);
}

}  // namespace

namespace {

// What one step of reading delivered: its status, the position of the line
// it left current, the identifiers found, the line's text when the step
// copied it, and where reading goes on.
struct Step {
  int16_t status;
  TracePos linePos;
  unsigned points;
  std::string text;
  TracePos next;
  bool operator==(const Step&) const = default;
};

void PrintTo(const Step& step, std::ostream* out) {
  *out << "status " << step.status << " at " << step.linePos << " points "
       << step.points << " text '" << step.text << "' next " << step.next;
}

// Runs one random mix of seeks (back near and far, forward, to any byte)
// and reads of every kind over the input in runConfig.inputFile.
std::vector<Step> randomReading(const std::vector<TracePos>& lineStarts,
                                TracePos size) {
  uint32_t seed = 5;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  std::vector<Step> steps;
  TraceInput* input = traceScan().config.inputFile;
  for (int i = 0; i < 6000; ++i) {
    int16_t status = 0;
    bool copied = true;
    // Mostly reading on, with seeks back as replays make them and now and
    // then one anywhere.
    uint32_t pick = next(20);
    bool seeking = pick < 7;
    switch (pick) {
      case 0:
      case 1:
      case 2:
      case 3: {
        TracePos here = tellTrace(input);
        TracePos back = static_cast<TracePos>(next(600 * 1024));
        EXPECT_TRUE(seekTrace(input, here > back ? here - back : 0));
        break;
      }
      case 4:
        EXPECT_TRUE(seekTrace(input, lineStarts[next(lineStarts.size())]));
        break;
      case 5:
        EXPECT_TRUE(seekTrace(input, static_cast<TracePos>(next(size))));
        break;
      case 6:
        EXPECT_TRUE(seekTraceWithContext(
            input, lineStarts[next(lineStarts.size())], kTraceBufferSize / 2));
        break;
      case 7:
      case 8:
        status = skipTraceLine();
        copied = traceScan().cursor.linePoints != 0;
        break;
      case 9:
      case 10:
        status = readNextMarkedLine();
        break;
      case 11:
        // Declined, it moves nothing and leaves the cursor as it was.
        seeking = !skipToRecordEnd(static_cast<int>(next(4)), &status);
        copied = false;
        break;
      default:
        for (uint32_t n = next(3000); n > 0; --n) status = readTraceLine();
        status = readTraceLine();
    }
    if (seeking) {  // the cursor is left as it was
      steps.push_back({0, 0, 0, "", tellTrace(input)});
      continue;
    }
    steps.push_back({status, traceScan().cursor.linePos,
                     traceScan().cursor.linePoints,
                     copied ? std::string(traceScan().cursor.lineBuffer) : "",
                     tellTrace(input)});
  }
  return steps;
}

// A file input keeps the blocks it read last and reads again only what it
// no longer holds: over a file of many times the blocks it keeps, any mix
// of seeks and reads delivers exactly what the same reading of the bytes
// in memory delivers, whichever width the blocks are searched in.
class TraceReaderBlocksTest : public testing::TestWithParam<size_t> {
 protected:
  void SetUp() override {
    if (!setBlockSearchWidth(GetParam())) GTEST_SKIP() << "no such width";
  }
  // Back to the default: the widest the processor has.
  void TearDown() override {
    if (!setBlockSearchWidth(32)) setBlockSearchWidth(16);
  }
};

INSTANTIATE_TEST_SUITE_P(Widths, TraceReaderBlocksTest,
                         testing::Values(size_t{16}, size_t{32}));

TEST_P(TraceReaderBlocksTest, SeeksAndReadsMatchReadingFromMemory) {
  std::string text;
  for (uint32_t seed = 1; text.size() < 3 * kCachedBlocks * kTraceBufferSize;
       ++seed) {
    std::string part = randomTrace(seed);
    text += part.substr(0, part.find('\x1a'));
  }
  text += "\x1a tail\n";
  TempDirectory dir;
  writeFile(dir.file("t.trc"), text);

  startFreshScan();
  traceScan().config.inputFile = openTraceMemory(text.data(), text.size());
  std::vector<TracePos> lineStarts;
  for (Piece& piece : readAll()) lineStarts.push_back(piece.pos);
  ASSERT_TRUE(seekTrace(traceScan().config.inputFile, 0));
  std::vector<Step> fromMemory = randomReading(lineStarts, text.size());
  closeTrace(traceScan().config.inputFile);

  startFreshScan();
  traceScan().config.inputFile = openTraceFile(dir.file("t.trc").c_str());
  ASSERT_NE(traceScan().config.inputFile, nullptr);
  std::vector<Step> fromFile = randomReading(lineStarts, text.size());
  closeTrace(traceScan().config.inputFile);
  traceScan().config.inputFile = nullptr;

  // A reader that keeps a few blocks only reads again what it let go.
  startFreshScan();
  int fd = ::open(dir.file("t.trc").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  traceScan().config.inputFile = openForwardDescriptor(fd);
  std::vector<Step> fromFewBlocks = randomReading(lineStarts, text.size());
  closeTrace(traceScan().config.inputFile);
  traceScan().config.inputFile = nullptr;

  ASSERT_EQ(fromFile.size(), fromMemory.size());
  ASSERT_EQ(fromFewBlocks.size(), fromMemory.size());
  for (size_t i = 0; i < fromFile.size(); ++i) {
    ASSERT_EQ(fromFile[i], fromMemory[i]) << "step " << i;
    ASSERT_EQ(fromFewBlocks[i], fromMemory[i]) << "step " << i;
  }
}

}  // namespace
