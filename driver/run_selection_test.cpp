/*
 * Drives RunSelection as a run does, from setUp through take and add to the closing line, on
 * hand-made deadlocks of two parties. The cases cover counting, a filter that keeps nothing, noted
 * names, and options that setUp must refuse.
 */
#include "driver/run_selection.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/deadlock_values.h"
#include "tests/support/test_files.h"

namespace {

// Only the first party's pid varies, so a test can decide whether an application filter matches;
// the other party is always 1377. The first party's lock is on file 12, which the names test
// relies on.
Deadlock twoParties(int16_t firstPid) {
  return deadlockOf(0, 1797844445, 2,
                    {partyOf(firstPid, 1, 14, 88, 2, {tableLockOf(12, 2)}),
                     partyOf(1377, 2, 12, 230, 4, {tableLockOf(14, 2)})});
}

TEST(RunSelectionTest, CountsFoundAndKeptAndSaysSoInTheClosingLine) {
  RunOptions options;
  options.apps = {1204};
  options.summary = true;
  RunSelection selection;
  std::string error;
  ASSERT_TRUE(selection.setUp(options, &error)) << error;
  Deadlock kept = twoParties(1204);
  // Neither 1100 nor 1377 is in the filter's list, so this one is found but not kept.
  Deadlock dropped = twoParties(1100);
  EXPECT_TRUE(selection.take(&kept));
  // Starts as true so that the check below proves closingLine writes false too.
  bool keptNone = true;
  // Asked between the two takes, while the count is one, to cover the singular "deadlock".
  EXPECT_EQ(selection.closingLine(&keptNone),
            "Formatting complete: 1 deadlock found, 1 kept by the filters.\n");
  EXPECT_FALSE(keptNone);
  EXPECT_FALSE(selection.take(&dropped));
  EXPECT_EQ(selection.found(), 2);
  EXPECT_EQ(selection.kept(), 1);
  selection.add(kept, WaitAnalysis());
  Summary summary = selection.summary();
  EXPECT_EQ(summary.deadlocksFound, 2);
  EXPECT_EQ(summary.deadlocks, 1);
  EXPECT_TRUE(summary.filtered);

  // Without an output that shows it, the summary is not gathered.
  options.summary = false;
  RunSelection quiet;
  ASSERT_TRUE(quiet.setUp(options, &error));
  // add is called directly, without take, so only the missing output can keep the summary empty.
  quiet.add(kept, WaitAnalysis());
  EXPECT_EQ(quiet.summary().deadlocks, 0);
}

TEST(RunSelectionTest, NothingKeptIsAWarningLine) {
  RunOptions options;
  // One more than the two parties of the deadlock below, so the filter must drop it.
  options.minParties = 3;
  RunSelection selection;
  std::string error;
  ASSERT_TRUE(selection.setUp(options, &error));
  Deadlock d = twoParties(1204);
  EXPECT_FALSE(selection.take(&d));
  bool keptNone = false;
  EXPECT_EQ(selection.closingLine(&keptNone),
            "No deadlock kept by the filters: 1 deadlock found, none kept.\n");
  EXPECT_TRUE(keptNone);
}

TEST(RunSelectionTest, NamesGoIntoEveryDeadlockTaken) {
  TempDirectory dir;
  writeFile(dir.path() + "/names.csv", "12,APPL.ORDERS\n");
  RunOptions options;
  options.namesFile = dir.path() + "/names.csv";
  RunSelection selection;
  std::string error;
  ASSERT_TRUE(selection.setUp(options, &error)) << error;
  // Noted names alone are not a filter, so the deadlock below is kept.
  EXPECT_FALSE(selection.filtering());
  Deadlock d = twoParties(1204);
  EXPECT_TRUE(selection.take(&d));
  EXPECT_TRUE(d.transactions[0].locks[0].table.known);
  EXPECT_EQ(d.transactions[0].locks[0].table.name, "ORDERS");
}

TEST(RunSelectionTest, ABadNamesFileOrTimeIsRefusedAtSetUp) {
  TempDirectory dir;
  // The good first line shows that one bad line refuses the file, and that the message counts
  // lines from 1.
  writeFile(dir.path() + "/names.csv", "12,APPL.ORDERS\nnonsense\n");
  RunOptions names;
  names.namesFile = dir.path() + "/names.csv";
  RunSelection selection;
  std::string error;
  EXPECT_FALSE(selection.setUp(names, &error));
  EXPECT_EQ(error, names.namesFile +
                       " line 2: 'nonsense' is not fileid,CREATOR.NAME.");
  RunOptions time;
  // The form is right but December has no day 32, so the value itself must be checked.
  time.to = "2026-12-32";
  RunSelection other;
  EXPECT_FALSE(other.setUp(time, &error));
  EXPECT_NE(error.find("'2026-12-32' is not one."), std::string::npos);
}

}  // namespace
