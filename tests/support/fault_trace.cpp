/*
 * Runs the program over a trace in a temporary directory and judges the outcome by the shape of
 * its output, not by the exact text expected. runTrace gathers exit code, console and report;
 * isWholeRun then walks the report with one offset, which must land on a section start, a refusal
 * mark or the end after each step. The marker texts include their line feeds, so a missing or
 * extra blank line fails the check as well.
 */
#include "tests/support/fault_trace.h"

#include <cstdlib>
#include <cstring>

const char kReportBanner[] =
    "\nOrvane Deadlock Information\n"
    "vornkape 1.0 - deadlock reports from formatted engine traces\n\n";

namespace {

constexpr char kSectionStart[] =
    "======= Start of Deadlock =======================\n\n";
constexpr char kSectionEnd[] =
    "======= End of Deadlock =========================\n\n";
constexpr char kRefusedMark[] =
    "\n======= Deadlock not reported =================\n";
constexpr char kComplete[] = "Formatting complete.\n";
constexpr char kNoDeadlock[] = "No deadlock traces found.\n";

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() &&
         text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

TraceRun runTrace(const std::string& trace,
                  const std::vector<std::string>& args) {
  TraceRun result;
  TempDirectory temp;
  // The result returned here has no report written, so isWholeRun rejects it.
  if (!temp.valid()) return result;
  const std::string& dir = temp.path();
  writeFile(dir + "/trace.trc", trace);
  result.run = runVornkape(dir, args, "", {"NO_COLOR=1"});
  std::string report = dir + "/report.txt";
  // The flag tells a missing report from an empty one.
  result.reportWritten = fileExists(report);
  if (result.reportWritten) result.report = readFile(report);
  return result;
}

testing::AssertionResult isWholeRun(const TraceRun& r) {
  if (r.run.exitCode != 0) {
    return testing::AssertionFailure()
           << "exit code " << r.run.exitCode << ", console:\n"
           << r.run.console;
  }
  if (!r.run.errors.empty()) {
    return testing::AssertionFailure() << "standard error: " << r.run.errors;
  }
  if (!endsWith(r.run.console, kComplete) &&
      !endsWith(r.run.console, kNoDeadlock)) {
    return testing::AssertionFailure()
           << "the console ends without a summary:\n"
           << r.run.console;
  }
  // The sizes less one leave out the terminating zero of the literals.
  if (!r.reportWritten ||
      r.report.compare(0, sizeof kReportBanner - 1, kReportBanner) != 0) {
    return testing::AssertionFailure() << "the report lacks its banner";
  }
  // With a database, its name and perhaps its time follow the banner.
  size_t at = sizeof kReportBanner - 1;
  const struct {
    const char* start;
    size_t blankLinesAfter;
  } kDatabaseLines[] = {{"Database: ", 0}, {"Database Current Time: ", 1}};
  for (const auto& line : kDatabaseLines) {
    if (r.report.compare(at, std::strlen(line.start), line.start) == 0) {
      // One is added to step over the line feed, and one more for a blank line. A line "Database:
      // X" starting at 100 has its line feed at 111, so the walk goes on at 112.
      at = r.report.find('\n', at) + 1 + line.blankLinesAfter;
    }
  }
  // Sections follow one another: each start has its end before the next.
  // A refused deadlock's mark (its line and the warning line) stands
  // between them.
  while (at < r.report.size()) {
    if (r.report.compare(at, sizeof kRefusedMark - 1, kRefusedMark) == 0) {
      size_t warning = at + sizeof kRefusedMark - 1;
      size_t end = r.report.find('\n', warning);
      // 19 is the length of the text compared. The warning line must also be complete, with its
      // line feed.
      if (end == std::string::npos ||
          r.report.compare(warning, 19, "Deadlock at offset ") != 0) {
        return testing::AssertionFailure()
               << "the refused deadlock's mark at offset " << at
               << " has no warning line";
      }
      at = end + 1;
      continue;
    }
    if (r.report.compare(at, sizeof kSectionStart - 1, kSectionStart) != 0) {
      return testing::AssertionFailure()
             << "no section starts at offset " << at;
    }
    size_t end = r.report.find(kSectionEnd, at);
    // The search starts one past this section's own start. With a start at 200, an end at 900 and
    // another start at 600, the first section was cut short and the run fails.
    size_t next = r.report.find(kSectionStart, at + 1);
    if (end == std::string::npos || (next != std::string::npos && next < end)) {
      return testing::AssertionFailure()
             << "the section at offset " << at << " has no end";
    }
    at = end + sizeof kSectionEnd - 1;
  }
  return testing::AssertionSuccess();
}

// Occurrences do not overlap: "aa" counts once in "aaa". The search advances by the length of
// piece, so piece must not be empty.
int countOf(const std::string& text, const std::string& piece) {
  int count = 0;
  for (size_t at = text.find(piece); at != std::string::npos;
       at = text.find(piece, at + piece.size())) {
    ++count;
  }
  return count;
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // The line feed stays with its line, so joining the pieces gives the text back: "a\nb" becomes
    // "a\n" and "b". An empty text has no lines.
    end = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}
