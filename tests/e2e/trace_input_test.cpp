// Traces from anywhere: standard input, pipes, FIFOs and compressed files
// give the same report as the plain file; input that cannot be read to its
// end is an error with what was read reported and marked incomplete.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/driver.h"
#include "tests/support/run_program.h"
#include "tests/support/shell_run.h"
#include "tests/support/test_files.h"

namespace {

// One example trace is fed to the program by many routes, and the reports are compared with a
// baseline that SetUp makes from the plain file. The checks are therefore about agreement between
// routes more than about the report's contents. Failures come from two sources: shell commands
// that cut or damage compressed data, and a preloaded library, steered by VORNKAPE_FAIL_
// variables, that makes a chosen read fail. A failed run must then differ from a clean one in its
// exit code, its console message and the mark in its report.
const std::string kExampleTrace =
    std::string(VORNKAPE_SOURCE_DIR) + "/examples/example.trc";
// The leading newline makes this match only at the start of a line.
constexpr char kIncomplete[] = "\n*** This report is incomplete: ";
constexpr char kReadFailed[] =
    "Error reading input file: the report is incomplete.\n";

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class TraceInputTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.valid());
    writeFile(dir_.path() + "/trace.trc", readFile(kExampleTrace));
    ProgramRun plain = runVornkape(
        dir_.path(), {"trace.trc", "plain.txt", "/N"}, "", {"NO_COLOR=1"});
    ASSERT_EQ(plain.exitCode, kExitNormal) << plain.console;
    plainReport_ = readFile(dir_.path() + "/plain.txt");
    ASSERT_TRUE(contains(plainReport_, "Deadlock")) << plainReport_;
  }

  // Runs command in the test's directory. NO_COLOR keeps escape sequences out of the console text
  // that tests compare, and env adds a case's own variables after it.
  ProgramRun shell(const std::string& command,
                   const std::vector<std::string>& env = {}) {
    std::vector<std::string> all = {"NO_COLOR=1"};
    all.insert(all.end(), env.begin(), env.end());
    return runShell(dir_.path(), command, all);
  }

  std::string report() { return readFile(dir_.path() + "/report.txt"); }

  TempDirectory dir_;
  std::string plainReport_;
};

TEST_F(TraceInputTest, EveryWayInGivesThePlainReport) {
  const struct {
    const char* what;
    const char* command;
  } kCases[] = {
      {"- reads standard input from a file",
       "\"$VORNKAPE\" - report.txt /N < trace.trc"},
      {"- reads standard input from a pipe",
       "cat trace.trc | \"$VORNKAPE\" - report.txt /N"},
      {"/dev/stdin as a pipe is read, not taken for an empty trace",
       "cat trace.trc | \"$VORNKAPE\" /dev/stdin report.txt /N"},
      {"a FIFO",
       "mkfifo fifo && (cat trace.trc > fifo &) && "
       "\"$VORNKAPE\" fifo report.txt /N"},
      {"a gzip file, whatever its name",
       "gzip -c trace.trc > z.trc && \"$VORNKAPE\" z.trc report.txt /N"},
      {"a zstd file",
       "zstd -q -c trace.trc > z.zst && "
       "\"$VORNKAPE\" z.zst report.txt /N"},
      {"an xz file",
       "xz -c trace.trc > z.xz && \"$VORNKAPE\" z.xz report.txt /N"},
      {"gzip through a pipe",
       "gzip -c trace.trc | \"$VORNKAPE\" - report.txt /N"},
      {"xz through a FIFO",
       "mkfifo fifo && (xz -c trace.trc > fifo &) && "
       "\"$VORNKAPE\" fifo report.txt /N"},
      {"two gzip members one after the other",
       "(head -n 40 trace.trc | gzip -c; tail -n +41 trace.trc | gzip -c) "
       "> z.gz && \"$VORNKAPE\" z.gz report.txt /N"},
      {"two zstd frames one after the other",
       "(head -n 40 trace.trc | zstd -q -c; tail -n +41 trace.trc | "
       "zstd -q -c) > z.zst && \"$VORNKAPE\" z.zst report.txt /N"},
  };
  for (const auto& c : kCases) {
    std::remove((dir_.path() + "/report.txt").c_str());
    std::remove((dir_.path() + "/fifo").c_str());
    ProgramRun run = shell(c.command);
    EXPECT_EQ(run.exitCode, kExitNormal) << c.what << "\n"
                                         << run.console << run.errors;
    EXPECT_TRUE(contains(run.console, "Formatting complete.")) << c.what;
    EXPECT_EQ(report(), plainReport_) << c.what;
    EXPECT_EQ(run.errors, "") << c.what;
  }
}

TEST_F(TraceInputTest, ReportToStandardOutputKeepsTheConsoleApart) {
  ProgramRun run = shell("\"$VORNKAPE\" trace.trc - /N");
  EXPECT_EQ(run.exitCode, kExitNormal);
  EXPECT_EQ(run.console, plainReport_) << "standard output holds the report";
  EXPECT_TRUE(contains(run.errors, "Output file is '-'\n"));
  EXPECT_TRUE(contains(run.errors, "Formatting complete.\n"));

  // "-" typed at the output prompt: the prompts were on standard output
  // already, the report follows them there and the console moves away.
  ProgramRun typed = shell("echo - | \"$VORNKAPE\" trace.trc /N");
  EXPECT_EQ(typed.exitCode, kExitNormal) << typed.errors;
  ASSERT_GE(typed.console.size(), plainReport_.size());
  EXPECT_EQ(typed.console.substr(typed.console.size() - plainReport_.size()),
            plainReport_)
      << "- typed at the output prompt";
  EXPECT_TRUE(contains(typed.console, "Enter output file name ==>"));
  EXPECT_TRUE(contains(typed.errors, "Formatting complete.\n"));

  // A reader of the report that goes away midway: a message and exit code
  // 3, not a silent end by SIGPIPE. The report is larger than a pipe holds.
  ProgramRun broken = shell(
      "for i in $(seq 40); do cat trace.trc; done > big.trc && "
      "bash -c '\"$VORNKAPE\" big.trc - /N | head -c 100 >/dev/null; "
      "echo \"exit=${PIPESTATUS[0]}\" >&2'");
  EXPECT_TRUE(contains(broken.errors,
                       "\nError closing output file.\n"
                       "'-': Broken pipe\n"))
      << broken.errors;
  EXPECT_TRUE(contains(broken.errors, "exit=3\n")) << broken.errors;

  ProgramRun both = shell("cat trace.trc | \"$VORNKAPE\" - - /N");
  EXPECT_EQ(both.exitCode, kExitNormal) << both.errors;
  EXPECT_EQ(both.console, plainReport_);
  EXPECT_FALSE(contains(both.errors, "cannot be the same")) << both.errors;
}

// Every output on standard output whose reader has gone before the run
// writes (the pipe's read end closed, so that no write can land first)
// ends with exit code 3 and a message naming "-", never by SIGPIPE.
TEST_F(TraceInputTest, AReaderOfStandardOutputThatIsGoneIsAnError) {
  const struct {
    const char* arguments;
    const char* message;
  } kCases[] = {
      {"trace.trc - /N", "\nError closing output file.\n'-': Broken pipe\n"},
      {"--json=- trace.trc report.txt /N",
       "Error writing output file '-': Broken pipe.\n"},
      {"--html=- trace.trc report.txt /N",
       "Error writing output file '-': Broken pipe.\n"},
      {"--dot=- trace.trc report.txt /N", "\nError writing DOT file '-'"},
      {"--summary=- trace.trc report.txt /N",
       "\nError writing summary file '-'"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.arguments);
    ProgramRun run = shell(
        "python3 -c 'import os, subprocess, sys\n"
        "read, write = os.pipe()\n"
        "os.close(read)\n"
        "print(\"exit=%d\" % subprocess.call(sys.argv[1:], stdout=write), "
        "file=sys.stderr)' \"$VORNKAPE\" " +
        std::string(c.arguments));
    EXPECT_TRUE(contains(run.errors, c.message)) << run.errors;
    EXPECT_TRUE(contains(run.errors, "exit=3\n")) << run.errors;
  }
}

// Input that stops being readable: each run exits with kExitReadError, says
// which file and why, and its report is what was read, marked incomplete at
// its end.
TEST_F(TraceInputTest, InputThatCannotBeReadToItsEndIsAnError) {
  const std::string preload =
      std::string("LD_PRELOAD=") + VORNKAPE_FAULT_PRELOAD;
  const std::string noAsanOrder = "ASAN_OPTIONS=verify_asan_link_order=0";
  const struct {
    const char* what;
    const char* command;
    std::vector<std::string> env;
    const char* name;    // the file the message names
    const char* reason;  // the system's reason, as far as it is fixed
  } kCases[] = {
      {"gzip through a pipe broken midway",
       "gzip -c trace.trc | head -c 900 | \"$VORNKAPE\" - report.txt /N",
       {},
       "-",
       "the compressed data ends before its end"},
      {"a zstd file cut short",
       "zstd -q -c trace.trc | head -c 900 > z.zst && "
       "\"$VORNKAPE\" z.zst report.txt /N",
       {},
       "z.zst",
       "the compressed data ends before its end"},
      {"an xz file cut short",
       "xz -c trace.trc | head -c 900 > z.xz && "
       "\"$VORNKAPE\" z.xz report.txt /N",
       {},
       "z.xz",
       "the compressed data ends before its end"},
      {"damaged gzip data",
       "gzip -c trace.trc > z.gz && printf 'XXXXXXXX' | "
       "dd of=z.gz bs=1 seek=900 conv=notrunc 2>/dev/null && "
       "\"$VORNKAPE\" z.gz report.txt /N",
       {},
       "z.gz",
       "damaged gzip data"},
      {"a read error on a pipe",
       "cat trace.trc | \"$VORNKAPE\" - report.txt /N",
       {preload, noAsanOrder, "VORNKAPE_FAULT=pipe-read",
        "VORNKAPE_FAULT_AT=2"},
       "-",
       "Input/output error"},
      {"a read error in the middle of a file (the fourth read)",
       "\"$VORNKAPE\" big.trc report.txt /N",
       {preload, noAsanOrder, "VORNKAPE_FAULT=pread", "VORNKAPE_FAULT_AT=4"},
       "big.trc",
       "Input/output error (at offset"},
      {"every read failing from the second on",
       "\"$VORNKAPE\" trace.trc report.txt /N",
       {preload, noAsanOrder, "VORNKAPE_FAULT=pread", "VORNKAPE_FAULT_AT=2",
        "VORNKAPE_FAULT_PERSIST=1"},
       "trace.trc",
       "Input/output error (at offset"},
  };
  // The example is read in one go; a trace of many blocks is read in many.
  ProgramRun make = shell(
      "for i in $(seq 30); do cat trace.trc; done > big.trc && "
      "\"$VORNKAPE\" big.trc big.txt /N");
  ASSERT_EQ(make.exitCode, kExitNormal) << make.console;
  for (const auto& c : kCases) {
    std::remove((dir_.path() + "/report.txt").c_str());
    ProgramRun run = shell(c.command, c.env);
    const std::string whole = std::string(c.name) == "big.trc"
                                  ? readFile(dir_.path() + "/big.txt")
                                  : plainReport_;
    EXPECT_EQ(run.exitCode, kExitReadError) << c.what << "\n" << run.console;
    EXPECT_TRUE(contains(run.console, std::string(kReadFailed) + "'" + c.name +
                                          "': " + c.reason))
        << c.what << "\n"
        << run.console;
    EXPECT_FALSE(contains(run.console, "Formatting complete.")) << c.what;
    EXPECT_FALSE(contains(run.console, "No deadlock traces found.")) << c.what;
    std::string r = report();
    EXPECT_EQ(r.rfind("\nOrvane Deadlock Information\n", 0), 0u) << c.what;
    size_t mark = r.rfind(kIncomplete);
    ASSERT_NE(mark, std::string::npos) << c.what << "\n" << r;
    EXPECT_TRUE(contains(r.substr(mark), c.reason)) << c.what;
    EXPECT_EQ(r.back(), '\n') << c.what;
    EXPECT_LT(r.size(), whole.size() + 300) << c.what;
  }
}

// Every read of a run failing in turn, once and from then on: each run
// either gives the clean run's report and exit code 0, or says what went
// wrong, exits with kExitReadError and marks its report incomplete.
TEST_F(TraceInputTest, EachReadOfARunFailingInTurn) {
  ProgramRun make = shell(
      "for i in $(seq 30); do cat trace.trc; done > big.trc && "
      "\"$VORNKAPE\" big.trc clean.txt /N");
  ASSERT_EQ(make.exitCode, kExitNormal) << make.console;
  const std::string clean = readFile(dir_.path() + "/clean.txt");
  const std::string preload =
      std::string("LD_PRELOAD=") + VORNKAPE_FAULT_PRELOAD;
  int failedRuns = 0;
  for (bool persistent : {false, true}) {
    bool untouched = false;  // a run that makes fewer reads than N
    for (int n = 1; n <= 200 && !untouched; ++n) {
      std::vector<std::string> env = {
          preload, "ASAN_OPTIONS=verify_asan_link_order=0",
          "VORNKAPE_FAULT=pread", "VORNKAPE_FAULT_AT=" + std::to_string(n)};
      if (persistent) env.push_back("VORNKAPE_FAULT_PERSIST=1");
      std::remove((dir_.path() + "/report.txt").c_str());
      ProgramRun run = shell("\"$VORNKAPE\" big.trc report.txt /N", env);
      std::string r = report();
      std::string what = std::string(persistent ? "from" : "at") + " read " +
                         std::to_string(n);
      if (run.exitCode == kExitNormal) {
        EXPECT_EQ(r, clean) << what;
        untouched = r == clean;
        continue;
      }
      ++failedRuns;
      EXPECT_EQ(run.exitCode, kExitReadError) << what << "\n" << run.console;
      EXPECT_TRUE(contains(run.console, std::string(kReadFailed) +
                                            "'big.trc': Input/output error"))
          << what << "\n"
          << run.console;
      EXPECT_NE(r.rfind(kIncomplete), std::string::npos) << what;
    }
    EXPECT_TRUE(untouched) << "the loop reached a read the run never makes";
  }
  EXPECT_GT(failedRuns, 2);
}

}  // namespace
