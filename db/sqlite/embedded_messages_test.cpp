/*
 * Runs formatMessage over one message file held in memory and compares both the text stored and
 * the length returned. A table of cases covers token filling, wrapping and the lookup of the code.
 * Two further tests cover a buffer too small for the message, token lengths that disagree with the
 * token area, and the failure results. The SQLCAs come from caWith, which can set a token length
 * that does not match the tokens.
 */
#include "db/sqlite/embedded_messages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

constexpr char kFile[] =
    "ORVMSG01\n"
    "# a comment\n"
    "-1 SQL0001N  One &1, two &2, three &3.\n"
    "-2 SQL0002N  A message that goes on\n"
    "  on its continuation line &1 && more.\n"
    "\n"
    "-3 SQL0003N  Tokens &9&1.\n"
    "-4 SQL0004N  Blank continuations add nothing.\n"
    "   \n"
    "\t \t\r\n"
    "\t\n"
    "-30 SQL0030N  Not -3.\n"
    "100 SQL0100W  Positive.\n";

// A length of zero or more overrides the tokens' own size, so that a test can make sqlerrml
// disagree with the bytes in sqlerrmc.
SQLCA caWith(int32_t code, const std::string& tokens, int16_t length = -1) {
  SQLCA ca{};
  ca.sqlcode = code;
  std::memcpy(
      ca.sqlerrmc, tokens.data(),
      tokens.size() < sizeof ca.sqlerrmc ? tokens.size() : sizeof ca.sqlerrmc);
  ca.sqlerrml = length >= 0 ? length : static_cast<int16_t>(tokens.size());
  return ca;
}

TEST(FormatMessage, FillsTokensAndWraps) {
  static const struct {
    const char* why;
    int32_t code;
    // Tokens are written as split literals because a hex escape takes in the hex digits after it:
    // "\xffB" would be read as one escape.
    std::string tokens;
    // A line may fill the width exactly: at 16, "SQL0001N  One A," is 16 characters and stays
    // whole.
    int16_t width;
    const char* text;
  } cases[] = {
      {"tokens split at 0xFF", -1,
       "A\xff"
       "B\xff"
       "C",
       75, "SQL0001N  One A, two B, three C."},
      {"missing tokens are empty", -1, "A", 75,
       "SQL0001N  One A, two , three ."},
      {"continuation and &&", -2, "X", 75,
       "SQL0002N  A message that goes on on its continuation line X & more."},
      {"wrapped at blanks, inner blanks kept", -1,
       "A\xff"
       "B\xff"
       "C",
       16, "SQL0001N  One A,\ntwo B, three C."},
      {"a word longer than the line is cut", -1, "ABCDEFGHIJKLMNOPQRSTUVWXYZ",
       10, "SQL0001N\nOne\nABCDEFGHIJ\nKLMNOPQRST\nUVWXYZ,\ntwo ,\nthree ."},
      {"token 9 absent, the code matched whole", -3, "T", 75,
       "SQL0003N  Tokens T."},
      {"control bytes become blanks", -1, "A\nB", 75,
       "SQL0001N  One A B, two , three ."},
      {"positive code", 100, "", 75, "SQL0100W  Positive."},
      {"continuations of only blanks and tabs", -4, "", 75,
       "SQL0004N  Blank continuations add nothing."},
  };
  for (const auto& c : cases) {
    SQLCA ca = caWith(c.code, c.tokens);
    char buffer[256];
    int16_t length = formatMessage(kFile, ca, buffer, 255, c.width);
    EXPECT_STREQ(buffer, c.text) << c.why;
    EXPECT_EQ(length, static_cast<int16_t>(std::strlen(c.text))) << c.why;
  }
}

TEST(FormatMessage, NeverWritesPastTheBuffer) {
  SQLCA ca = caWith(-2, std::string(70, 'x'));
  char buffer[24];
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(formatMessage(kFile, ca, buffer, 20, 75), 19);
  EXPECT_EQ(std::string(buffer), "SQL0002N  A message");
  // Index 20 is the first byte past the size passed in, so it must keep its fill.
  EXPECT_EQ(buffer[20], '#');

  // A token length beyond the token area reads only the area.
  ca = caWith(-2, std::string(70, 'y'), 300);
  char large[256];
  ASSERT_GT(formatMessage(kFile, ca, large, 255, 200), 0);
  // The " &" after the run comes from the message text and shows that the token ended at 70 bytes;
  // width 200 keeps it all on one line.
  EXPECT_NE(std::string(large).find(std::string(70, 'y') + " &"),
            std::string::npos);
  ca.sqlerrml = -5;
  ASSERT_GT(formatMessage(kFile, ca, large, 255, 200), 0);
}

TEST(FormatMessage, Failures) {
  SQLCA ca = caWith(-5, "");
  char buffer[64] = "old";
  EXPECT_EQ(formatMessage(kFile, ca, buffer, 64, 75), kMessageMissing);
  EXPECT_STREQ(buffer, "");
  // The file has a message for -1, so the failures below come from the file or the arguments.
  ca.sqlcode = -1;
  EXPECT_EQ(formatMessage("ORVMSG02\n-1 text\n", ca, buffer, 64, 75),
            kMessageFileMissing);
  EXPECT_EQ(formatMessage("", ca, buffer, 64, 75), kMessageFileMissing);
  EXPECT_EQ(formatMessage(kFile, ca, buffer, 0, 75), kMessageBadArguments);
  EXPECT_EQ(formatMessage(kFile, ca, buffer, 64, 0), kMessageBadArguments);
  EXPECT_EQ(formatMessage(kFile, ca, nullptr, 64, 75), kMessageBadArguments);
}

}  // namespace
