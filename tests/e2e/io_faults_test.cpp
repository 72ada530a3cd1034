// Faults of the files around a run: a report that the disk cannot hold, and
// inputs that cannot be opened. Runs the built program.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "tests/support/fault_trace.h"
#include "tests/support/run_program.h"
#include "tests/support/test_files.h"
#include "tests/support/trace_builder.h"

namespace {

constexpr char kCloseError[] =
    "\nError closing output file.\n'/dev/full': No space left on device\n";
const std::string kCannotOpenInput = "Cannot open input file.\n";

std::string manyDeadlocks(int count) {
  TraceBuilder t;
  for (int i = 0; i < count; ++i) {
    t.start().victim(8).time(1700000000, i);
    t.transactionWithLocks(1, 7, {12, 231, 1, 'R', 0, 0},
                           {{12, 0, 0, 'T', 2, 0}, {12, 230, 4, 'R', 5, 0}});
    t.transactionWithLocks(2, 8, {12, 230, 4, 'R', 0, 0},
                           {{12, 0, 0, 'T', 2, 0}, {12, 231, 1, 'R', 3, 0}});
  }
  return t.text();
}

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() &&
         text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST(IoFaultsTest, ReportOnAFullDiskEndsWithTheCloseError) {
  const struct {
    const char* what;
    std::string trace;
  } kCases[] = {
      {"the shipped example",
       readFile(std::string(VORNKAPE_SOURCE_DIR) + "/examples/example.trc")},
      {"300 deadlocks", manyDeadlocks(300)},
  };
  // The report stream's buffer on the device is its block size.
  struct stat device;
  ASSERT_EQ(stat("/dev/full", &device), 0);
  for (const auto& c : kCases) {
    // The report is larger than the report stream's buffer: writes fail
    // during the scan, not only when the file is closed.
    TraceRun fits = runTrace(c.trace);
    ASSERT_TRUE(isWholeRun(fits)) << c.what;
    ASSERT_GT(fits.report.size(), static_cast<size_t>(device.st_blksize))
        << c.what;

    TraceRun full = runTrace(c.trace, {"trace.trc", "/dev/full", "/N"});
    EXPECT_EQ(full.run.exitCode, kExitDatabaseOrClose) << c.what;
    EXPECT_TRUE(endsWith(full.run.console, kCloseError)) << c.what << ":\n"
                                                         << full.run.console;
    EXPECT_EQ(full.run.console.find("Formatting complete."), std::string::npos)
        << c.what;
    EXPECT_EQ(full.run.errors, "") << c.what;
  }
}

TEST(IoFaultsTest, InputsThatCannotBeOpened) {
  TempDirectory temp;
  ASSERT_TRUE(temp.valid());
  const std::string& dir = temp.path();
  // Open to the unprivileged user, so that only the input's own
  // permissions stand in the way.
  ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
  const std::string trace = manyDeadlocks(1);
  writeFile(dir + "/unreadable.trc", trace);
  ASSERT_EQ(chmod((dir + "/unreadable.trc").c_str(), 0), 0);
  writeFile(dir + "/plain.trc", trace);
  ASSERT_EQ(symlink("missing.trc", (dir + "/dangling.trc").c_str()), 0);
  ASSERT_EQ(symlink("loop.trc", (dir + "/loop.trc").c_str()), 0);
  mkdir((dir + "/folder.trc").c_str(), 0755);

  const struct {
    const char* what;
    std::string input;
    bool unprivileged;   // root reads any file: run as another user
    const char* reason;  // the system's reason on the line after
  } kCases[] = {
      {"a file without read permission", "unreadable.trc", true,
       "Permission denied"},
      {"a link to no file", "dangling.trc", false, "No such file or directory"},
      {"a link to itself", "loop.trc", false,
       "Too many levels of symbolic links"},
      {"a path through a file", "plain.trc/trace.trc", false,
       "Not a directory"},
      {"a directory", "folder.trc", false, "Is a directory"},
      {"a name longer than a path may be", std::string(PATH_MAX + 10, 'n'),
       false, "File name too long"},
  };
  for (const auto& c : kCases) {
    if (c.unprivileged && !canRunUnprivileged()) {
      ADD_FAILURE() << c.what << ": cannot run without root's privileges";
      continue;
    }
    std::vector<std::string> args = {c.input, "report.txt", "/N"};
    ProgramRun run =
        c.unprivileged ? runVornkapeUnprivileged(dir, args, "", {"NO_COLOR=1"})
                       : runVornkape(dir, args, "", {"NO_COLOR=1"});
    EXPECT_EQ(run.exitCode, kExitInputFile) << c.what;
    EXPECT_TRUE(
        endsWith(run.console,
                 kCannotOpenInput + ("'" + c.input + "': " + c.reason + "\n")))
        << c.what << ":\n"
        << run.console;
    EXPECT_FALSE(fileExists(dir + "/report.txt")) << c.what;
    EXPECT_EQ(run.errors, "") << c.what;
  }
}

// Each output in a file of its own on a full disk: the report is whole,
// the failure shows on the console in the output's own words, and the run
// ends with the exit code of an output that could not be written.
TEST(IoFaultsTest, EachOwnFileOutputOnAFullDisk) {
  const std::string trace = manyDeadlocks(3);
  const struct {
    const char* option;
    const char* console;  // the end of the console
  } kCases[] = {
      {"--dot=/dev/full", "\nError writing DOT file '/dev/full'.\n"},
      // The summary fits the stream's buffer: the failure comes when the
      // file is put in place, and names the system's reason.
      {"--summary=/dev/full",
       "\nError writing summary file '/dev/full': No space left on device.\n"},
      {"--json=/dev/full",
       "Error writing output file '/dev/full': No space left on device.\n"},
      {"--html=/dev/full",
       "Error writing output file '/dev/full': No space left on device.\n"},
  };
  for (const auto& c : kCases) {
    TempDirectory dir;
    ASSERT_TRUE(dir.valid());
    writeFile(dir.file("trace.trc"), trace);
    ProgramRun run =
        runVornkape(dir.path(), {"trace.trc", "report.txt", "/N", c.option}, "",
                    {"NO_COLOR=1"});
    EXPECT_EQ(run.exitCode, kExitDatabaseOrClose) << c.option;
    EXPECT_TRUE(endsWith(run.console, c.console)) << c.option << ":\n"
                                                  << run.console;
    EXPECT_TRUE(fileExists(dir.file("report.txt"))) << c.option;
  }
}

}  // namespace
