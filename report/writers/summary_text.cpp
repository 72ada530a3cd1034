/*
 * Prints a finished Summary as plain text on a stdio stream, top to bottom, without changing or
 * sorting it. SummaryText::finish hands over to writeSummaryText, which calls one helper per
 * section: totals first, then the ranked lists, shapes and chart, then trends and a comparison
 * when the summary carries them. Lists appear in the order their vectors hold, so ranking and
 * cutting must be done beforehand. The small text helpers are shared between sections, so a table
 * or statement reads the same in a ranked list, a trend row and a change row. Write errors are
 * looked at once, at the end, through the stream's own error flag.
 */
#include "report/writers/summary_text.h"

#include <algorithm>
#include <string>

#include "base/text.h"
#include "report/analysis/summary_builder.h"
#include "report/analysis/wait_graph.h"
#include "report/incomplete_text.h"
#include "report/local_time.h"
#include "report/vocabulary.h"

namespace {

// Runs of more empty bars than this are shown as one line.
constexpr int64_t kEmptyBarsShown = 3;
constexpr int kRuleWidth = 49;
constexpr size_t kStatementShown = 56;

// Pads the title with dashes up to kRuleWidth. "Shapes" makes 15 characters with its lead and
// trailing space, so 34 dashes follow. A longer title is printed whole with no padding; the size
// test also keeps the unsigned subtraction from wrapping round.
void heading(FILE* out, const std::string& title) {
  std::string line = "------- " + title + " ";
  if (static_cast<int>(line.size()) < kRuleWidth) {
    line.append(static_cast<size_t>(kRuleWidth) - line.size(), '-');
  }
  std::fprintf(out, "%s\n", line.c_str());
}

// "(top 10 of 12)" when the list is cut, else "".
std::string cutNote(size_t shown, int64_t distinct) {
  // The note brings its own leading space, so callers can append it directly to a title whether or
  // not it is empty.
  if (static_cast<int64_t>(shown) >= distinct) return "";
  return " (top " + std::to_string(shown) + " of " + std::to_string(distinct) +
         ")";
}

// Writes the three leading columns of a ranked row and no newline; the caller finishes the line
// with the row's name. The share is a fraction, so 0.25 prints as 25.0%. The columns take 23
// characters while the numbers fit their widths, which the header lines and the indent in
// writeStatements rely on.
void countsColumns(FILE* out, const SummaryCounts& c) {
  std::fprintf(out, "%7lld %6lld %5.1f%%  ", static_cast<long long>(c.count),
               static_cast<long long>(c.victimCount), c.share * 100.0);
}

// The id is printed as a signed 16-bit number, so 65535 reads "file -1". It stays beside the name
// when there is one, and stands alone when the name is empty.
std::string tableText(uint16_t fileId, const std::string& name) {
  std::string id = "file " + std::to_string(static_cast<int16_t>(fileId));
  return name.empty() ? id : shownText(name) + " (" + id + ")";
}

// Falls back in steps: "?" for the unknown mode, the bare number for a mode that lockModeName has
// no entry for, and "-" for one whose word is empty. The null test comes before lockModeWord, so
// that is asked only about modes with an entry.
std::string modeText(uint8_t mode) {
  if (mode == kUnknownMode) return "?";
  if (lockModeName(mode) == nullptr) return std::to_string(mode);
  std::string name = lockModeWord(mode);
  return name.empty() ? "-" : name;
}

// Types other than row and table locks still get a readable text, made from the byte itself, so a
// step never lacks its lock type.
std::string lockTypeText(uint8_t type) {
  if (type == kRowLock) return "row";
  if (type == kTableLock) return "table";
  std::string text = "lock type ";
  return text + shownByte(type);
}

std::string statementText(const std::string& creator, const std::string& plan,
                          int16_t section) {
  return shownText(creator) + "." + shownText(plan) + " section " +
         std::to_string(section);
}

// A statement's first line as the list shows it: cut after
// kStatementShown characters.
std::string shortened(const std::string& line) {
  // Length is measured on the raw bytes, before shownText, so the cut cannot fall inside whatever
  // text shownText writes for one byte. A line of 56 bytes is shown whole; one of 57 loses its
  // last byte and gains "...".
  if (line.size() <= kStatementShown) return shownText(line);
  return shownText(line.substr(0, kStatementShown)) + "...";
}

void writeTotals(FILE* out, const Summary& s) {
  auto total = [out](const char* label, int64_t value) {
    std::fprintf(out, "%-26s%lld\n", label, static_cast<long long>(value));
  };
  // A summary across several traces names them first, in the order read.
  for (const std::string& trace : s.traceNames) {
    std::fprintf(out, "%-26s%s\n", "Input file:", shownText(trace).c_str());
  }
  if (s.filtered) {
    // These two lines appear only when filters were in use. Refused deadlocks passed the filters
    // too, so they count as kept: 5 reported and 1 refused give 6 kept.
    total("Deadlocks found:", s.deadlocksFound);
    total("Kept by the filters:", s.deadlocks + s.refused);
  }
  total("Deadlocks reported:", s.deadlocks);
  total("Refused for their size:", s.refused);
  total("Transactions involved:", s.transactions);
  total("Victims:", s.victims);
  if (s.untimed > 0) total("Without a time record:", s.untimed);
  // The time span needs at least one reported deadlock with a time. If 3 were reported and all 3
  // are untimed, firstSeconds and lastSeconds are not printed.
  if (s.deadlocks > s.untimed) {
    std::fprintf(out, "%-26s%s\n", "First deadlock:",
                 localTimeText(s.firstSeconds, true).c_str());
    std::fprintf(out, "%-26s%s\n",
                 "Last deadlock:", localTimeText(s.lastSeconds, true).c_str());
  }
  std::fprintf(out, "\n");
}

void writeTables(FILE* out, const Summary& s) {
  heading(out,
          "Tables waited for" + cutNote(s.tables.size(), s.distinctTables));
  std::fprintf(out, "  Count Victim  Share  Table\n");
  for (const SummaryTable& t : s.tables) {
    countsColumns(out, t.counts);
    std::fprintf(out, "%s\n", tableText(t.fileId, t.name).c_str());
  }
  std::fprintf(out, "\n");
}

void writeStatements(FILE* out, const Summary& s) {
  heading(out,
          "Statements" + cutNote(s.statements.size(), s.distinctStatements));
  std::fprintf(out, "  Count Victim  Share  Statement\n");
  for (const SummaryStatement& st : s.statements) {
    countsColumns(out, st.counts);
    std::fprintf(
        out, "%s\n",
        statementText(st.planCreator, st.planName, st.section).c_str());
    if (!st.firstLine.empty()) {
      // Prints 23 blanks, the width of the count columns, so the statement's first line sits under
      // its plan name.
      std::fprintf(out, "%23s%s\n", "", shortened(st.firstLine).c_str());
    }
  }
  std::fprintf(out, "\n");
}

// Serves both the list of all applications and the list of victims. The caller passes the distinct
// count that belongs to its rows, since cutNote compares the two.
void writeApplications(FILE* out, const std::string& title,
                       const std::vector<SummaryApplication>& rows,
                       int64_t distinct) {
  heading(out, title + cutNote(rows.size(), distinct));
  std::fprintf(out, "  Count Victim  Share  PID\n");
  for (const SummaryApplication& a : rows) {
    countsColumns(out, a.counts);
    std::fprintf(out, "%d\n", a.pid);
  }
  std::fprintf(out, "\n");
}

void writeStep(FILE* out, const ShapeStep& step) {
  std::fprintf(out, "      asks %s for a %s lock on %s, held %s",
               modeText(step.askedMode).c_str(),
               lockTypeText(step.lockType).c_str(),
               tableText(step.fileId, step.table).c_str(),
               modeText(step.heldMode).c_str());
  // An empty plan name means there is no statement to show, so the step ends after the held mode.
  // The newline is written separately for that reason.
  if (!step.statement.planName.empty()) {
    std::fprintf(out, ", running %s",
                 statementText(step.statement.planCreator,
                               step.statement.planName, step.statement.section)
                     .c_str());
  }
  std::fprintf(out, "\n");
}

// " of NAME": the trace an offset is in, in a summary of several traces.
std::string ofTrace(const std::string& trace) {
  return trace.empty() ? "" : " of " + shownText(trace);
}

void writeShapes(FILE* out, const Summary& s) {
  heading(out, "Shapes" + cutNote(s.shapes.size(), s.distinctShapes));
  int number = 0;
  for (const SummaryShape& shape : s.shapes) {
    // Numbers start at 1 and follow the order of s.shapes. writeTrends builds the same "#" numbers
    // from the index, so both must keep walking the vector in the same order.
    std::fprintf(
        out, "  #%d  %lld deadlock%s, first at offset %lld%s, last at %lld%s\n",
        ++number, static_cast<long long>(shape.count),
        shape.count == 1 ? "" : "s", static_cast<long long>(shape.firstOffset),
        ofTrace(shape.firstTrace).c_str(),
        static_cast<long long>(shape.lastOffset),
        ofTrace(shape.lastTrace).c_str());
    for (const auto& cycle : shape.cycles) {
      std::fprintf(out, "    a cycle of %zu:\n", cycle.size());
      for (const ShapeStep& step : cycle) writeStep(out, step);
    }
  }
  std::fprintf(out, "\n");
}

// Scales the bar so that the fullest bucket gets kSummaryBarWidth characters, rounding down: 3 of
// at most 7 gives 120 / 7 = 17. A count of 1 against 100 would round to 0, so it is raised to one
// mark to stay distinct from an empty bar. The test on most avoids a division by zero.
void writeBar(FILE* out, int64_t start, int64_t count, int64_t most) {
  int64_t width = most > 0 ? count * kSummaryBarWidth / most : 0;
  if (count > 0 && width == 0) width = 1;
  std::fprintf(out, "  %s |%s %lld\n", localTimeText(start, false).c_str(),
               std::string(static_cast<size_t>(width), '#').c_str(),
               static_cast<long long>(count));
}

void writeChart(FILE* out, const Summary& s) {
  if (s.buckets.empty()) return;
  heading(out, "Deadlocks over time (a bar is " + s.bucket + ")");
  int64_t most = 0;
  // The maximum is taken over all buckets before any bar is drawn, so that the bars share one
  // scale.
  for (const SummaryBucket& b : s.buckets) most = std::max(most, b.count);
  for (size_t i = 0; i < s.buckets.size(); ++i) {
    if (i > 0) {
      // The empty bars between this bar and the one before.
      int64_t empty = 0;
      int64_t at = nextBucketStart(s.buckets[i - 1].start, s.bucket);
      std::vector<int64_t> starts;
      // Steps from the previous bar to this one, which needs the buckets in ascending order. The
      // loop gives up once it has counted one empty bar more than kEmptyBarsShown, so a long gap
      // costs four steps, not one per missing bar.
      while (at < s.buckets[i].start && empty <= kEmptyBarsShown) {
        starts.push_back(at);
        at = nextBucketStart(at, s.bucket);
        ++empty;
      }
      // With hourly bars at 10:00 and 14:00, the three empty ones between are drawn. With the
      // second at 15:00 the count reaches 4, the collected starts are dropped and a single line
      // stands for the gap.
      if (empty <= kEmptyBarsShown) {
        for (int64_t start : starts) writeBar(out, start, 0, most);
      } else {
        std::fprintf(out, "  %16s : no deadlocks until the next bar\n", "");
      }
    }
    writeBar(out, s.buckets[i].start, s.buckets[i].count, most);
  }
  std::fprintf(out, "\n");
}

// "seen on 7 of the last 10 days" or "new".
std::string seenText(const Summary& s, const SummaryTrend& trend) {
  // A new entry is reported as such and its seenIn count is not shown. Otherwise the total is the
  // number of trend periods, the same for each row.
  if (trend.isNew) return "new";
  return "seen on " + std::to_string(trend.seenIn) + " of the last " +
         std::to_string(s.trendStarts.size()) + " " + s.trendBucket + "s";
}

// Puts the name and verdict on one line and the counts on the next, one per period, indented by
// four blanks in all.
void writeTrendRow(FILE* out, const Summary& s, const std::string& name,
                   const SummaryTrend& trend) {
  std::fprintf(out, "  %s: %s\n   ", name.c_str(), seenText(s, trend).c_str());
  for (int64_t count : trend.counts) {
    std::fprintf(out, " %lld", static_cast<long long>(count));
  }
  std::fprintf(out, "\n");
}

// Requires a non-empty s.trendStarts, because front() is undefined on an empty vector;
// writeSummaryText tests this before the call.
void writeTrends(FILE* out, const Summary& s) {
  heading(out, "Trends by " + s.trendBucket);
  std::fprintf(out, "%zu %ss from %s, one count a %s\n", s.trendStarts.size(),
               s.trendBucket.c_str(),
               localTimeText(s.trendStarts.front(), false).c_str(),
               s.trendBucket.c_str());
  std::fprintf(out, "\nTables waited for\n");
  // Row i of a ranked list belongs to entry i of its trend list. Stopping at the shorter of the
  // two keeps the index valid, and rows without a trend are left out. The lists below work the
  // same way.
  for (size_t i = 0; i < s.tables.size() && i < s.tableTrends.size(); ++i) {
    writeTrendRow(out, s, tableText(s.tables[i].fileId, s.tables[i].name),
                  s.tableTrends[i]);
  }
  std::fprintf(out, "\nStatements\n");
  for (size_t i = 0; i < s.statements.size() && i < s.statementTrends.size();
       ++i) {
    const SummaryStatement& st = s.statements[i];
    writeTrendRow(out, s,
                  statementText(st.planCreator, st.planName, st.section),
                  s.statementTrends[i]);
  }
  std::fprintf(out, "\nApplications\n");
  for (size_t i = 0;
       i < s.applications.size() && i < s.applicationTrends.size(); ++i) {
    writeTrendRow(out, s, std::to_string(s.applications[i].pid),
                  s.applicationTrends[i]);
  }
  std::fprintf(out, "\nShapes\n");
  for (size_t i = 0; i < s.shapes.size() && i < s.shapeTrends.size(); ++i) {
    writeTrendRow(out, s, "#" + std::to_string(i + 1), s.shapeTrends[i]);
  }
  std::fprintf(out, "\n");
}

void writeChangeRows(FILE* out, const char* title,
                     const std::vector<SummaryChange>& rows) {
  std::fprintf(out, "\n%s\n", title);
  if (rows.empty()) {
    std::fprintf(out, "  (none)\n");
    return;
  }
  std::fprintf(out, "  Baseline  Period  Change\n");
  for (const SummaryChange& c : rows) {
    // The change is period minus baseline and always carries its sign: 12 in the baseline and 5 in
    // the period print as -7.
    std::fprintf(out, "  %8lld %7lld %+7lld  ",
                 static_cast<long long>(c.baseline),
                 static_cast<long long>(c.period),
                 static_cast<long long>(c.period - c.baseline));
    // c.list decides which of the row's other fields are read. Any value other than "shape",
    // "table" and "statement" is printed as an application by its pid, so a new kind of row needs
    // its own branch here.
    if (c.list == "shape") {
      std::fprintf(out, "shape %s\n", c.shape.c_str());
      for (const auto& cycle : c.cycles) {
        std::fprintf(out, "    a cycle of %zu:\n", cycle.size());
        for (const ShapeStep& step : cycle) writeStep(out, step);
      }
    } else if (c.list == "table") {
      std::fprintf(out, "table %s\n", tableText(c.fileId, c.table).c_str());
    } else if (c.list == "statement") {
      std::fprintf(out, "statement %s\n",
                   statementText(c.planCreator, c.planName, c.section).c_str());
    } else {
      std::fprintf(out, "application %d\n", c.pid);
    }
  }
}

void writeComparison(FILE* out, const Summary& s) {
  const SummaryComparison& c = s.comparison;
  heading(out, "Against " + shownText(c.baseline));
  std::fprintf(out, "%-26s%lld\n", "Reported in the baseline:",
               static_cast<long long>(c.baselineDeadlocks));
  // The period's total comes from the summary itself; the comparison holds only the baseline's,
  // next to the four lists of changes.
  std::fprintf(out, "%-26s%lld\n",
               "Reported in the period:", static_cast<long long>(s.deadlocks));
  writeChangeRows(out, "New (not in the baseline):", c.added);
  writeChangeRows(out, "Gone (not in the period):", c.gone);
  writeChangeRows(out, "Grown:", c.grown);
  writeChangeRows(out, "Shrunk:", c.shrunk);
  std::fprintf(out, "\n");
}

}  // namespace

void writeSummaryText(FILE* out, const Summary& s, bool tellIncomplete) {
  std::fprintf(out, "======= Summary =================================\n\n");
  if (tellIncomplete && !s.readError.empty()) {
    std::string line = incompleteLine("summary", s.traceName, s.readError);
    std::fprintf(out, "%s\n\n", line.c_str());
  }
  writeTotals(out, s);
  // With no reported deadlocks the ranked lists, shapes and chart are skipped, and the totals
  // alone show the zero.
  if (s.deadlocks > 0) {
    writeTables(out, s);
    writeStatements(out, s);
    writeApplications(out, "Applications", s.applications,
                      s.distinctApplications);
    writeApplications(out, "Victim applications", s.victimApplications,
                      s.distinctVictimApplications);
    writeShapes(out, s);
    writeChart(out, s);
  }
  if (s.deadlocks > 0 && !s.trendStarts.empty()) writeTrends(out, s);
  // Does not depend on s.deadlocks: a period without deadlocks can still be compared, and what the
  // baseline had is then listed as gone.
  if (s.compared) writeComparison(out, s);
  std::fprintf(out, "======= End of Summary ==========================\n\n");
}

// The fprintf results are not looked at along the way. The stream's error flag stays set once a
// write has failed, so this one test also covers earlier failures on the same stream, including
// those from before the summary unless the flag was cleared.
bool SummaryText::finish(const Summary& summary) {
  writeSummaryText(out_, summary, !endsReport_);
  return std::ferror(out_) == 0;
}
