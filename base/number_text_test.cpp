/*
 * Holds the number writers against snprintf, which serves as the reference for each value and
 * width. The append functions are compared over the whole width table, the put functions only up
 * to kPutWidthLimit. Hexadecimal is checked both against snprintf and against texts written out by
 * hand.
 */
#include "base/number_text.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The format takes its width through '*', so one format string serves the whole width table.
std::string printed(const char* format, long long value, int width) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, width, value);
  return buffer;
}

std::string printedUnsigned(const char* format, unsigned long long value,
                            int width) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, width, value);
  return buffer;
}

// The widths the report uses, none, and widths the numbers overflow.
const int kWidths[] = {0, 1, 2, 3, 4, 5, 9, 10, 11, 20, 21, 25};

TEST(NumberTextTest, DecimalIsWhatPrintfPrints) {
  const long long kValues[] = {
      0,         1,         -1,         9,          10,
      -9,        -10,       99,         -99,        12345,
      -12345,    99999,     100000,     -100000,    32767,
      -32768,    65535,     2147483647, INT_MIN,    123456789,
      -12345678, LLONG_MAX, LLONG_MIN,  1000000000, -999999999};
  for (long long value : kValues) {
    for (int width : kWidths) {
      // The text starts non-empty to show that the number is added after what is there.
      std::string text = "x";
      appendDecimal(&text, value, width);
      EXPECT_EQ(text, "x" + printed("%*lld", value, width))
          << value << " in " << width;
      if (width > kPutWidthLimit) continue;
      char line[2 * kPutWidthLimit];
      // The number goes in at line + 1, so a changed first byte would betray a write before the
      // start.
      std::memset(line, 'y', sizeof line);
      char* end = putDecimal(line + 1, value, width);
      EXPECT_EQ(std::string(line + 1, end), printed("%*lld", value, width))
          << value << " in " << width;
      EXPECT_EQ(line[0], 'y');
    }
  }
}

TEST(NumberTextTest, UnsignedIsWhatPrintfPrints) {
  const unsigned long long kValues[] = {
      0, 1, 9, 10, 255, 65535, 4294967295, ULLONG_MAX, 1000000};
  for (unsigned long long value : kValues) {
    for (int width : kWidths) {
      std::string text;
      appendUnsigned(&text, value, width);
      EXPECT_EQ(text, printedUnsigned("%*llu", value, width))
          << value << " in " << width;
      if (width > kPutWidthLimit) continue;
      // Exactly the room the header asks for: the blanks are stored kPutWidthLimit bytes at a
      // time, whatever the width.
      char line[kPutWidthLimit];
      char* end = putUnsigned(line, value, width);
      EXPECT_EQ(std::string(line, end), printedUnsigned("%*llu", value, width))
          << value << " in " << width;
    }
    // The largest value has 16 hex digits, so 17 forces a leading zero even there, while 1 leaves
    // longer values uncut.
    for (int digits : {1, 2, 4, 8, 17}) {
      std::string text;
      appendHex(&text, value, digits);
      EXPECT_EQ(text, printedUnsigned("%0*llX", value, digits))
          << value << " in " << digits;
    }
  }
}

TEST(NumberTextTest, HexIsUpperCaseAndZeroPadded) {
  const struct {
    uint64_t value;
    int digits;
    const char* text;
  } kCases[] = {
      {0, 2, "00"},      {0x5, 2, "05"},      {0xAB, 2, "AB"},
      {0xABC, 2, "ABC"},  // wider than asked: never cut
      {0x1F, 4, "001F"}, {0xFFFF, 4, "FFFF"}, {0xdead, 4, "DEAD"},
  };
  for (const auto& c : kCases) {
    std::string text;
    appendHex(&text, c.value, c.digits);
    EXPECT_EQ(text, c.text);
  }
}

}  // namespace
