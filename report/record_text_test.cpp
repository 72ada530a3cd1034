#include "report/record_text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

std::vector<std::string_view> viewsOf(const Lines& lines) {
  return {lines.begin(), lines.end()};
}

// Whatever lines go in come back as they were, and bytes() is all of them
// one after another.
TEST(RecordTextTest, GivesBackTheLinesAppended) {
  const std::string nul(1, '\0');
  const std::string longPiece(253, 'x');
  const struct {
    const char* name;
    Lines lines;
  } cases[] = {
      {"none", {}},
      {"lines with line feeds", {"  host var 1: 7\n", "  host var 2: 'A'\n"}},
      {"a bare line feed", {"\n", "a\n", "\n"}},
      {"a long line in pieces", {longPiece, "rest\n", "next\n"}},
      {"pieces in a row", {longPiece, longPiece, "end\n"}},
      {"a last line without line feed", {"a\n", "b"}},
      {"empty lines", {"", "", "a\n", "", "b", ""}},
      {"line feeds inside", {"a\nb\n", "c\n\n", "\nd"}},
      {"NUL bytes", {nul, nul + "\n", "x" + nul + "y\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordText text;
    std::string all;
    for (const std::string& line : c.lines) {
      text.append(line);
      all += line;
    }
    EXPECT_EQ(text.lines(), viewsOf(c.lines));
    EXPECT_EQ(text.bytes(), all);
    EXPECT_EQ(text.empty(), c.lines.empty());
  }
}

TEST(RecordTextTest, EqualWhenTheLinesAre) {
  RecordText split{"ab", "c\n"};
  EXPECT_EQ(split, (RecordText{"ab", "c\n"}));
  EXPECT_NE(split, (RecordText{"abc\n"})) << "same bytes, other lines";
  EXPECT_NE((RecordText{}), (RecordText{""})) << "one empty line";
}

// A copy shares the lines until one of them is appended to; each then has
// its own, and neither sees the other's new line.
TEST(RecordTextTest, CopiesAreIndependent) {
  RecordText original{"a\n"};
  RecordText copy = original;
  EXPECT_EQ(copy.bytes().data(), original.bytes().data()) << "shared";
  copy.append("b\n");
  original.append("c");
  EXPECT_EQ(original, (RecordText{"a\n", "c"}));
  EXPECT_EQ(copy, (RecordText{"a\n", "b\n"}));
  RecordText empty;
  RecordText fromEmpty = empty;
  fromEmpty.append("d\n");
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty.bytes(), "");
  EXPECT_EQ(fromEmpty.bytes(), "d\n");
}

}  // namespace
