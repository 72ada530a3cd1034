/*
 * Checks writeSummaryText by filling a Summary by hand, printing it into memory and comparing the
 * text, so no trace is read or analysed. The tests get their output through textOf. Those that
 * need a full summary start from sample and change the few fields they are about, while the others
 * start from an empty Summary. Dates and hours come out in the process's time zone, so the tests
 * that compare them set a zone first.
 */
#include "report/writers/summary_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "report/analysis/wait_graph.h"
#include "tests/support/scoped_env.h"

namespace {

constexpr int64_t kAt = 1797844445;  // 2026-12-21 09:14:05 UTC

std::string textOf(const Summary& summary) {
  char* buffer = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&buffer, &size);
  writeSummaryText(out, summary);
  // A memory stream's buffer and size are sure only after a flush or a close, so the close must
  // come before the string is made.
  std::fclose(out);
  // The length comes from size and not from a terminating zero, so a NUL byte in the output would
  // not cut the comparison short.
  std::string text(buffer, size);
  std::free(buffer);
  return text;
}

// The figures need not agree with one another: two deadlocks are reported while the bars add up to
// four. The writer prints what it is given.
Summary sample() {
  Summary s;
  s.deadlocksFound = 3;
  s.deadlocks = 2;
  s.transactions = 5;
  s.victims = 2;
  s.firstSeconds = kAt;
  s.lastSeconds = kAt + 3 * 3600 + 64;
  // The second table has no name, so its line is expected to read "file 15" alone.
  s.tables = {{14, "APPL.STOCK", {2, 1, 1.0}}, {15, "", {1, 0, 0.5}}};
  // Three distinct tables with two listed give the heading "top 2 of 3"; the lists that are
  // complete carry no such note.
  s.distinctTables = 3;
  // The literal is split after \x01 because a hex escape takes in each hex digit that follows, and
  // the D of DYN is one.
  s.statements = {
      {"APPL",
       "ORDPLAN",
       4,
       "update stock set reserved = reserved + 1 where item_no = "
       ":h1 and reserved < on_hand",
       {2, 1, 1.0}},
      {"NULLID", std::string("SQL\x01") + "DYN", 2, "", {1, 0, 0.5}}};
  s.distinctStatements = 2;
  s.applications = {{1204, {2, 1, 1.0}}};
  s.distinctApplications = 1;
  s.victimApplications = {{1204, {2, 1, 0.5}}};
  s.distinctVictimApplications = 1;
  ShapeStep wait{14, "APPL.STOCK", 'R', 5, 5, {"APPL", "ORDPLAN", 4}};
  // A step of values without names: file 65535 is expected as "file -1", the unknown mode as "?",
  // the mode 9 as its number and the lock type by its letter.
  ShapeStep unknown{-1 & 0xFFFF, "", 'Q', kUnknownMode, 9, {}};
  s.shapes = {{{{wait, unknown}}, 2, 100, 900, "0123456789abcdef", "", ""}};
  s.distinctShapes = 1;
  s.bucket = "1h";
  s.bucketSeconds = 3600;
  // kAt is 14 minutes and 5 seconds past nine, so kAt - 845 is 09:00:00 exactly, the start of an
  // hour's bucket.
  s.buckets = {{kAt - 845, 1}, {kAt - 845 + 3 * 3600, 3}};
  return s;
}

TEST(SummaryTextTest, ShowsEveryPartOfTheSummary) {
  ScopedTimeZone zone("UTC0");
  // The largest count sets the scale of the bars: 3 gets the full 40 marks and 1 gets 13, a third
  // of them. The hours 10:00 and 11:00 have no bucket in sample, yet they are printed with 0.
  EXPECT_EQ(
      textOf(sample()),
      "======= Summary =================================\n"
      "\n"
      "Deadlocks reported:       2\n"
      "Refused for their size:   0\n"
      "Transactions involved:    5\n"
      "Victims:                  2\n"
      "First deadlock:           2026-12-21 09:14:05\n"
      "Last deadlock:            2026-12-21 12:15:09\n"
      "\n"
      "------- Tables waited for (top 2 of 3) ----------\n"
      "  Count Victim  Share  Table\n"
      "      2      1 100.0%  APPL.STOCK (file 14)\n"
      "      1      0  50.0%  file 15\n"
      "\n"
      "------- Statements ------------------------------\n"
      "  Count Victim  Share  Statement\n"
      "      2      1 100.0%  APPL.ORDPLAN section 4\n"
      // The statement's first line is cut.
      "                       update stock set reserved = reserved + 1 where "
      "item_no =...\n"
      // A control byte from the trace shows as '.'.
      "      1      0  50.0%  NULLID.SQL.DYN section 2\n"
      "\n"
      "------- Applications ----------------------------\n"
      "  Count Victim  Share  PID\n"
      "      2      1 100.0%  1204\n"
      "\n"
      "------- Victim applications ---------------------\n"
      "  Count Victim  Share  PID\n"
      "      2      1  50.0%  1204\n"
      "\n"
      "------- Shapes ----------------------------------\n"
      "  #1  2 deadlocks, first at offset 100, last at 900\n"
      "    a cycle of 2:\n"
      "      asks X for a row lock on APPL.STOCK (file 14), held X, running "
      "APPL.ORDPLAN section 4\n"
      "      asks ? for a lock type Q lock on file -1, held 9\n"
      "\n"
      "------- Deadlocks over time (a bar is 1h) -------\n"
      "  2026-12-21 09:00 |############# 1\n"
      "  2026-12-21 10:00 | 0\n"
      "  2026-12-21 11:00 | 0\n"
      "  2026-12-21 12:00 |######################################## 3\n"
      "\n"
      "======= End of Summary ==========================\n"
      "\n");
}

// Four empty bars are more than are shown one by one; the smallest count
// still gets a mark.
TEST(SummaryTextTest, ALongQuietStretchIsOneLineAndBarsAreLocalTime) {
  // A POSIX zone counts west of Greenwich as positive, so CET-1 is one hour ahead of UTC and the
  // bucket of 09:00 UTC prints as 10:00.
  ScopedTimeZone zone("CET-1");
  Summary s = sample();
  // Beside 80, a count of 1 comes to half a mark of the 40, which would be no bar at all if it
  // were rounded down.
  s.buckets = {{kAt - 845, 1}, {kAt - 845 + 5 * 3600, 80}};
  std::string text = textOf(s);
  EXPECT_NE(text.find("  2026-12-21 10:00 |# 1\n"
                      "                   : no deadlocks until the next bar\n"
                      "  2026-12-21 15:00 |" +
                      std::string(kSummaryBarWidth, '#') + " 80\n"),
            std::string::npos)
      << text;
}

TEST(SummaryTextTest, FilteredShowsFoundAndKeptAndNothingKeptShowsTotalsOnly) {
  // With no deadlocks kept, the lines for the first and last deadlock and the sections below the
  // totals must be left out, not printed empty.
  Summary s;
  s.filtered = true;
  s.deadlocksFound = 2;
  EXPECT_EQ(textOf(s),
            "======= Summary =================================\n"
            "\n"
            "Deadlocks found:          2\n"
            "Kept by the filters:      0\n"
            "Deadlocks reported:       0\n"
            "Refused for their size:   0\n"
            "Transactions involved:    0\n"
            "Victims:                  0\n"
            "\n"
            "======= End of Summary ==========================\n"
            "\n");
}

// A shape of a summary across several traces says which trace each of its
// offsets is in.
TEST(SummaryTextTest, AShapesOffsetsNameTheirTracesAcrossSeveral) {
  Summary s = sample();
  s.shapes[0].firstTrace = "monday.trc";
  s.shapes[0].lastTrace = "tuesday.trc";
  EXPECT_NE(textOf(s).find("  #1  2 deadlocks, first at offset 100 of "
                           "monday.trc, last at 900 of tuesday.trc\n"),
            std::string::npos)
      << textOf(s);
}

// A summary across several traces names each, in the order read, before
// its totals.
TEST(SummaryTextTest, ASummaryOfSeveralTracesNamesThemFirst) {
  Summary s;
  s.traceNames = {"monday.trc", "tuesday.trc.gz"};
  EXPECT_EQ(textOf(s),
            "======= Summary =================================\n"
            "\n"
            "Input file:               monday.trc\n"
            "Input file:               tuesday.trc.gz\n"
            "Deadlocks reported:       0\n"
            "Refused for their size:   0\n"
            "Transactions involved:    0\n"
            "Victims:                  0\n"
            "\n"
            "======= End of Summary ==========================\n"
            "\n");
}

}  // namespace
