#include "base/text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ShownTextTest, ControlAndEightBitBytesShowAsDots) {
  static const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"SYSKEL.SYSBOOT", "SYSKEL.SYSBOOT"},
      {"", ""},
      {" ~", " ~"},  // 0x20 to 0x7E stay
      {"A\x7f"
       "B",
       "A.B"},          // DEL is a control byte
      {"A\nB", "A.B"},  // a line feed never ends a report line
      {"\r\t\x1b[2J", "...[2J"},
      {std::string("N\0L", 3), "N.L"},
      {"\xc3\xa9\xff\x80", "...."},  // 8-bit bytes, a lone UTF-8 lead
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shownText(c.text), c.shown) << c.text;
  }
  EXPECT_EQ(shownByte('R'), 'R');
  EXPECT_EQ(shownByte(0), '.');
  EXPECT_EQ(shownByte(0x1f), '.');
  EXPECT_EQ(shownByte(0x7f), '.');
  EXPECT_EQ(shownByte(0xc8), '.');
}

TEST(TrimmedBlanksTest, DropsBlanksAndTabsAtBothEndsOnly) {
  static const struct {
    std::string text;
    std::string trimmed;
  } cases[] = {
      {"APPL.ORDERS", "APPL.ORDERS"},
      {" \t 12 , APPL \t", "12 , APPL"},  // blanks inside stay
      {" \t ", ""},
      {"", ""},
      {"x\r", "x\r"},  // a carriage return is not a blank
      {"\nx\n", "\nx\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trimmedBlanks(c.text), c.trimmed) << c.text;
  }
}

}  // namespace
