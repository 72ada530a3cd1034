// The long options as a user meets them: each option's effect on the
// console, "--", unknown options and values of a wrong form. Runs the built
// program on the shipped example trace without a database.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/driver.h"
#include "tests/support/run_program.h"

namespace {

// Built from the source directory set at compile time, so the trace is found whatever directory
// the test is started in.
const std::string kExampleTrace =
    std::string(VORNKAPE_SOURCE_DIR) + "/examples/example.trc";

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Each row is one run of the program, and rows share no files, so they can be added or reordered
// freely. The checks look for pieces of the console text only: a row says nothing about output it
// does not list, nor about what the report holds.
TEST(CommandLineOptionsTest, EachOptionAsTheConsoleShowsIt) {
  const struct {
    // Put into every failure message, since all rows run in one test and nothing else tells which
    // one failed.
    const char* what;
    // File names here are relative to the row's own directory, where trace.trc is the only file
    // written beforehand. That is why the row with "--" ends with kExitInputFile: its trace name,
    // --x, does not exist there.
    std::vector<std::string> args;
    std::vector<std::string> env;
    int exitCode;
    // Each part is looked for on its own, so neither their order nor how often they occur is
    // checked. Where order matters, the text stands in one string, as with the colour codes
    // directly before "Unknown option '--explian'." and before its hint.
    std::vector<std::string> consoleHas;
    // A part here must occur nowhere in the console. "\033" rules out every escape sequence, and
    // "Input file" shows that the run ended before it named its files. An empty list checks
    // nothing.
    std::vector<std::string> consoleLacks;
  } kCases[] = {
      {"--version: the name, the version and SQLite's",
       {"--version"},
       {},
       kExitNormal,
       {"vornkape 1.0\nSQLite 3."},
       {"Orvane", "\033"}},
      {"--version wins over names",
       {"trace.trc", "--version", "report.txt", "/N"},
       {},
       kExitNormal,
       {"vornkape 1.0\n"},
       {"Input file"}},
      {"--help: the usage text and every option",
       {"--help"},
       {},
       kExitNormal,
       {"usage: vornkape", "--color=auto|always|never", "--progress",
        "--version", "  --  "},
       {"Input file"}},
      {"--help goes to standard output also beside a report named -",
       {"trace.trc", "-", "--help"},
       {},
       kExitNormal,
       {"usage: vornkape", "--color=auto|always|never"},
       {}},
      {"--color=always is today's console",
       {"--color=always", "trace.trc", "report.txt", "/N"},
       {},
       kExitNormal,
       {"\033[1m\033[36m\nOrvane", "\033[0m\033[36mFormatting complete."},
       {}},
      {"--color=never",
       {"--color=never", "trace.trc", "report.txt", "/N"},
       {},
       kExitNormal,
       {"\nOrvane Deadlock Trace Formatter\n", "Formatting complete."},
       {"\033"}},
      {"--color=auto through a pipe has no colour",
       {"trace.trc", "report.txt", "/N", "--color=auto"},
       {},
       kExitNormal,
       {"Formatting complete."},
       {"\033"}},
      {"NO_COLOR still turns colour off with --color=always",
       {"--color=always", "trace.trc", "report.txt", "/N"},
       {"NO_COLOR=1"},
       kExitNormal,
       {"Formatting complete."},
       {"\033"}},
      {"a colour value of a wrong form",
       {"--color=sometimes"},
       {},
       kExitUsage,
       {"Option --color takes auto, always or never.", "Try 'vornkape --help'"},
       {"Input file"}},
      {"an unknown option",
       {"trace.trc", "--colour=never"},
       {},
       kExitUsage,
       {"Unknown option '--colour'.", "Try 'vornkape --help' for the options."},
       {"Input file"}},
      {"an option without its value",
       {"--json"},
       {},
       kExitUsage,
       {"Option --json needs a value: --json=FILE."},
       {}},
      {"a value for an option that takes none",
       {"--version=2"},
       {},
       kExitUsage,
       {"Option --version takes no value."},
       {"SQLite"}},
      {"-- ends the options: --x is the trace's name",
       {"--", "--x", "report.txt", "/N"},
       {},
       kExitInputFile,
       {"Input file is '--x'", "Cannot open input file."},
       {}},
      {"an unknown option is an error in the error colour, then the hint",
       {"--explian", "trace.trc", "report.txt", "/N"},
       {},
       kExitUsage,
       {"\033[1m\033[31mUnknown option '--explian'.\n\033[0m\033[36mTry "
        "'vornkape --help' for the options.\n\033[0m"},
       {"Input file"}},
      {"an unknown option that looks like a file name is never one",
       {"--trace.trc", "report.txt", "/N"},
       {},
       kExitUsage,
       {"Unknown option '--trace.trc'."},
       {"Input file"}},
      {"--explain and --dot leave the console as it is",
       {"trace.trc", "--explain", "report.txt", "--dot=waits.dot", "/N"},
       {},
       kExitNormal,
       {"Input file is 'trace.trc'\nOutput file is 'report.txt'\n\033[0m"
        "\033[36mFormatting complete.\n"},
       {"Error", "DOT"}},
      {"--progress and --no-progress leave the console as it is",
       {"--no-progress", "trace.trc", "report.txt", "/N", "--progress"},
       {},
       kExitNormal,
       {"Formatting complete."},
       {}},
  };
  for (const auto& c : kCases) {
    // A new directory for each row, so no report or waits.dot from an earlier row can affect the
    // next one.
    TempDirectory temp;
    const std::string& dir = temp.path();
    // Written for every row, also those that stop before reading it, so that a usage error cannot
    // come from a missing trace.
    writeFile(dir + "/trace.trc", readFile(kExampleTrace));
    ProgramRun run = runVornkape(dir, c.args, "", c.env);
    // EXPECT rather than ASSERT: a wrong exit code still lets the console checks and the remaining
    // rows run.
    EXPECT_EQ(run.exitCode, c.exitCode) << c.what << "\n" << run.console;
    for (const std::string& part : c.consoleHas) {
      EXPECT_TRUE(contains(run.console, part))
          << c.what << ": no '" << part << "' in\n"
          << run.console;
    }
    for (const std::string& part : c.consoleLacks) {
      EXPECT_FALSE(contains(run.console, part))
          << c.what << ": '" << part << "' in\n"
          << run.console;
    }
  }
}

}  // namespace
