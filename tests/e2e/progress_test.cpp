// Runs under a terminal: --color=auto colours it unless TERM is dumb, and
// the progress line on standard error is seen there once the run has taken
// more than a second, showing the copy of a piped trace and then the scan,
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

// A trace from a pipe is copied (or decompressed) before the scan: the line
// shows the copy, then the scan from its first byte.
TEST_F(ProgressTest, ATerminalSeesTheCopyThenTheScanAndSeesTheLineCleared) {
  const struct {
    const char* what;
    std::string input;
    const char* copy;
  } kCases[] = {
      {"a plain trace", kSlowInput, "vornkape: copying the trace: "},
      {"a compressed trace",
       "rm -f fifo && mkfifo fifo && "
       "(((cat trace.trc; sleep 1.3; cat trace.trc) | gzip > fifo) &) && ",
       "vornkape: decompressing the trace: "},
  };
  for (const auto& c : kCases) {
    ProgramRun run = shell(c.input +
                           "script -qec '\"$VORNKAPE\" fifo report.txt /N' "
                           "/dev/null");
    EXPECT_EQ(run.exitCode, kExitNormal) << c.what << "\n" << run.console;
    EXPECT_TRUE(lineShownAndCleared(run.console)) << c.what << "\n"
                                                  << run.console;
    size_t copy = run.console.find(std::string("\r") + c.copy);
    EXPECT_NE(copy, std::string::npos) << c.what << "\n" << run.console;
    EXPECT_NE(run.console.find("KiB (0%) read, 0 deadlocks\033[K", copy),
              std::string::npos)
        << c.what << ": the scan starts after the copy\n"
        << run.console;
    size_t cleared = run.console.rfind(kClear);
    EXPECT_NE(run.console.find("Formatting complete.", cleared),
              std::string::npos)
        << c.what << ": the summary line follows the cleared line\n"
        << run.console;
  }
}

TEST_F(ProgressTest, ChoicesAndRedirections) {
  const struct {
    const char* what;
    std::string command;
    bool shown;
  } kCases[] = {
      {"standard error redirected",
       kSlowInput + "\"$VORNKAPE\" fifo report.txt /N 2>errors; cat errors",
       false},
      {"--no-progress under a terminal",
       kSlowInput +
           "script -qec '\"$VORNKAPE\" --no-progress fifo report.txt /N' "
           "/dev/null",
       false},
      {"--progress with standard error redirected",
       kSlowInput + "\"$VORNKAPE\" --progress fifo report.txt /N 2>errors; "
                    "cat errors",
       true},
      {"a quick run under a terminal",
       "script -qec '\"$VORNKAPE\" trace.trc report.txt /N' /dev/null", false},
  };
  for (const auto& c : kCases) {
    ProgramRun run = shell(c.command);
    EXPECT_EQ(run.console.find(kLine) != std::string::npos, c.shown)
        << c.what << "\n"
        << run.console;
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

// A terminal that TERM calls dumb knows no escape sequences: --color=auto
// prints none, and the progress line is cleared with blanks. --help
// colours only where --color=auto would.
TEST_F(ProgressTest, ADumbTerminalGetsNoEscapeSequences) {
  const struct {
    const char* what;
    std::string command;
    bool escapes;
  } kCases[] = {
      {"--color=auto and the progress line under TERM=dumb",
       kSlowInput + "TERM=dumb script -qec "
                    "'\"$VORNKAPE\" --color=auto fifo report.txt /N' /dev/null",
       false},
      {"--help under TERM=dumb",
       "TERM=dumb script -qec '\"$VORNKAPE\" --help' /dev/null", false},
      {"--help into a pipe", "\"$VORNKAPE\" --help | cat", false},
      {"--help under a terminal that knows colours",
       "TERM=xterm script -qec '\"$VORNKAPE\" --help' /dev/null", true},
      {"--help --color=always into a pipe",
       "\"$VORNKAPE\" --help --color=always | cat", true},
      {"--color=always under TERM=dumb",
       "TERM=dumb script -qec "
       "'\"$VORNKAPE\" --color=always trace.trc report.txt /N' /dev/null",
       true},
  };
  for (const auto& c : kCases) {
    ProgramRun run = runShell(dir_.path(), c.command);
    EXPECT_EQ(run.exitCode, kExitNormal) << c.what << "\n" << run.console;
    EXPECT_EQ(run.console.find('\033') != std::string::npos, c.escapes)
        << c.what << "\n"
        << run.console;
  }
}

// On a dumb terminal each line is written over the one before with blanks
// where the new one is shorter (the scan's line after the decompression's),
// and the last is blanked out before the summary.
TEST_F(ProgressTest, ADumbTerminalSeesEachLineWrittenOverTheLast) {
  ProgramRun run = runShell(
      dir_.path(),
      "rm -f fifo && mkfifo fifo && "
      "(((cat trace.trc; sleep 1.3; cat trace.trc) | gzip > fifo) &) && "
      "TERM=dumb script -qec "
      "'\"$VORNKAPE\" --color=auto fifo report.txt /N' /dev/null");
  ASSERT_EQ(run.exitCode, kExitNormal) << run.console;
  const std::string& text = run.console;
  size_t covered = 0;  // the columns the line drawn last took
  int lines = 0;
  for (size_t at = text.find(kLine); at != std::string::npos;
       at = text.find(kLine, at + 1)) {
    size_t end = text.find('\r', at + 1);
    ASSERT_NE(end, std::string::npos) << text;
    size_t drawn = end - at - 1;
    EXPECT_GE(drawn, covered) << "line " << lines << " leaves the last one's "
                              << "end\n"
                              << text;
    covered = text.find_last_not_of(' ', end - 1) - at;
    ++lines;
  }
  EXPECT_GE(lines, 2) << "the decompression's line, then the scan's\n" << text;
  std::string clear = "\r" + std::string(covered, ' ') + "\r";
  EXPECT_NE(text.find(clear + "Formatting complete."), std::string::npos)
      << "the line is blanked out before the summary\n"
      << text;
  EXPECT_EQ(text.find('\033'), std::string::npos) << text;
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
      env +
      "\"$VORNKAPE\" --progress trace.trc report.txt LOCKED 2>errors; "
      "echo \"exit=$?\"; cat errors");
  EXPECT_NE(run.console.find("exit=0\n"), std::string::npos) << run.console;
  EXPECT_NE(run.console.find("; waiting for a lock on database LOCKED for "),
            std::string::npos)
      << run.console;
  EXPECT_TRUE(lineShownAndCleared(run.console)) << run.console;
}

}  // namespace
