/*
 * Compares two runs part by part and shows a mismatch as a short excerpt. expectSameRun passes
 * each text to sameBytes, directly or through sameOutput, and firstDifference searches for the
 * place only when the texts are unequal.
 */
#include "tests/support/same_run.h"

#include <algorithm>

namespace {

// The line of text that starts at lineStart, at most 300 characters of it.
std::string lineFrom(const std::string& text, size_t lineStart) {
  // Without a further newline find gives npos, which min turns into the end of text.
  size_t end = std::min(text.find('\n', lineStart), text.size());
  return text.substr(lineStart, std::min<size_t>(end - lineStart, 300));
}

// Where two texts first differ: the line (from 1) and both lines.
std::string firstDifference(const std::string& a, const std::string& b) {
  size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  // The search starts one before the difference, so a newline at the difference itself ends the
  // line rather than starting it. For "ab\ncd" and "ab\ncx" at is 4, the newline is found at 2 and
  // lineStart is 3. Both texts are equal up to at, so one offset serves both.
  size_t lineStart = a.rfind('\n', at == 0 ? 0 : at - 1);
  lineStart = at == 0 || lineStart == std::string::npos ? 0 : lineStart + 1;
  return "sizes " + std::to_string(a.size()) + " and " +
         std::to_string(b.size()) + ", first difference in line " +
         std::to_string(std::count(a.begin(), a.begin() + at, '\n') + 1) +
         ":\n  --jobs=1: " + testing::PrintToString(lineFrom(a, lineStart)) +
         "\n  compared: " + testing::PrintToString(lineFrom(b, lineStart));
}

testing::AssertionResult sameOutput(const RunOutput& single,
                                    const RunOutput& several) {
  if (single.written != several.written) {
    return testing::AssertionFailure()
           << single.name << " written with --jobs=1: " << single.written
           << ", in the compared run: " << several.written;
  }
  return sameBytes(single.name, single.contents, several.contents);
}

}  // namespace

testing::AssertionResult sameBytes(const std::string& what,
                                   const std::string& single,
                                   const std::string& several) {
  if (single == several) return testing::AssertionSuccess();
  return testing::AssertionFailure()
         << what << " differs: " << firstDifference(single, several);
}

void expectSameRun(const GoldenRun& single, const GoldenRun& several,
                   const std::string& how) {
  SCOPED_TRACE(how);
  EXPECT_EQ(single.program.exitCode, several.program.exitCode);
  EXPECT_TRUE(sameBytes("the console", single.program.console,
                        several.program.console));
  EXPECT_TRUE(sameBytes("standard error", single.program.errors,
                        several.program.errors));
  EXPECT_TRUE(sameOutput(single.report, several.report));
  // ASSERT leaves the function on unequal counts, so the loop cannot index past the shorter list.
  ASSERT_EQ(single.outputs.size(), several.outputs.size());
  for (size_t i = 0; i < single.outputs.size(); ++i) {
    EXPECT_TRUE(sameOutput(single.outputs[i], several.outputs[i]));
  }
}
