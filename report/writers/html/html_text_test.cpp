/*
 * Compares the output of htmlText and pageTime with exact expected strings, one input at a time,
 * with no state shared between the two tests.
 */
#include "report/writers/html/html_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "tests/support/scoped_env.h"

namespace {

TEST(HtmlTextTest, EscapesMarkupAndShowsControlBytes) {
  const struct {
    // A std::string rather than a C string, so that the NUL case keeps its one byte.
    std::string bytes;
    std::string html;
  } cases[] = {
      {"plain", "plain"},
      {"a<b>&\"c'", "a&lt;b&gt;&amp;&quot;c&#39;"},
      {"</script><!--", "&lt;/script&gt;&lt;!--"},
      {std::string("\0", 1), "\xE2\x90\x80"},  // NUL as U+2400
      {"\x1B[0m", "\xE2\x90\x9B[0m"},          // ESC as U+241B
      {"\x7F", "\xE2\x90\xA1"},
      {"\x80\x9F", "\xEF\xBF\xBD\xEF\xBF\xBD"},      // C1 controls
      {"\xA0\xE9\xFF", "\xC2\xA0\xC3\xA9\xC3\xBF"},  // Latin-1 letters
      {"tab\tand\nline", "tab\tand\nline"},
  };
  for (const auto& c : cases) EXPECT_EQ(htmlText(c.bytes), c.html) << c.bytes;
}

TEST(HtmlTextTest, PageTimes) {
  // pageTime gives local time, so the expected hours and "+00:00" hold only in a fixed zone.
  ScopedTimeZone zone("UTC0");
  EXPECT_EQ(pageTime(699804429, 0), "1992-03-05 14:07:09 +00:00");
  EXPECT_EQ(pageTime(699804429, 250), "1992-03-05 14:07:09.250 +00:00");
  // Some 292 billion years on, a year too large for the int tm_year.
  EXPECT_EQ(pageTime(INT64_MAX, 0), "unknown time");
  EXPECT_EQ(pageTime(INT64_MIN, 999), "unknown time");
}

}  // namespace
