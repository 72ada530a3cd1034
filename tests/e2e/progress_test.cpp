// Runs under a terminal: --color=auto colours it, and the progress line on
// standard error is seen there once the run has taken more than a second,
// cleared at its end, never in a redirected run unless forced, and naming a
// database lock the run waits on. The terminal is a pseudo-terminal made by
// script(1).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "driver/driver.h"
#include "tests/support/shell_run.h"
#include "tests/support/test_files.h"

namespace {

const std::string kExampleTrace =
    std::string(VORNKAPE_SOURCE_DIR) + "/examples/example.trc";
const std::string kExampleDatabase =
    std::string(VORNKAPE_ENGINE_HOME) + "/databases/EXAMPLE.db";
constexpr char kLine[] = "\rvornkape: ";
constexpr char kClear[] = "\r\033[K";

// A trace that arrives through a FIFO in two halves, 1.3 s apart, so that
// the run takes more than a second.
const std::string kSlowInput =
    "rm -f fifo && mkfifo fifo && "
    "((cat trace.trc; sleep 1.3; cat trace.trc) > fifo &) && ";

// Whether the last progress line drawn in text is cleared after it.
bool lineShownAndCleared(const std::string& text) {
  size_t line = text.rfind(kLine);
  return line != std::string::npos &&
         text.find(kClear, line + 1) != std::string::npos;
}

class ProgressTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.valid());
    writeFile(dir_.path() + "/trace.trc", readFile(kExampleTrace));
  }
  ProgramRun shell(const std::string& command) {
    return runShell(dir_.path(), command, {"NO_COLOR=1"});
  }
  TempDirectory dir_;
};

TEST_F(ProgressTest, ATerminalSeesTheLineAndSeesItCleared) {
  ProgramRun run = shell(kSlowInput +
                         "script -qec '\"$VORNKAPE\" fifo report.txt /N' "
                         "/dev/null");
  EXPECT_EQ(run.exitCode, kExitNormal) << run.console;
  EXPECT_TRUE(lineShownAndCleared(run.console)) << run.console;
  EXPECT_NE(run.console.find("KiB read, 0 deadlocks\033[K"), std::string::npos)
      << run.console;
  size_t cleared = run.console.rfind(kClear);
  EXPECT_NE(run.console.find("Formatting complete.", cleared),
            std::string::npos)
      << "the summary line follows the cleared line\n" << run.console;
}

TEST_F(ProgressTest, ChoicesAndRedirections) {
  const struct {
    const char* what;
    std::string command;
    bool shown;
  } kCases[] = {
      {"standard error redirected", kSlowInput +
           "\"$VORNKAPE\" fifo report.txt /N 2>errors; cat errors", false},
      {"--no-progress under a terminal", kSlowInput +
           "script -qec '\"$VORNKAPE\" --no-progress fifo report.txt /N' "
           "/dev/null", false},
      {"--progress with standard error redirected", kSlowInput +
           "\"$VORNKAPE\" --progress fifo report.txt /N 2>errors; "
           "cat errors", true},
      {"a quick run under a terminal",
       "script -qec '\"$VORNKAPE\" trace.trc report.txt /N' /dev/null",
       false},
  };
  for (const auto& c : kCases) {
    ProgramRun run = shell(c.command);
    EXPECT_EQ(run.console.find(kLine) != std::string::npos, c.shown)
        << c.what << "\n" << run.console;
    if (c.shown) {
      EXPECT_TRUE(lineShownAndCleared(run.console)) << c.what;
    }
  }
}

// --color=auto colours a console that is a terminal, and only that.
TEST_F(ProgressTest, ColourAutoFollowsTheTerminal) {
  ProgramRun terminal = runShell(
      dir_.path(),
      "script -qec '\"$VORNKAPE\" --color=auto trace.trc report.txt /N' "
      "/dev/null");
  EXPECT_NE(terminal.console.find("\033[0m\033[36mFormatting complete."),
            std::string::npos)
      << terminal.console;
  ProgramRun piped = runShell(
      dir_.path(), "\"$VORNKAPE\" --color=auto trace.trc report.txt /N");
  EXPECT_EQ(piped.console.find('\033'), std::string::npos) << piped.console;
}

TEST_F(ProgressTest, AWaitOnADatabaseLockIsNamed) {
  const std::string& dir = dir_.path();
  mkdir((dir + "/databases").c_str(), 0755);
  writeFile(dir + "/databases/LOCKED.db", readFile(kExampleDatabase));
  const std::string env = "VORNKAPE_DB_DIR=" + dir + "/databases ";
  // The first run binds the package; the second meets a writer's lock held
  // for 3 s.
  ProgramRun bind = shell(env + "\"$VORNKAPE\" trace.trc report.txt LOCKED");
  ASSERT_EQ(bind.exitCode, kExitNormal) << bind.console;
  ProgramRun run = shell(
      "rm -f started; ((echo 'BEGIN EXCLUSIVE;'; touch started; sleep 3; "
      "echo 'COMMIT;') | sqlite3 databases/LOCKED.db &) && "
      "while [ ! -e started ]; do sleep 0.05; done; sleep 0.2; " +
      env + "\"$VORNKAPE\" --progress trace.trc report.txt LOCKED 2>errors; "
      "echo \"exit=$?\"; cat errors");
  EXPECT_NE(run.console.find("exit=0\n"), std::string::npos) << run.console;
  EXPECT_NE(run.console.find("; waiting for a lock on database LOCKED for "),
            std::string::npos)
      << run.console;
  EXPECT_TRUE(lineShownAndCleared(run.console)) << run.console;
}

}  // namespace
