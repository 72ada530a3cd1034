#include "trace/field_decoders.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The decoders read fixed columns of lineBuffer; give them a buffer that,
// like lineBuffer, is zero after the text.
struct Line {
  explicit Line(const char* text) {
    std::memset(bytes, 0, sizeof bytes);
    std::strncpy(bytes, text, sizeof bytes - 1);
  }
  char bytes[kLineBufferSize];
};

TEST(DataColumnTest, TabLineStartsAtOneOthersAtEight) {
  EXPECT_EQ(dataColumn("\t0a00"), 1);
  EXPECT_EQ(dataColumn("        0a00"), 8);
  EXPECT_EQ(dataColumn(" \t0a00"), 8);  // only the first character counts
}

TEST(HexByteTest, Digits) {
  static const struct {
    const char* text;
    int16_t value;
  } cases[] = {
      {"00", 0},
      {"1a", 26},
      {"ff", 255},
      {"7f", 127},
      {"0A", -22},   // upper-case letters are c - 87: A is -22
      {"A0", -352},  // whose low byte 0xA0 is still right
      {"Ff", -257},
      {"\x80"
       "0",
       16 * (-128 - 87)},  // codes above 127 count as negative
      {"g0", 16 * 16},
      // Past the line's end the byte is 0, not the codes of what ends it.
      {"", 0},
      {"\n", 0},
      {"7\n", 0},
      {"7", 0},
  };
  for (const auto& c : cases) {
    Line line(c.text);
    EXPECT_EQ(hexByte(line.bytes), c.value) << c.text;
  }
}

// Every pair of bytes reads by the rule: each byte a signed code, c - 48
// for codes 0 to 57 and c - 87 otherwise; 0 when the line ends in it.
TEST(HexByteTest, EveryPairOfBytes) {
  auto value = [](int byte) {
    int code = static_cast<signed char>(byte);
    return (code >= 0 && code <= '9') ? code - '0' : code - ('a' - 10);
  };
  auto ends = [](int byte) { return byte == 0 || byte == '\n'; };
  char pair[kLineBufferSize] = {};
  for (int first = 0; first < 256; ++first) {
    for (int second = 0; second < 256; ++second) {
      pair[0] = static_cast<char>(first);
      pair[1] = static_cast<char>(second);
      int16_t expected =
          ends(first) || ends(second)
              ? 0
              : static_cast<int16_t>(16 * value(first) + value(second));
      ASSERT_EQ(hexByte(pair), expected) << first << " " << second;
    }
  }
}

TEST(HexWordTest, EvenAndOddStarts) {
  static const struct {
    const char* text;
    uint16_t value;
  } cases[] = {
      {"0a00", 10},   // even start: the second byte follows directly
      {"0a 00", 10},  // odd start: the second byte lies after the blank
      {"3412", 0x1234}, {"34 12", 0x1234},
      {"ffff", 0xFFFF}, {"0A00", 0xFFEA},  // -22 as the low byte
  };
  for (const auto& c : cases) {
    Line line(c.text);
    EXPECT_EQ(hexWord(line.bytes), c.value) << c.text;
  }
}

// A data line cut short: the bytes that are on it keep their values, those
// past its end read as 0, whether the line ends with a line feed or not.
TEST(HexWordTest, BytesPastTheLineEndAreZero) {
  static const struct {
    const char* text;
    uint32_t dword;
  } cases[] = {
      {"07\n", 7},
      {"07", 7},
      {"0d2b b6\n", 0xb62b0du},
      {"0d2b b6", 0xb62b0du},
      {"0d2b\n", 0x2b0du},
      {"\n", 0},
  };
  for (const auto& c : cases) {
    Line line(c.text);
    EXPECT_EQ(hexDword(line.bytes), c.dword) << c.text;
    EXPECT_EQ(hexWord(line.bytes), c.dword & 0xFFFF) << c.text;
  }
  LockName name{};
  Line shortName("0501 ffff 0102 03\n");  // row and type are cut off
  decodeLockName(shortName.bytes, &name);
  EXPECT_EQ(name.fileId, 0x0105);
  EXPECT_EQ(name.page, 0x030201u);
  EXPECT_EQ(name.row, 0);
  EXPECT_EQ(name.lockType, 0);
}

TEST(HexWordTest, Hex24AndHexDwordStepFiveToTheThirdByte) {
  // Dump bytes 0 to 3 of "0100 0203" (even start) and 1 to 4 of
  // "xx01 0203 04" (odd start).
  Line even("0102 0304 0506");
  EXPECT_EQ(hex24(even.bytes), 0x030201u);
  EXPECT_EQ(hexDword(even.bytes), 0x04030201u);
  Line odd("0102 0304 0506");
  EXPECT_EQ(hex24(odd.bytes + 2), 0x040302u);
  EXPECT_EQ(hexDword(odd.bytes + 2), 0x05040302u);
}

TEST(DecodeLockNameTest, FromByteZeroAndFromByteOne) {
  // fileId 0x0105, bytes 2-3 unused, page 0x030201, row 7, type 'R' (0x52).
  Line even("0501 ffff 0102 0307 5200 0000 0000");
  LockName name{};
  decodeLockName(even.bytes, &name);
  EXPECT_EQ(name.fileId, 0x0105);
  EXPECT_EQ(name.page, 0x030201u);
  EXPECT_EQ(name.row, 7);
  EXPECT_EQ(name.lockType, 'R');

  // The same lock one byte later, as record 21 carries it.
  Line odd("0005 01ff ff01 0203 0754 0000 0000");
  LockName shifted{};
  decodeLockName(odd.bytes + 2, &shifted);
  EXPECT_EQ(shifted.fileId, 0x0105);
  EXPECT_EQ(shifted.page, 0x030201u);
  EXPECT_EQ(shifted.row, 7);
  EXPECT_EQ(shifted.lockType, 'T');
}

TEST(DecimalFieldTest, FoldsEveryCharacterUpToAStop) {
  static const struct {
    const char* text;
    int32_t value;
  } cases[] = {
      {"123 ", 123}, {"12;3", 12}, {";5", 0},
      {" 12", 0},    {"-5", -25},   // '-' folds in as 45 - 48 = -3
      {"1a", 59},    {"12\t", 81},  // a tab is not a stop: 120 + 9 - 48
      {"42\n", 42},  {"42", 42},   {"", 0},
  };
  for (const auto& c : cases) {
    Line line(c.text);
    EXPECT_EQ(decimalField(line.bytes), c.value) << c.text;
  }
}

TEST(TraceRecordNumberTest, ValueTwelveAfterTheKeyword) {
  static const struct {
    const char* text;
    int16_t number;
  } cases[] = {
      {"        trace_point: 12   time=5", 12},
      {"        trace_point=12", 12},
      {"        trace_point = 12", 0},  // keyword + 12 is the equals sign
      {"        trace_point:  \t 21", 21},
      {"\ttrace_point: -3", -3},
      {"\ttrace_point: +7x", 7},
      {"\ttrace_point: 65546", 10},  // the low 16 bits
      {"        no keyword here", 0},
      {"        trace_point", 0},  // the line ends before the value
      {"        trace_point:", 0},
      {"  trace_point: 4", 4},  // away from the data column
      {"        xtrace_point: 5", 5},
      {"\t trace_point: 6 trace_point: 7", 6},
      {"        trace_poin: 8 trace_point: 9", 9},
      {"\ttrace_pointtrace_point: 11", 0},  // the first one counts
  };
  for (const auto& c : cases) {
    Line line(c.text);
    EXPECT_EQ(traceRecordNumber(line.bytes), c.number) << c.text;
  }
}

// findKeyword answers as strstr does: the first occurrence, also after
// false starts, overlapping ones and at either end of the line.
TEST(FindKeywordTest, AgreesWithStrstr) {
  const char* const lines[] = {
      "        trace_point: 10   time=1498   len=16",
      "trace_point",
      "trace_poin",
      "ttrace_point trace_point",
      "trace_trace_point",
      "tttime=1 time=2",
      "\tapp 12 tid=3 time=58203417",
      "",
      "t",
  };
  const char* const keywords[] = {"trace_point", "time", "tid", "t", ""};
  for (const char* line : lines) {
    for (const char* keyword : keywords) {
      EXPECT_EQ(findKeyword(line, keyword), std::strstr(line, keyword))
          << "'" << keyword << "' in '" << line << "'";
    }
  }
}

TEST(KeywordFieldTest, ValueAfterOneSeparator) {
  Line line("\tapp 12 tid=3 time=58203417 node=0");
  EXPECT_EQ(keywordField(line.bytes, "time", 5), 58203417);
  EXPECT_EQ(keywordField(line.bytes, "tid", 4), 3);
  EXPECT_EQ(keywordField(line.bytes, "missing", 1), 0);
  Line blank("\ttime= 17");
  EXPECT_EQ(keywordField(blank.bytes, "time", 5), 0);  // a blank: tick 0
  Line end("\ttime");
  EXPECT_EQ(keywordField(end.bytes, "time", 5), 0);
}

}  // namespace

namespace {

constexpr int kMaxLinePieceForTest = 253;

// The fast search must answer exactly as strstr does.
TEST(FindTracePointsTest, AgreesWithStrstr) {
  const char* const lines[] = {
      "0000001  1.15.18.7  sqlrr_appl_request",
      "0000002  1.4.35.5   lkdd_deadlock_rec",
      "1.4.35.5",     // at the very start
      "x1.4.35.",     // cut short
      "11.4.35.5",    // preceded by another 1
      "1.1.15.18.7",  // a false start right before the match
      "1.4.35.51.15.18.7",
      ".4.35.5 and 1.4.35 5",
      "",
      "no dots here at all",
      "\t1.15.18.7\n",
  };
  for (const char* line : lines) {
    unsigned expected =
        (std::strstr(line, "1.4.35.5") ? kHasDeadlockPoint : 0u) |
        (std::strstr(line, "1.15.18.7") ? kHasRequestPoint : 0u);
    Line buffer(line);
    EXPECT_EQ(findTracePoints(buffer.bytes), expected) << line;
  }
}

// Random lines over a small alphabet put the identifiers, and near misses,
// at every offset, across the 16-byte blocks of the search.
TEST(FindTracePointsTest, AgreesWithStrstrOnRandomLines) {
  const char alphabet[] = "1.4351.8.7 ";
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    int length = static_cast<int>(next() >> 16) % (kMaxLinePieceForTest + 1);
    for (int i = 0; i < length; ++i) {
      if ((next() >> 16) % 23 == 0) {
        text += (next() >> 16) % 2 ? "1.4.35.5" : "1.15.18.7";
      } else {
        text += alphabet[(next() >> 16) % (sizeof alphabet - 1)];
      }
    }
    text = text.substr(0, kMaxLinePieceForTest);
    Line buffer(text.c_str());
    unsigned expected =
        (std::strstr(buffer.bytes, "1.4.35.5") ? kHasDeadlockPoint : 0u) |
        (std::strstr(buffer.bytes, "1.15.18.7") ? kHasRequestPoint : 0u);
    ASSERT_EQ(findTracePoints(buffer.bytes), expected) << buffer.bytes;
  }
}

}  // namespace
