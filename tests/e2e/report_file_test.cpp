// The report file as a run leaves it: put in place whole when the run ends,
// the old file kept when the run fails before its scan or is stopped, never
// written over a database, written directly where it is no regular file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "driver/driver.h"
#include "tests/support/run_program.h"
#include "tests/support/shell_run.h"
#include "tests/support/test_files.h"

namespace {

// The program is run end to end in a temporary directory, and the files left behind are checked
// for their bytes, mode and type. SetUp supplies a trace and a private copy of the example
// database, and run() points the program at that copy, so a test can aim output at a database
// without touching the engine's own. Where an earlier report matters, the test writes it first and
// looks afterwards whether it is still there. leftovers() then shows whether a temporary report is
// still in the directory.
const std::string kExampleTrace =
    std::string(VORNKAPE_SOURCE_DIR) + "/examples/example.trc";
const std::string kExampleDatabase =
    std::string(VORNKAPE_ENGINE_HOME) + "/databases/EXAMPLE.db";
constexpr char kOldReport[] = "the report of an earlier run\n";

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class ReportFileTest : public testing::Test {
 protected:
  // A fatal failure here keeps the test body from running. database_ holds the original bytes with
  // which tests compare the copy on disk after a run; if it were empty, that comparison would
  // prove nothing.
  void SetUp() override {
    ASSERT_TRUE(dir_.valid());
    path_ = dir_.path();
    writeFile(path_ + "/trace.trc", readFile(kExampleTrace));
    mkdir((path_ + "/databases").c_str(), 0755);
    database_ = readFile(kExampleDatabase);
    ASSERT_FALSE(database_.empty());
    writeFile(path_ + "/databases/EXAMPLE.db", database_);
  }

  ProgramRun run(const std::vector<std::string>& args,
                 const std::string& input = "") {
    return runVornkape(path_, args, input,
                       {"NO_COLOR=1", "VORNKAPE_DB_DIR=" + path_ + "/databases"});
  }

  // The names in the run's directory that are temporary report files.
  std::vector<std::string> leftovers() {
    // ls needs -a because the names start with a dot. grep exits with 1 when nothing matches, and
    // "|| true" turns that ordinary outcome into success.
    ProgramRun ls = runShell(path_, "ls -a | grep '^\\.report' || true");
    std::vector<std::string> names;
    // The whole listing becomes one element: two leftover files give one string of two lines.
    // Callers can rely on empty(), not on size().
    if (!ls.console.empty()) names.push_back(ls.console);
    return names;
  }

  TempDirectory dir_;
  std::string path_;
  std::string database_;
};

TEST_F(ReportFileTest, AFailedRunLeavesTheOldReportAsItWas) {
  const struct {
    const char* what;
    std::vector<std::string> args;
    int exitCode;
  } kCases[] = {
      {"the database cannot be found", {"trace.trc", "report.txt", "NOSUCH"},
       kExitDatabaseOrClose},
      {"the input cannot be opened", {"missing.trc", "report.txt", "/N"},
       kExitInputFile},
  };
  for (const auto& c : kCases) {
    // Written anew for each case, so that a case which damaged the report cannot affect the next.
    writeFile(path_ + "/report.txt", kOldReport);
    ProgramRun r = run(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.what << "\n" << r.console;
    EXPECT_EQ(readFile(path_ + "/report.txt"), kOldReport) << c.what;
    EXPECT_TRUE(leftovers().empty()) << c.what;
  }
}

TEST_F(ReportFileTest, AWholeRunReplacesTheReportAndKeepsItsPermissions) {
  writeFile(path_ + "/report.txt", kOldReport);
  // 0640 differs from the 0644 that a newly created file commonly gets under a umask of 022, so
  // finding it afterwards shows that the mode came from the old report.
  ASSERT_EQ(chmod((path_ + "/report.txt").c_str(), 0640), 0);
  ProgramRun r = run({"trace.trc", "report.txt", "/N"});
  EXPECT_EQ(r.exitCode, kExitNormal) << r.console;
  EXPECT_TRUE(contains(readFile(path_ + "/report.txt"),
                       "Orvane Deadlock Information"));
  struct stat info;
  ASSERT_EQ(stat((path_ + "/report.txt").c_str(), &info), 0);
  // The mask drops the file type bits: a regular file's 0100640 becomes 0640.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(ReportFileTest, AReportNamingADatabaseFileIsRefused) {
  // A relative link target is resolved from the link's own directory, so link.db reaches the copy
  // under path_/databases.
  ASSERT_EQ(symlink("databases/EXAMPLE.db", (path_ + "/link.db").c_str()), 0);
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string input;
  } kCases[] = {
      {"the database of the run", {"trace.trc", "databases/EXAMPLE.db",
                                   "EXAMPLE"}, ""},
      {"a database of a run without one", {"trace.trc", "databases/EXAMPLE.db",
                                           "/N"}, ""},
      {"a link to the database", {"trace.trc", "link.db", "EXAMPLE"}, ""},
      {"the database named at the prompt", {"trace.trc",
                                            "databases/EXAMPLE.db"},
       "EXAMPLE\n"},
  };
  for (const auto& c : kCases) {
    // Only the last case has input. It names no database in its arguments, so "EXAMPLE" answers
    // the prompt, and the report must be refused there too.
    ProgramRun r = run(c.args, c.input);
    EXPECT_EQ(r.exitCode, kExitOutputFile) << c.what << "\n" << r.console;
    EXPECT_FALSE(fileExists(path_ + "/report.txt")) << c.what;
    EXPECT_TRUE(contains(r.console, "is a file of the database engine; it is "
                                    "left untouched.\nCannot open output "
                                    "file.\n"))
        << c.what << "\n" << r.console;
    EXPECT_EQ(readFile(path_ + "/databases/EXAMPLE.db"), database_) << c.what;
  }
}

// The files the options name are held to the same rule as the report.
TEST_F(ReportFileTest, AnOptionsFileNamingADatabaseIsRefused) {
  for (const char* option :
       {"--dot=databases/EXAMPLE.db", "--summary=databases/EXAMPLE.db",
        "--json=databases/EXAMPLE.db", "--html=databases/EXAMPLE.db"}) {
    // The report name is acceptable here, so the option's file is the only cause of refusal. The
    // exact exit code is left open; it just must not be the normal one.
    ProgramRun r = run({"trace.trc", "report.txt", "EXAMPLE", option});
    EXPECT_NE(r.exitCode, kExitNormal) << option << "\n" << r.console;
    EXPECT_NE(r.console.find("a file of the database engine"),
              std::string::npos)
        << option << "\n" << r.console;
    EXPECT_EQ(readFile(path_ + "/databases/EXAMPLE.db"), database_) << option;
  }
}

TEST_F(ReportFileTest, ALinkIsReplacedNotFollowed) {
  writeFile(path_ + "/target.txt", kOldReport);
  ASSERT_EQ(symlink("target.txt", (path_ + "/report.txt").c_str()), 0);
  // Following this link would create nowhere.txt, which is why its absence is checked below.
  ASSERT_EQ(symlink("nowhere.txt", (path_ + "/dangling.txt").c_str()), 0);
  EXPECT_EQ(run({"trace.trc", "report.txt", "/N"}).exitCode, kExitNormal);
  EXPECT_EQ(run({"trace.trc", "dangling.txt", "/N"}).exitCode, kExitNormal);
  EXPECT_EQ(readFile(path_ + "/target.txt"), kOldReport);
  EXPECT_FALSE(fileExists(path_ + "/nowhere.txt"));
  for (const char* name : {"/report.txt", "/dangling.txt"}) {
    struct stat info;
    // lstat looks at the name itself. stat would follow a link that was still there and report its
    // target as a regular file.
    ASSERT_EQ(lstat((path_ + name).c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode)) << name;
    EXPECT_TRUE(contains(readFile(path_ + name), "Orvane Deadlock Information"));
  }
}

TEST_F(ReportFileTest, ATargetThatIsNoRegularFileIsWrittenDirectly) {
  ProgramRun r = run({"trace.trc", "/dev/null", "/N"});
  EXPECT_EQ(r.exitCode, kExitNormal) << r.console;
  EXPECT_TRUE(contains(r.console, "Formatting complete."));
  struct stat info;
  ASSERT_EQ(stat("/dev/null", &info), 0);
  // Putting a finished file in place by renaming would have turned the device into a regular file.
  EXPECT_TRUE(S_ISCHR(info.st_mode));
}

// The run waits at the database prompt with its report open; a signal then
// removes the temporary file and leaves the old report.
TEST_F(ReportFileTest, ASignalLeavesTheOldReportAndNoTemporaryFile) {
  // Without set -m, a background command of a script ignores SIGINT, and the INT case would never
  // end the run. Opening the FIFO on descriptor 3 lets the program's own open complete, and
  // keeping it open prevents end of file at the prompt. The loop waits at most 400 times 0.05 s,
  // about 20 s, for the prompt.
  const char* kScript =
      "set -m\n"
      "mkfifo in\n"
      "\"$VORNKAPE\" trace.trc report.txt < in > console 2>&1 &\n"
      "pid=$!\n"
      "exec 3> in\n"
      "i=0; while ! grep -q 'Enter Database Name' console && [ $i -lt 400 ];"
      " do sleep 0.05; i=$((i+1)); done\n"
      "ls -a | grep -c '^\\.report' > during\n"
      "kill -$SIGNAL $pid; wait $pid; echo \"exit=$?\"\n"
      "exec 3>&-\n";
  const struct {
    const char* signal;
    // The shell reports a process ended by a signal as 128 plus the signal's number, so INT gives
    // 130.
    int exitCode;
  } kCases[] = {{"INT", 128 + 2}, {"TERM", 128 + 15}, {"HUP", 128 + 1}};
  for (const auto& c : kCases) {
    writeFile(path_ + "/report.txt", kOldReport);
    // mkfifo fails if the name exists, so the previous case's FIFO has to go.
    std::remove((path_ + "/in").c_str());
    writeFile(path_ + "/script", kScript);
    ProgramRun r = runShell(path_, std::string("SIGNAL=") + c.signal + " bash ./script");
    EXPECT_EQ(r.console, "exit=" + std::to_string(c.exitCode) + "\n")
        << c.signal << "\n" << r.errors;
    // Exactly one temporary file while waiting shows that the empty leftovers() below means
    // removal, not that none was ever made.
    EXPECT_EQ(readFile(path_ + "/during"), "1\n")
        << c.signal << ": the temporary file while the run waits";
    EXPECT_EQ(readFile(path_ + "/report.txt"), kOldReport) << c.signal;
    EXPECT_TRUE(leftovers().empty()) << c.signal;
  }
}

}  // namespace
