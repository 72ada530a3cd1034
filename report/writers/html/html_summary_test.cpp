#include "report/writers/html/html_summary.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/scoped_env.h"

namespace {

// The summary keeps only the bars with deadlocks: the chart places each at
// its time, so that four quiet hours between two bars stay a gap.
TEST(BucketChartTest, BarsStandAtTheirTimesWithQuietStretchesAsGaps) {
  ScopedTimeZone zone("UTC0");
  Summary s;
  s.deadlocks = 3;
  s.bucket = "1h";
  s.bucketSeconds = 3600;
  s.buckets = {{1797843600, 1}, {1797843600 + 5 * 3600, 2}};
  std::string svg = bucketChartSvg(s);
  // The plot is 860 wide from x 40; six hours from the first bar's start to
  // the last bar's end.
  EXPECT_NE(svg.find("<rect x=\"40.0\""), std::string::npos) << svg;
  EXPECT_NE(svg.find("<rect x=\"756.7\""), std::string::npos) << svg;
  EXPECT_NE(svg.find("width=\"114.7\""), std::string::npos) << svg;
}

// Deadlocks without a time record are counted apart; with no other the
// span is "none", never 1970's.
TEST(SummaryHtmlTest, DeadlocksWithoutATimeRecordHaveNoSpan) {
  ScopedTimeZone zone("EST5EDT");
  Summary s;
  s.deadlocks = 2;
  s.untimed = 2;
  std::string html = summaryHtml(s);
  EXPECT_NE(html.find("<dt>Without a time record</dt><dd>2</dd>"),
            std::string::npos)
      << html;
  EXPECT_NE(html.find("<dt>Time span</dt><dd>none</dd>"), std::string::npos);
  EXPECT_EQ(html.find("1969"), std::string::npos);
  s.untimed = 0;  // the same figures with times do have a span
  EXPECT_EQ(summaryHtml(s).find("Without a time record"), std::string::npos);
  EXPECT_EQ(summaryHtml(s).find("<dd>none</dd>"), std::string::npos);
}

}  // namespace
