// The filters end to end: the example trace run with each filter, one row
// of a table each, checking which deadlock sections the report shows, the
// console's closing line and the exit code; and a filtered report's
// sections are byte for byte those of the unfiltered one.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/test_files.h"

namespace {

const std::string kExample =
    std::string(VORNKAPE_SOURCE_DIR) + "/examples/example.trc";
// The times of the example's two deadlocks as the report prints them when a row sets no zone; with
// TZ=CET-1 the second one reads 10:15:09 instead.
constexpr const char* kFirst = "Dec 21 09:14:05.000 2026";
constexpr const char* kSecond = "Dec 21 09:15:09.000 2026";

struct FilterRun {
  // Only the options under test: the loop appends the trace, the report name and /N itself.
  std::vector<std::string> options;
  std::vector<std::string> zone;   // extra environment
  // In the order of the report and compared as a whole, so a missing, extra or swapped section
  // fails the row.
  std::vector<std::string> shown;  // the times of the sections shown
  const char* closing;             // the console's last line
  // Any value but 0 also means that the run must leave no report file.
  int exitCode;
  const char* why;
};

// The rows lean on what tells the two deadlocks apart: application 1377 and file id 2 pick the
// first, file id 15 and three parties the second, application 1204 both. Times in the options may
// carry an offset: 10:15+01:00 is 09:15 UTC, and as both --from and --to it still keeps 09:15:09,
// so an end given to the minute takes in that whole minute. POSIX TZ counts offsets west of
// Greenwich, so CET-1 is one hour ahead of UTC.
const FilterRun kRuns[] = {
    {{},
     {},
     {kFirst, kSecond},
     "Formatting complete.",
     0,
     "no filter: the closing line as always"},
    {{"--from=2026-12-21T09:15"},
     {},
     {kSecond},
     "Formatting complete: 2 deadlocks found, 1 kept by the filters.",
     0,
     "a window that cuts between the two"},
    {{"--to=2026-12-21T09:14:59"},
     {},
     {kFirst},
     "Formatting complete: 2 deadlocks found, 1 kept by the filters.",
     0,
     "up to a time"},
    {{"--from=2026-12-21T10:15+01:00", "--to=2026-12-21T10:15+01:00"},
     {},
     {kSecond},
     "Formatting complete: 2 deadlocks found, 1 kept by the filters.",
     0,
     "a minute with an offset"},
    {{"--from=2026-12-21T10:15"},
     {"TZ=CET-1"},
     {"Dec 21 10:15:09.000 2026"},
     "Formatting complete: 2 deadlocks found, 1 kept by the filters.",
     0,
     "local time follows TZ"},
    {{"--table=15"},
     {},
     {kSecond},
     "Formatting complete: 2 deadlocks found, 1 kept by the filters.",
     0,
     "a file id under /N"},
    {{"--table=2"},
     {},
     {kFirst},
     "Formatting complete: 2 deadlocks found, 1 kept by the filters.",
     0,
     "a file id only the first locks"},
    {{"--table=CUSTOMER", "--names=names.csv"},
     {},
     {kSecond},
     "Formatting complete: 2 deadlocks found, 1 kept by the filters.",
     0,
     "a table name noted in the names file"},
    {{"--app=1377"},
     {},
     {kFirst},
     "Formatting complete: 2 deadlocks found, 1 kept by the filters.",
     0,
     "an application"},
    {{"--app=1204"},
     {},
     {kFirst, kSecond},
     "Formatting complete: 2 deadlocks found, 2 kept by the filters.",
     0,
     "an application in both"},
    {{"--min-parties=3"},
     {},
     {kSecond},
     "Formatting complete: 2 deadlocks found, 1 kept by the filters.",
     0,
     "three parties or more"},
    {{"--victims-only"},
     {},
     {kFirst, kSecond},
     "Formatting complete: 2 deadlocks found, 2 kept by the filters.",
     0,
     "the victim's part of both"},
    {{"--app=1377", "--min-parties=3"},
     {},
     {},
     "No deadlock kept by the filters: 2 deadlocks found, none kept.",
     0,
     "every filter must hold: nothing kept, the exit code of no deadlock"},
    {{"--from=yesterday"},
     {},
     {},
     "Option --from needs an ISO 8601 time such as 2026-12-21T09:14:05 "
     "(local time) or 2026-12-21T09:14:05+01:00; 'yesterday' is not one.",
     4,
     "a bad time ends the run at start"},
    {{"--names=missing.csv"},
     {},
     {},
     "Cannot read the names file 'missing.csv'.",
     4,
     "a names file that cannot be read"},
    {{"--names=fifo.csv"},
     {},
     {},
     "The names file 'fifo.csv' is not a regular file.",
     4,
     "a FIFO as names file: refused, not waited on"},
    {{"--names=huge.csv"},
     {},
     {},
     "The names file 'huge.csv' is larger than 16777216 bytes.",
     4,
     "a names file too large to be one"},
};

// The console's last line without colour selections.
std::string lastLine(const std::string& console) {
  // Drops everything from an escape character through the next 'm': "\033[32mDone\033[0m\n"
  // becomes "Done\n" here, and "Done" once the newlines at the end are removed.
  std::string plain;
  for (size_t i = 0; i < console.size(); ++i) {
    if (console[i] == '\033') {
      while (i < console.size() && console[i] != 'm') ++i;
      continue;
    }
    plain += console[i];
  }
  while (!plain.empty() && plain.back() == '\n') plain.pop_back();
  // With a single line rfind gives npos, and npos + 1 is 0, so the whole text is returned.
  return plain.substr(plain.rfind('\n') + 1);
}

std::vector<std::string> timesShown(const std::string& report) {
  std::vector<std::string> times;
  std::istringstream in(report);
  std::string line;
  const std::string prefix = "Time of Deadlock: ";
  while (std::getline(in, line)) {
    // rfind with position 0 can match only at the start of the line, so the prefix further along a
    // line does not count.
    if (line.rfind(prefix, 0) == 0) times.push_back(line.substr(prefix.size()));
  }
  return times;
}

// The report's deadlock sections, each whole.
std::vector<std::string> sections(const std::string& report) {
  std::vector<std::string> out;
  const std::string start = "======= Start of Deadlock";
  // The newline belongs to the marker, so each section is cut out with its last line complete.
  const std::string end = "======= End of Deadlock =========================\n";
  for (size_t at = report.find(start); at != std::string::npos;
       at = report.find(start, at + 1)) {
    // Searching from the section's own start pairs it with the first end marker after it, and the
    // sum below takes that marker in.
    size_t stop = report.find(end, at);
    out.push_back(report.substr(at, stop + end.size() - at));
  }
  return out;
}

TEST(FilterRunTest, EachFilterKeepsItsDeadlocks) {
  const std::string trace = readFile(kExample);
  TempDirectory plain;
  writeFile(plain.path() + "/trace.trc", trace);
  // The baseline runs without filters and without a zone of its own; the sections of the rows
  // below are held against it.
  runVornkape(plain.path(), {"trace.trc", "report.txt", "/N"}, "");
  std::vector<std::string> unfiltered =
      sections(readFile(plain.path() + "/report.txt"));
  // An ASSERT, since the loop below reads unfiltered[0] and unfiltered[1] and must not go on with
  // fewer.
  ASSERT_EQ(unfiltered.size(), 2u);

  for (const FilterRun& r : kRuns) {
    // A new directory for each row, so that a report left by an earlier run cannot stand in for a
    // missing one.
    TempDirectory dir;
    writeFile(dir.path() + "/trace.trc", trace);
    // Links file id 15 to a name, which is how --table=CUSTOMER comes to keep the same deadlock as
    // --table=15. Rows that do not pass --names just leave the file lying there.
    writeFile(dir.path() + "/names.csv", "15,APPL.CUSTOMER\n");
    // Nothing ever writes to this FIFO, so a program that simply opened it for reading would block
    // and the test would hang.
    ASSERT_EQ(mkfifo(dir.file("fifo.csv").c_str(), 0600), 0);
    // truncate() needs a file that exists, so an empty one is written first.
    writeFile(dir.file("huge.csv"), "");
    // 1 << 30 is 1073741824 bytes, 64 times the limit of 16777216 in the expected message.
    // Extending the file writes no data, which keeps this cheap on file systems that support
    // holes.
    ASSERT_EQ(truncate(dir.file("huge.csv").c_str(), 1 << 30), 0);
    std::vector<std::string> args = r.options;
    for (const char* name : {"trace.trc", "report.txt", "/N"}) {
      args.push_back(name);
    }
    ProgramRun run = runVornkape(dir.path(), args, "", r.zone);
    EXPECT_EQ(run.exitCode, r.exitCode) << r.why;
    EXPECT_EQ(lastLine(run.console), r.closing) << r.why;
    // A run that fails at start must not have created the report, and there are no sections to
    // compare.
    if (r.exitCode != 0) {
      EXPECT_FALSE(fileExists(dir.path() + "/report.txt")) << r.why;
      continue;
    }
    std::string report = readFile(dir.path() + "/report.txt");
    EXPECT_EQ(timesShown(report), r.shown) << r.why;
    // A kept section is the unfiltered one (--victims-only, the names and
    // another zone change what a section shows, by design).
    bool changesSections = false;
    // Looks only for options that alter the text of a section; the others just choose which
    // sections appear.
    for (const std::string& option : r.options) {
      changesSections = changesSections || option == "--victims-only" ||
                        option.rfind("--names", 0) == 0;
    }
    // The row's times were checked above already, so leaving here skips only the comparison of the
    // text.
    if (changesSections || !r.zone.empty()) continue;
    // Either baseline section will do, because the check of the times has settled which ones are
    // shown. A row that keeps nothing has no section to compare.
    for (const std::string& section : sections(report)) {
      EXPECT_TRUE(section == unfiltered[0] || section == unfiltered[1])
          << r.why;
    }
  }
}

}  // namespace
