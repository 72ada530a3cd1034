/*
 * Runs one table of texts through both functions, checking the cut lines and their indented form
 * against the same expected lines.
 */
#include "report/statement_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(StatementTextTest, TextIsCutIntoLines) {
  const std::string letters68(68, 'a');
  const std::string letters67(67, 'b');
  const std::string letters80(80, 'c');
  // Cases sit on both sides of the limit: 66 letters, a blank and one letter make 68 characters
  // and stay whole; one letter more moves the last word to a new line.
  const struct {
    const char* name;
    std::string stored;
    std::vector<std::string> lines;
  } cases[] = {
      {"two blanks break a line, the first stays",
       "SELECT A, B  FROM T",
       {"SELECT A, B ", "FROM T"}},
      {"68 characters, then a blank", letters68 + " z", {letters68, "z"}},
      {"blank as character 68", letters67 + " yz", {letters67, "yz"}},
      {"68 characters with a blank make one line",
       std::string(66, 'a') + " z",
       {std::string(66, 'a') + " z"}},
      {"69 characters break at the blank",
       std::string(66, 'a') + " zz",
       {std::string(66, 'a'), "zz"}},
      {"empty text", "", {}},
      {"all blanks", "     ", {}},
      {"no blank in 68 characters runs on to the next blank",
       letters80 + " d e",
       {letters80, "d e"}},
      {"no blank at all", letters80, {letters80}},
      {"leading blanks and a run of three", "   A   B", {"A ", "B"}},
      {"long words wrap at the last blank",
       std::string(40, 'x') + " " + std::string(40, 'y') + " " + "zz",
       {std::string(40, 'x'), std::string(40, 'y') + " zz"}},
  };
  for (const auto& c : cases) {
    // Names the case in a failure message, since the checks below let the loop go on.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(statementLines(c.stored), c.lines);
    std::string text;
    appendStatementText(&text, c.stored);
    std::string expected;
    for (const std::string& line : c.lines) {
      // The indent is spelled out as 11 blanks because the constant is local to the other source
      // file; changing it there fails here.
      expected += std::string(11, ' ') + line + "\n";
    }
    EXPECT_EQ(text, expected);
  }
}

}  // namespace
