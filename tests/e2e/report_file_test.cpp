// The report file as a run leaves it: put in place whole when the run ends,
// the old file kept when the run fails before its scan or is stopped, never
// written over a database, the trace or the names file, written directly
// where it is no regular file or cannot be replaced, reached through links.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "tests/support/run_program.h"
#include "tests/support/shell_run.h"
#include "tests/support/test_files.h"

namespace {

const std::string kExampleTrace =
    std::string(VORNKAPE_SOURCE_DIR) + "/examples/example.trc";
// The example database's template, which no run writes: the build tree's
// own copy may be bound by another test's run while it is copied.
const std::string kExampleDatabase =
    std::string(VORNKAPE_ENGINE_HOME) + "/templates/EXAMPLE.db";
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
    return runVornkape(
        path_, args, input,
        {"NO_COLOR=1", "VORNKAPE_DB_DIR=" + path_ + "/databases"});
  }

  // The names in the run's directory that are temporary files.
  std::vector<std::string> leftovers() {
    ProgramRun ls = runShell(path_, "ls -aR | grep '^\\.vornkape\\.' || true");
    std::vector<std::string> names;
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
      {"the database cannot be found",
       {"trace.trc", "report.txt", "NOSUCH"},
       kExitDatabaseOrClose},
      {"the input cannot be opened",
       {"missing.trc", "report.txt", "/N"},
       kExitInputFile},
  };
  for (const auto& c : kCases) {
    writeFile(path_ + "/report.txt", kOldReport);
    ProgramRun r = run(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.what << "\n" << r.console;
    EXPECT_EQ(readFile(path_ + "/report.txt"), kOldReport) << c.what;
    EXPECT_TRUE(leftovers().empty()) << c.what;
  }
}

TEST_F(ReportFileTest, AWholeRunReplacesTheReportAndKeepsItsPermissions) {
  writeFile(path_ + "/report.txt", kOldReport);
  ASSERT_EQ(chmod((path_ + "/report.txt").c_str(), 0640), 0);
  ProgramRun r = run({"trace.trc", "report.txt", "/N"});
  EXPECT_EQ(r.exitCode, kExitNormal) << r.console;
  EXPECT_TRUE(
      contains(readFile(path_ + "/report.txt"), "Orvane Deadlock Information"));
  struct stat info;
  ASSERT_EQ(stat((path_ + "/report.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(ReportFileTest, AReportNamingADatabaseFileIsRefused) {
  ASSERT_EQ(symlink("databases/EXAMPLE.db", (path_ + "/link.db").c_str()), 0);
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string input;
  } kCases[] = {
      {"the database of the run",
       {"trace.trc", "databases/EXAMPLE.db", "EXAMPLE"},
       ""},
      {"a database of a run without one",
       {"trace.trc", "databases/EXAMPLE.db", "/N"},
       ""},
      {"a link to the database", {"trace.trc", "link.db", "EXAMPLE"}, ""},
      {"the database named at the prompt",
       {"trace.trc", "databases/EXAMPLE.db"},
       "EXAMPLE\n"},
  };
  for (const auto& c : kCases) {
    ProgramRun r = run(c.args, c.input);
    EXPECT_EQ(r.exitCode, kExitOutputFile) << c.what << "\n" << r.console;
    EXPECT_FALSE(fileExists(path_ + "/report.txt")) << c.what;
    EXPECT_TRUE(contains(r.console,
                         "is a file of the database engine; it is "
                         "left untouched.\nCannot open output "
                         "file.\n"))
        << c.what << "\n"
        << r.console;
    EXPECT_EQ(readFile(path_ + "/databases/EXAMPLE.db"), database_) << c.what;
  }
}

// The files the options name are held to the same rule as the report.
TEST_F(ReportFileTest, AnOptionsFileNamingADatabaseIsRefused) {
  for (const char* option :
       {"--dot=databases/EXAMPLE.db", "--summary=databases/EXAMPLE.db",
        "--json=databases/EXAMPLE.db", "--html=databases/EXAMPLE.db"}) {
    ProgramRun r = run({"trace.trc", "report.txt", "EXAMPLE", option});
    EXPECT_NE(r.exitCode, kExitNormal) << option << "\n" << r.console;
    EXPECT_NE(r.console.find("a file of the database engine"),
              std::string::npos)
        << option << "\n"
        << r.console;
    EXPECT_EQ(readFile(path_ + "/databases/EXAMPLE.db"), database_) << option;
  }
}

std::string linkOf(const std::string& path) {
  char to[PATH_MAX];
  ssize_t length = readlink(path.c_str(), to, sizeof to);
  return length < 0 ? "" : std::string(to, static_cast<size_t>(length));
}

// Every output named through a link writes the file the link points at,
// and the link stays a link.
TEST_F(ReportFileTest, ALinkIsFollowedNotReplaced) {
  mkdir((path_ + "/out").c_str(), 0755);
  const struct {
    const char* option;  // "" for the report
    const char* link;
    const char* pointsAt;
    const char* written;
    const char* expected;  // a line the written file holds
  } kCases[] = {
      {"", "report.txt", "out/report.txt", "out/report.txt",
       "Orvane Deadlock Information"},
      {"", "dangling.txt", "out/new.txt", "out/new.txt",
       "Orvane Deadlock Information"},
      {"--json=", "json.link", "out/deadlocks.jsonl", "out/deadlocks.jsonl",
       "\"kind\":\"summary\""},
      {"--html=", "html.link", "out/page.html", "out/page.html", "<html"},
      {"--dot=", "dot.link", "out/graph.dot", "out/graph.dot", "digraph"},
      {"--summary=", "summary.link", "out/summary.txt", "out/summary.txt",
       "Deadlocks reported:"},
  };
  for (const auto& c : kCases) {
    writeFile(path_ + "/" + c.pointsAt, kOldReport);
    std::remove((path_ + "/out/new.txt").c_str());
    ASSERT_EQ(symlink(c.pointsAt, (path_ + "/" + c.link).c_str()), 0);
    std::vector<std::string> args = {"trace.trc", "report.txt", "/N"};
    if (c.option[0] == '\0') {
      args[1] = c.link;
    } else {
      args.push_back(std::string(c.option) + c.link);
    }
    ProgramRun r = run(args);
    EXPECT_EQ(r.exitCode, kExitNormal) << c.link << "\n" << r.console;
    EXPECT_EQ(linkOf(path_ + "/" + c.link), c.pointsAt) << c.link;
    EXPECT_TRUE(contains(readFile(path_ + "/" + c.written), c.expected))
        << c.link << ":\n"
        << readFile(path_ + "/" + c.written);
    EXPECT_TRUE(leftovers().empty()) << c.link;
    std::remove((path_ + "/" + c.link).c_str());
  }
}

// A link to a FIFO, a device or an open file of the process (a link of
// /proc, as /dev/stdout is) writes it directly.
TEST_F(ReportFileTest, ALinkToNoRegularFileWritesItDirectly) {
  const char* kScript =
      "mkfifo fifo && ln -s fifo fifo.link && ln -s /dev/null null.link &&\n"
      "ln -s /proc/self/fd/1 stdout.link || exit 9\n"
      "cat fifo > from-fifo & reader=$!\n"
      "{ \"$VORNKAPE\" trace.trc fifo.link /N --json=null.link "
      "--summary=stdout.link; echo \"exit=$?\" > status; } | cat > console\n"
      "wait $reader; cat status\n";
  writeFile(path_ + "/script", kScript);
  ProgramRun r = runShell(path_, "NO_COLOR=1 sh ./script");
  EXPECT_EQ(r.console, "exit=0\n") << r.errors;
  EXPECT_TRUE(
      contains(readFile(path_ + "/from-fifo"), "Orvane Deadlock Information"));
  EXPECT_TRUE(contains(readFile(path_ + "/console"), "Deadlocks reported:"))
      << readFile(path_ + "/console");
  const struct {
    const char* link;
    const char* pointsAt;
  } kLinks[] = {{"fifo.link", "fifo"},
                {"null.link", "/dev/null"},
                {"stdout.link", "/proc/self/fd/1"}};
  for (const auto& l : kLinks) {
    EXPECT_EQ(linkOf(path_ + "/" + l.link), l.pointsAt) << l.link;
  }
  struct stat fifo;
  ASSERT_EQ(lstat((path_ + "/fifo").c_str(), &fifo), 0);
  EXPECT_TRUE(S_ISFIFO(fifo.st_mode));
  EXPECT_TRUE(leftovers().empty());
}

// The names file is read by the run: no output may write over it, however
// it is spelled.
TEST_F(ReportFileTest, TheNamesFileIsNeverWrittenOver) {
  const std::string kNames = "12,APPL.ORDERS\n";
  writeFile(path_ + "/names.csv", kNames);
  ASSERT_EQ(symlink("names.csv", (path_ + "/names.link").c_str()), 0);
  const struct {
    std::vector<std::string> args;
    const char* said;
  } kCases[] = {
      {{"trace.trc", "names.csv", "/N"},
       "Output file 'names.csv' is the names file"},
      {{"trace.trc", "names.link", "/N"},
       "Output file 'names.link' is the names file"},
      {{"trace.trc", "report.txt", "/N", "--json=./names.csv"},
       "Output file './names.csv' is the names file"},
      {{"trace.trc", "report.txt", "/N", "--html=" + path_ + "/names.csv"},
       "is the names file"},
      {{"trace.trc", "report.txt", "/N", "--summary=names.csv"},
       "Summary file 'names.csv' is the names file"},
      {{"trace.trc", "report.txt", "/N", "--dot=names.csv"},
       "DOT file 'names.csv' is the names file"},
  };
  for (const auto& c : kCases) {
    std::vector<std::string> args = c.args;
    args.push_back("--names=names.csv");
    ProgramRun r = run(args);
    EXPECT_EQ(r.exitCode, kExitOutputFile) << c.said << "\n" << r.console;
    EXPECT_TRUE(contains(r.console, c.said)) << r.console;
    EXPECT_TRUE(contains(r.console,
                         "it is left untouched.\nCannot open "
                         "output file.\n"))
        << r.console;
    EXPECT_EQ(readFile(path_ + "/names.csv"), kNames) << c.said;
    EXPECT_FALSE(fileExists(path_ + "/report.txt")) << c.said;
  }
}

// Two outputs that name one file under two spellings are refused whether
// the file exists yet or not, and nothing is written.
TEST_F(ReportFileTest, OneFileNamedForTwoOutputsIsRefusedEveryTime) {
  const struct {
    std::vector<std::string> options;
    std::string reportName;
    const char* file;
  } kCases[] = {
      {{"--json=a.json", "--html=./a.json"}, "report.txt", "a.json"},
      {{"--json=a.json", "--html=" + path_ + "/a.json"},
       "report.txt",
       "a.json"},
      {{"--dot=a.dot", "--summary=./a.dot"}, "report.txt", "a.dot"},
      {{"--dot=a.dot", "--summary=a.dot"}, "report.txt", "a.dot"},
      {{"--json=./r.txt"}, "r.txt", "r.txt"},
      {{"--dot=" + path_ + "/r.txt"}, "r.txt", "r.txt"},
  };
  for (const auto& c : kCases) {
    for (bool exists : {false, true}) {
      std::remove((path_ + "/" + c.file).c_str());
      if (exists) writeFile(path_ + "/" + c.file, kOldReport);
      std::vector<std::string> args = {"trace.trc", c.reportName, "/N"};
      args.insert(args.end(), c.options.begin(), c.options.end());
      ProgramRun r = run(args);
      EXPECT_EQ(r.exitCode, kExitOutputFile)
          << c.options[0] << (exists ? ", existing" : ", new") << "\n"
          << r.console;
      EXPECT_TRUE(contains(r.console, "Cannot open output file.\n"));
      EXPECT_EQ(fileExists(path_ + "/" + c.file), exists) << c.options[0];
      if (exists) {
        EXPECT_EQ(readFile(path_ + "/" + c.file), kOldReport);
      }
      EXPECT_TRUE(leftovers().empty());
    }
  }
}

// A report that is written in place is emptied when it is opened, so a
// run refused for another output's name must be refused before that.
TEST_F(ReportFileTest, ARefusedRunLeavesAReportWrittenInPlaceAsItWas) {
  if (!runningAsRoot()) GTEST_SKIP() << "needs root for another user's file";
  const std::string sticky = path_ + "/sticky";
  ASSERT_EQ(mkdir(sticky.c_str(), 0777), 0);
  ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
  ASSERT_EQ(chown(sticky.c_str(), kUnprivilegedUser, kUnprivilegedUser), 0);
  const std::string report = sticky + "/report.txt";
  writeFile(path_ + "/names.csv", "12,APPL.ORDERS\n");
  const struct {
    const char* what;
    std::vector<std::string> options;
  } kCases[] = {
      {"the JSON file is the names file",
       {"--names=names.csv", "--json=names.csv"}},
      {"one file for two outputs", {"--json=a.json", "--html=./a.json"}},
      {"the DOT file is a database", {"--dot=databases/EXAMPLE.db"}},
  };
  for (const auto& c : kCases) {
    writeFile(report, kOldReport);
    ASSERT_EQ(chown(report.c_str(), kUnprivilegedUser, kUnprivilegedUser), 0);
    ASSERT_EQ(chmod(report.c_str(), 0666), 0);
    std::vector<std::string> args = {"trace.trc", "sticky/report.txt", "/N"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ProgramRun r = run(args);
    EXPECT_EQ(r.exitCode, kExitOutputFile) << c.what << "\n" << r.console;
    EXPECT_EQ(readFile(report), kOldReport) << c.what;
  }
  // The same report is written in place by a run that is not refused.
  ProgramRun r = run({"trace.trc", "sticky/report.txt", "/N"});
  EXPECT_EQ(r.exitCode, kExitNormal) << r.console;
  EXPECT_TRUE(contains(readFile(report), "Orvane Deadlock Information"));
  struct stat info;
  ASSERT_EQ(stat(report.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, kUnprivilegedUser) << "the same file, its owner kept";
}

// Every name the system lets a file have works, the longest among them.
TEST_F(ReportFileTest, NamesNearTheLongestAFileMayHaveAreWritten) {
  for (size_t length = NAME_MAX - 8; length <= NAME_MAX + 1; ++length) {
    const std::string report(length, 'r');
    const std::string json(length, 'j');
    ProgramRun r = run({"trace.trc", report, "/N", "--json=" + json});
    if (length > NAME_MAX) {
      EXPECT_EQ(r.exitCode, kExitOutputFile) << length;
      EXPECT_TRUE(contains(r.console, "Cannot open output file.\n'" + report +
                                          "': File name too long\n"))
          << r.console;
      continue;
    }
    EXPECT_EQ(r.exitCode, kExitNormal) << length << "\n" << r.console;
    EXPECT_TRUE(
        contains(readFile(path_ + "/" + report), "Orvane Deadlock Information"))
        << length;
    EXPECT_TRUE(contains(readFile(path_ + "/" + json), "\"kind\":\"summary\""))
        << length;
    std::remove((path_ + "/" + report).c_str());
    std::remove((path_ + "/" + json).c_str());
  }
  EXPECT_TRUE(leftovers().empty());
}

// The report's own permissions and place, for a user who is not root: a
// file the user may not write is refused as opening it would be, before
// the scan; one the user may write but not replace is written in place.
TEST_F(ReportFileTest, TheReportsPermissionsAndPlaceAreHonoured) {
  if (!canRunUnprivileged()) {
    GTEST_SKIP() << "cannot run without root's privileges";
  }
  ASSERT_EQ(chmod(path_.c_str(), 0777), 0);
  ASSERT_EQ(chmod((path_ + "/trace.trc").c_str(), 0644), 0);
  const struct {
    const char* what;
    const char* dir;
    mode_t dirMode;
    const char* file;
    mode_t fileMode;  // 0: no such file before the run
    int exitCode;
    const char* reason;  // the system's, when refused
  } kCases[] = {
      {"a read-only report", "open", 0777, "open/ro.txt", 0444, kExitOutputFile,
       "Permission denied"},
      {"a writable report in a directory the user cannot write", "locked", 0555,
       "locked/report.txt", 0666, kExitNormal, ""},
      {"a new report in a directory the user cannot write", "locked", 0555,
       "locked/new.txt", 0, kExitOutputFile, "Permission denied"},
      {"another user's report in a sticky directory", "sticky", 01777,
       "sticky/report.txt", 0666, kExitNormal, ""},
  };
  for (const auto& c : kCases) {
    // The run's own directory would let it replace the file.
    if (std::string(c.dir) == "sticky" && !runningAsRoot()) continue;
    const std::string dir = path_ + "/" + c.dir;
    mkdir(dir.c_str(), 0700);
    ASSERT_EQ(chmod(dir.c_str(), 0700), 0);
    const std::string file = path_ + "/" + c.file;
    if (c.fileMode != 0) {
      writeFile(file, kOldReport);
      ASSERT_EQ(chmod(file.c_str(), c.fileMode), 0);
    }
    ASSERT_EQ(chmod(dir.c_str(), c.dirMode), 0);
    struct stat before = {};
    stat(file.c_str(), &before);
    ProgramRun r = runVornkapeUnprivileged(path_, {"trace.trc", c.file, "/N"},
                                           "", {"NO_COLOR=1"});
    EXPECT_EQ(r.exitCode, c.exitCode) << c.what << "\n" << r.console;
    struct stat after = {};
    stat(file.c_str(), &after);
    if (c.exitCode != kExitNormal) {
      EXPECT_TRUE(
          contains(r.console, std::string("Cannot open output file.\n'") +
                                  c.file + "': " + c.reason + "\n"))
          << c.what << "\n"
          << r.console;
      EXPECT_FALSE(contains(r.console, "Formatting complete.")) << c.what;
      EXPECT_EQ(fileExists(file), c.fileMode != 0) << c.what;
      if (c.fileMode != 0) {
        EXPECT_EQ(readFile(file), kOldReport) << c.what;
      }
      continue;
    }
    EXPECT_TRUE(contains(readFile(file), "Orvane Deadlock Information"))
        << c.what;
    EXPECT_EQ(after.st_ino, before.st_ino) << c.what << ": written in place";
    EXPECT_EQ(after.st_uid, before.st_uid) << c.what << ": its owner kept";
    EXPECT_EQ(after.st_mode & 07777, c.fileMode) << c.what;
  }
  chmod((path_ + "/locked").c_str(), 0700);  // so that it can be removed
  EXPECT_TRUE(leftovers().empty());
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
// removes the temporary file and leaves the old report. SIGKILL cannot be
// caught: an unnamed temporary file goes with the process, and one under a
// name is removed by the next run that writes in the directory.
TEST_F(ReportFileTest, ASignalLeavesTheOldReportAndNoTemporaryFile) {
  const char* kScript =
      "set -m\n"
      "mkfifo in\n"
      "\"$VORNKAPE\" trace.trc report.txt < in > console 2>&1 &\n"
      "pid=$!\n"
      "exec 3> in\n"
      "i=0; while ! grep -q 'Enter Database Name' console && [ $i -lt 400 ];"
      " do sleep 0.05; i=$((i+1)); done\n"
      "ls -a | grep -c '^\\.vornkape\\.' > during\n"
      "kill -$SIGNAL $pid; wait $pid; echo \"exit=$?\"\n"
      "exec 3>&-\n";
  const struct {
    const char* signal;
    int exitCode;
  } kCases[] = {{"INT", 128 + 2},
                {"TERM", 128 + 15},
                {"HUP", 128 + 1},
                {"KILL", 128 + 9}};
  int probe = open(path_.c_str(), O_TMPFILE | O_WRONLY, 0600);
  const bool unnamedFiles = probe >= 0;
  if (probe >= 0) close(probe);
  for (const auto& c : kCases) {
    writeFile(path_ + "/report.txt", kOldReport);
    std::remove((path_ + "/in").c_str());
    writeFile(path_ + "/script", kScript);
    ProgramRun r =
        runShell(path_, std::string("SIGNAL=") + c.signal + " bash ./script");
    EXPECT_EQ(r.console, "exit=" + std::to_string(c.exitCode) + "\n")
        << c.signal << "\n"
        << r.errors;
    // Unnamed where the file system has such files, else under its name.
    const std::string during = readFile(path_ + "/during");
    EXPECT_TRUE(during == "0\n" || during == "1\n")
        << c.signal << ": the temporary files while the run waits: " << during;
    EXPECT_EQ(readFile(path_ + "/report.txt"), kOldReport) << c.signal;
    if (std::string(c.signal) == "KILL" && !unnamedFiles) {
      EXPECT_EQ(leftovers().size(), 1u) << "under its name";
      EXPECT_EQ(run({"trace.trc", "other.txt", "/N"}).exitCode, kExitNormal);
    }
    EXPECT_TRUE(leftovers().empty()) << c.signal;
  }
}

}  // namespace
