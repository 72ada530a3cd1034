/*
 * Builds the summary part of the HTML page as strings from a Summary whose counts are already
 * made. summaryHtml joins the pieces in page order: totals, chart, ranked tables, shapes, trends
 * and comparison. The helpers return finished markup and leave the Summary unchanged, taking rows
 * in the order its lists have. stepText and rowName are the exception: they give plain words,
 * which their callers escape before cell wraps them. A ranked table with an empty list keeps its
 * heads and says none, whereas trends and comparison vanish when the summary holds none.
 */
#include "report/writers/html/html_summary.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "report/analysis/summary_builder.h"
#include "report/analysis/wait_graph.h"
#include "report/local_time.h"
#include "report/vocabulary.h"
#include "report/writers/html/html_text.h"

namespace {

// The measures are viewBox units. They leave a plot 860 wide (900 - 40) and 96 high (140 - 34 -
// 10) with its base line at y 106; the 40 on the left hold the count labels and the 34 below hold
// the times.
constexpr double kChartWidth = 900;
constexpr double kChartHeight = 140;
constexpr double kChartLeft = 40;
constexpr double kChartBottom = 34;
constexpr double kChartTop = 10;
// Divides the plot's width: 860 / 6 gives 143.3, which is both the least distance between two time
// labels and the most room a bar may take.
constexpr size_t kAxisLabels = 6;
constexpr double kLabelWidth = 100;  // of a time label under the bars

std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// share is a fraction, not a percentage: 0.256 gives 26%.
std::string percent(double share) {
  char text[16];
  std::snprintf(text, sizeof text, "%.0f%%", share * 100);
  return text;
}

// Wraps html as it is, so a caller with text from the trace must escape it first.
std::string cell(const std::string& html, bool numeric = false) {
  return numeric ? "<td class=\"num\">" + html + "</td>"
                 : "<td>" + html + "</td>";
}

// The three cells match countHeads in number and order. A change to one must be made to the other,
// and to the colspan of each empty row, which is these three plus the table's own columns.
std::string countCells(const SummaryCounts& c) {
  return cell(std::to_string(c.count), true) +
         cell(std::to_string(c.victimCount), true) +
         cell(percent(c.share), true);
}

// A header cell whose button sorts its table: by number or by text.
std::string sortHead(const std::string& label, bool numeric) {
  return "<th><button type=\"button\" data-sort=\"" +
         std::string(numeric ? "num" : "text") + "\">" + label +
         "</button></th>";
}

// victimLabel varies because the victim relates differently to the rows: it waited for the table,
// ran the statement or was the application itself.
std::string countHeads(const char* victimLabel) {
  return sortHead("Deadlocks", true) + sortHead(victimLabel, true) +
         sortHead("Share", true);
}

std::string tablesHtml(const Summary& s) {
  std::string html =
      "<div class=\"ranked\"><h3>Most-deadlocked tables</h3>"
      "<table class=\"sortable\"><thead><tr>" +
      sortHead("Table", false) + sortHead("File id", true) +
      countHeads("Victim waited") + "</tr></thead><tbody>\n";
  for (const SummaryTable& t : s.tables) {
    // The word for a missing name is markup and must not pass through htmlText, which would show
    // its tags as text; a real name must. The file id beside it still tells unnamed tables apart.
    html +=
        "<tr>" + cell(t.name.empty() ? "<i>unknown</i>" : htmlText(t.name)) +
        cell(std::to_string(t.fileId), true) + countCells(t.counts) + "</tr>\n";
  }
  if (s.tables.empty()) html += "<tr><td colspan=\"5\">none</td></tr>\n";
  // distinctTables is a figure of its own, not the number of rows above.
  return html + "</tbody></table><p class=\"note\">" +
         std::to_string(s.distinctTables) + " tables in all.</p></div>\n";
}

std::string statementsHtml(const Summary& s) {
  std::string html =
      "<div class=\"ranked\"><h3>Most-deadlocked statements</h3>"
      "<table class=\"sortable\"><thead><tr>" +
      sortHead("Plan", false) + sortHead("Section", true) +
      sortHead("Statement", false) + countHeads("Victim ran it") +
      "</tr></thead><tbody>\n";
  for (const SummaryStatement& st : s.statements) {
    html +=
        "<tr>" + cell(htmlText(st.planCreator + "." + st.planName)) +
        cell(std::to_string(st.section), true) +
        cell(st.firstLine.empty()
                 ? ""
                 : "<code class=\"stmt\" title=\"" + htmlText(st.firstLine) +
                       "\">" + htmlText(st.firstLine) + "</code>") +
        countCells(st.counts) + "</tr>\n";
  }
  if (s.statements.empty()) html += "<tr><td colspan=\"6\">none</td></tr>\n";
  return html + "</tbody></table><p class=\"note\">" +
         std::to_string(s.distinctStatements) +
         " statements in all.</p></div>\n";
}

// Serves both the list of all applications and that of victims, whose columns are the same.
// heading goes in unescaped, so it must be fixed text or HTML already.
std::string applicationsHtml(const std::string& heading,
                             const std::vector<SummaryApplication>& apps,
                             int64_t distinct) {
  std::string html = "<div class=\"ranked\"><h3>" + heading +
                     "</h3><table class=\"sortable\"><thead><tr>" +
                     sortHead("PID", true) + countHeads("Victim") +
                     "</tr></thead><tbody>\n";
  for (const SummaryApplication& a : apps) {
    html += "<tr>" + cell(std::to_string(a.pid), true) + countCells(a.counts) +
            "</tr>\n";
  }
  if (apps.empty()) html += "<tr><td colspan=\"4\">none</td></tr>\n";
  return html + "</tbody></table><p class=\"note\">" +
         std::to_string(distinct) + " in all.</p></div>\n";
}

// The check comes first so that lockModeWord is asked only about modes lockModeName knows.
// stepText leaves out kUnknownMode itself, so a question mark in its text means some other mode
// without a name.
std::string modeWord(uint8_t mode) {
  if (mode == kUnknownMode || lockModeName(mode) == nullptr) return "?";
  return lockModeWord(mode);
}

// One wait of a shape in words: "APPL.PLAN 3 waits for a row of
// APPL.ORDERS in X, held in S".
std::string stepText(const ShapeStep& step) {
  // planName alone decides: when it is empty, the creator and section are left out as well.
  std::string who = step.statement.planName.empty()
                        ? std::string("a transaction")
                        : step.statement.planCreator + "." +
                              step.statement.planName + " section " +
                              std::to_string(step.statement.section);
  std::string table =
      step.table.empty() ? "file " + std::to_string(step.fileId) : step.table;
  // Lock types other than kRowLock all read as a wait for the table. Without a table name, fileId
  // 7 gives "a row of file 7" or "table file 7".
  std::string what =
      step.lockType == kRowLock ? "a row of " + table : "table " + table;
  std::string text = who + " waits for " + what;
  // Each mode is left out on its own when unknown, so a wait may show the asked mode, the held
  // mode, both or neither.
  if (step.askedMode != kUnknownMode) text += " in " + modeWord(step.askedMode);
  if (step.heldMode != kUnknownMode)
    text += ", held in " + modeWord(step.heldMode);
  return text;
}

// Shapes are numbered from 1 by their place in s.shapes. trendsHtml counts the same way, so Shape
// 2 is the same shape in both tables; data-shape carries the shape's own key.
std::string shapesHtml(const Summary& s) {
  std::string html =
      "<div class=\"ranked\"><h3>Shapes</h3><table class=\"sortable\" "
      "id=\"shapes\"><thead><tr>" +
      sortHead("Shape", false) + sortHead("Deadlocks", true) +
      sortHead("Its waits", false) + "</tr></thead><tbody>\n";
  int index = 0;
  for (const SummaryShape& shape : s.shapes) {
    std::string name = "Shape " + std::to_string(++index);
    std::string waits;
    // The waits of all cycles run into one list parted by semicolons, with no mark where a cycle
    // ends.
    for (const std::vector<ShapeStep>& cycle : shape.cycles) {
      for (const ShapeStep& step : cycle) {
        waits += (waits.empty() ? "" : "; ") + htmlText(stepText(step));
      }
    }
    html += "<tr data-shape=\"" + htmlText(shape.key) + "\" data-name=\"" +
            name + "\">" + cell(name) +
            cell(std::to_string(shape.count), true) + cell(waits) + "</tr>\n";
  }
  if (s.shapes.empty()) html += "<tr><td colspan=\"3\">none</td></tr>\n";
  return html + "</tbody></table><p class=\"note\">" +
         std::to_string(s.distinctShapes) + " shapes in all.</p></div>\n";
}

std::string totalsHtml(const Summary& s) {
  std::string span = "none";
  // firstSeconds and lastSeconds are read only when some deadlock has a time: 5 deadlocks with 2
  // untimed show a span, 2 with 2 untimed keep "none".
  if (s.deadlocks > s.untimed) {
    span = htmlText(pageTime(s.firstSeconds, 0)) + " to " +
           htmlText(pageTime(s.lastSeconds, 0));
  }
  std::string html = "<dl class=\"totals\">";
  // Appends to html directly, so the order of the calls is the order on the page. value goes in as
  // markup, which is why span was escaped above.
  auto item = [&](const std::string& term, const std::string& value) {
    html += "<div><dt>" + term + "</dt><dd>" + value + "</dd></div>";
  };
  item("Deadlocks", std::to_string(s.deadlocks));
  if (s.filtered) item("Found in the trace", std::to_string(s.deadlocksFound));
  item("Victims", std::to_string(s.victims));
  item("Transactions", std::to_string(s.transactions));
  if (s.refused > 0) item("Refused for their size", std::to_string(s.refused));
  item("Time span", span);
  if (s.untimed > 0) item("Without a time record", std::to_string(s.untimed));
  return html + "</dl>\n";
}

}  // namespace

std::string bucketChartSvg(const Summary& s) {
  // front and back below need at least one bucket.
  if (s.buckets.empty())
    return "<p class=\"note\">No deadlock times to chart.</p>\n";
  // Starting from 1 keeps the division for the bar heights defined even if the counts are all 0.
  int64_t highest = 1;
  for (const SummaryBucket& b : s.buckets) highest = std::max(highest, b.count);
  double plotWidth = kChartWidth - kChartLeft;
  double plotHeight = kChartHeight - kChartBottom - kChartTop;
  // The bars stand where their times lie: the summary holds only the bars
  // with deadlocks, and a quiet stretch between two of them stays a gap.
  int64_t first = s.buckets.front().start;
  // Runs from the first bar's start to the last bar's end, so the buckets must be in rising order
  // of start. Two bars of 3600 seconds that start 7200 apart give 10800. The floor of 1 keeps the
  // divisions by span defined.
  double span = static_cast<double>(
      std::max<int64_t>(1, s.buckets.back().start + s.bucketSeconds - first));
  // A bar's room is at most a sixth of the plot, so that a short span's
  // one or two bars do not fill it.
  double slot =
      std::min(plotWidth / static_cast<double>(kAxisLabels),
               plotWidth * static_cast<double>(s.bucketSeconds) / span);
  // Four fifths of the room is bar, the rest a gap. A single bucket would have all 860 as its
  // room, is held to 143.3 and drawn 114.7 wide. Over a very long span the floor of 1.0 keeps bars
  // visible, though close neighbours may then overlap.
  double bar = std::max(1.0, slot * 0.8);
  std::string svg =
      "<svg class=\"chart\" viewBox=\"0 0 " + number(kChartWidth) + " " +
      number(kChartHeight) +
      "\" role=\"group\" aria-label=\"Deadlocks over time: choose a "
      "bar to keep its period\">\n";
  // The scale has two labels, the highest count at the top and 0 at the base line, both ending 6
  // units left of the plot.
  svg += "<text x=\"" + number(kChartLeft - 6) + "\" y=\"" +
         number(kChartTop + 10) + "\" text-anchor=\"end\">" +
         std::to_string(highest) + "</text><text x=\"" +
         number(kChartLeft - 6) + "\" y=\"" + number(kChartTop + plotHeight) +
         "\" text-anchor=\"end\">0</text>\n";
  svg += "<line class=\"axis\" x1=\"" + number(kChartLeft) + "\" y1=\"" +
         number(kChartTop + plotHeight) + "\" x2=\"" + number(kChartWidth) +
         "\" y2=\"" + number(kChartTop + plotHeight) + "\"/>\n";
  double labelGap = plotWidth / static_cast<double>(kAxisLabels);
  double nextLabel = kChartLeft;  // where the next time label may start
  for (const SummaryBucket& b : s.buckets) {
    // SVG's y grows downwards, so a bar's top is the base line less its height. With a highest
    // count of 4, a count of 1 is 24 high and starts at y 82.
    double height = plotHeight * static_cast<double>(b.count) /
                    static_cast<double>(highest);
    double x =
        kChartLeft + plotWidth * static_cast<double>(b.start - first) / span;
    std::string when = htmlText(pageTime(b.start, 0));
    std::string label = when + ": " + std::to_string(b.count);
    // data-from and data-to bound the bar's period in seconds. The end comes from nextBucketStart
    // and the bucket's name, while the drawn width rests on bucketSeconds. tabindex lets the
    // keyboard reach the bar.
    svg += "<rect x=\"" + number(x) + "\" y=\"" +
           number(kChartTop + plotHeight - height) + "\" width=\"" +
           number(bar) + "\" height=\"" + number(height) + "\" data-from=\"" +
           std::to_string(b.start) + "\" data-to=\"" +
           std::to_string(nextBucketStart(b.start, s.bucket)) +
           "\" data-label=\"" + when +
           "\" tabindex=\"0\" role=\"button\" "
           "aria-pressed=\"false\" aria-label=\"" +
           label + "\"><title>" + label + "</title></rect>\n";
    // A label must clear the one before it and fit its 100 units before the right edge. After a
    // label at x 40 the next may start at 183.3; a bar at x 820 gets none, since 920 is past 900.
    // Bars without a label still tell their time in their title.
    if (x >= nextLabel && x + kLabelWidth <= kChartWidth) {
      nextLabel = x + std::max(labelGap, kLabelWidth);
      // The first 16 characters are the date, hours and minutes. None of them has an escaped form,
      // so the cut cannot split an entity.
      svg += "<text x=\"" + number(x) + "\" y=\"" + number(kChartHeight - 12) +
             "\">" + when.substr(0, 16) + "</text>\n";
    }
  }
  return svg + "</svg>\n<p class=\"note\">Deadlocks per " + htmlText(s.bucket) +
         ", from the first deadlock to the last.</p>\n";
}

// A row of the comparison or the trends by what it is.
std::string rowName(const std::string& list, uint16_t fileId,
                    const std::string& table, const std::string& planCreator,
                    const std::string& planName, int16_t section, int16_t pid) {
  // A list other than "table" and "statement" is taken as applications. Each branch reads just its
  // own parameters, so callers pass 0 or empty text for the others.
  if (list == "table") {
    return (table.empty() ? "" : table + " ") + "(file " +
           std::to_string(fileId) + ")";
  }
  if (list == "statement") {
    return planCreator + "." + planName + " section " + std::to_string(section);
  }
  return "application " + std::to_string(pid);
}

std::string changesHtml(const std::string& heading,
                        const std::vector<SummaryChange>& rows) {
  std::string html = "<div class=\"ranked\"><h3>" + heading +
                     "</h3><table class=\"sortable\"><thead><tr>" +
                     sortHead("What", false) + sortHead("Baseline", true) +
                     sortHead("Period", true) + sortHead("Change", true) +
                     "</tr></thead><tbody>\n";
  for (const SummaryChange& c : rows) {
    std::string what;
    // A shape is told by its id and waits instead of a row name. Both branches leave plain text in
    // what, which is escaped once, as a whole, when its cell is written.
    if (c.list == "shape") {
      std::string waits;
      for (const auto& cycle : c.cycles) {
        for (const ShapeStep& step : cycle) {
          waits += (waits.empty() ? "" : "; ") + stepText(step);
        }
      }
      what = "shape " + c.shape + ": " + waits;
    } else {
      what = rowName(c.list, c.fileId, c.table, c.planCreator, c.planName,
                     c.section, c.pid);
    }
    char change[32];
    // The plus flag signs increases too: 5 then 8 gives +3, 8 then 5 gives -3, equal counts +0.
    // The cast makes the argument match the format, and 32 characters hold any 64-bit value.
    std::snprintf(change, sizeof change, "%+lld",
                  static_cast<long long>(c.period - c.baseline));
    html +=
        "<tr>" + cell(htmlText(what)) + cell(std::to_string(c.baseline), true) +
        cell(std::to_string(c.period), true) + cell(change, true) + "</tr>\n";
  }
  if (rows.empty()) html += "<tr><td colspan=\"4\">none</td></tr>\n";
  return html + "</tbody></table></div>\n";
}

std::string comparisonHtml(const Summary& s) {
  // The comparison's fields are read only when one was made. The period's count below is the
  // summary's own number of deadlocks.
  if (!s.compared) return "";
  const SummaryComparison& c = s.comparison;
  return "<h3 id=\"comparison\">Against " + htmlText(c.baseline) +
         "</h3>\n<p class=\"note\">" + std::to_string(c.baselineDeadlocks) +
         " deadlocks in the baseline, " + std::to_string(s.deadlocks) +
         " in the period.</p>\n<div class=\"lists\">" +
         changesHtml("New", c.added) + changesHtml("Gone", c.gone) +
         changesHtml("Grown", c.grown) + changesHtml("Shrunk", c.shrunk) +
         "</div>\n";
}

std::string trendRowHtml(const Summary& s, const std::string& name,
                         const SummaryTrend& trend) {
  // The counts share one cell in the order of trend.counts, parted by spaces: 0, 2 and 5 become "0
  // 2 5".
  std::string counts;
  for (int64_t count : trend.counts) {
    counts += (counts.empty() ? "" : " ") + std::to_string(count);
  }
  // A new row says so in place of the tally; for the others seenIn is set against the number of
  // trend periods.
  std::string seen = trend.isNew ? std::string("new")
                                 : "seen on " + std::to_string(trend.seenIn) +
                                       " of the last " +
                                       std::to_string(s.trendStarts.size()) +
                                       " " + s.trendBucket + "s";
  return "<tr>" + cell(htmlText(name)) + cell(seen) + cell(counts) + "</tr>\n";
}

std::string trendsHtml(const Summary& s) {
  // Also guards the call of front below, which needs a first period.
  if (s.trendStarts.empty()) return "";
  std::string html = "<h3 id=\"trends\">Trends by " + htmlText(s.trendBucket) +
                     "</h3>\n<table><thead><tr><th>Row</th><th>Seen</th><th>"
                     "Per " +
                     htmlText(s.trendBucket) + " from " +
                     htmlText(localTimeText(s.trendStarts.front(), false)) +
                     "</th></tr></thead><tbody>\n";
  // Row i goes with trend i by position alone, so reordering one list without the other would give
  // rows the wrong trends. The double bound stops at the shorter list: rows without a trend are
  // left out. The three loops below keep the same rule.
  for (size_t i = 0; i < s.tables.size() && i < s.tableTrends.size(); ++i) {
    html += trendRowHtml(
        s, rowName("table", s.tables[i].fileId, s.tables[i].name, "", "", 0, 0),
        s.tableTrends[i]);
  }
  for (size_t i = 0; i < s.statements.size() && i < s.statementTrends.size();
       ++i) {
    const SummaryStatement& st = s.statements[i];
    html += trendRowHtml(
        s,
        rowName("statement", 0, "", st.planCreator, st.planName, st.section, 0),
        s.statementTrends[i]);
  }
  for (size_t i = 0;
       i < s.applications.size() && i < s.applicationTrends.size(); ++i) {
    html += trendRowHtml(
        s, rowName("application", 0, "", "", "", 0, s.applications[i].pid),
        s.applicationTrends[i]);
  }
  for (size_t i = 0; i < s.shapes.size() && i < s.shapeTrends.size(); ++i) {
    html += trendRowHtml(s, "Shape " + std::to_string(i + 1), s.shapeTrends[i]);
  }
  return html + "</tbody></table>\n";
}

// The heading's id must stay equal to the section's aria-labelledby. The table and application
// lists share one block, while statements and shapes stand outside it. trendsHtml and
// comparisonHtml may add nothing.
std::string summaryHtml(const Summary& s) {
  return "<section id=\"summary\" aria-labelledby=\"summary-title\"><h2 "
         "id=\"summary-title\">Summary</h2>\n" +
         totalsHtml(s) + "<h3>Deadlocks over time</h3>\n" + bucketChartSvg(s) +
         "<div class=\"lists\">" + tablesHtml(s) +
         applicationsHtml("Applications", s.applications,
                          s.distinctApplications) +
         applicationsHtml("Applications chosen as victim", s.victimApplications,
                          s.distinctVictimApplications) +
         "</div>" + statementsHtml(s) + shapesHtml(s) + trendsHtml(s) +
         comparisonHtml(s) + "</section>\n";
}
