// The command line and the prompts, run against the built program.
#include "driver/command_line.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/console.h"
#include "tests/support/console_capture.h"
#include "tests/support/run_program.h"

namespace {

// The expected output is put together from these pieces, in the order the program prints them.
// They include the terminal colour sequences, so a changed colour fails a case just as a changed
// word does.
const std::string kBanner =
    "\033[1m\033[36m\nOrvane Deadlock Trace Formatter\n"
    "vornkape 1.0 - deadlock reports from formatted engine traces\n\n";
// Has to match kUsageLines in driver/command_line.cpp character for character, after the switch to
// the information colour that showUsage makes first. A change to the usage text must be made in
// both places.
const std::string kUsage =
    "\033[0m\033[36m"
    "usage: vornkape [trcfmt] [dlfmt] [dbname | /N]\n"
    "\n"
    "This program formats the deadlock traces to a file.\n"
    "To run this program, the deadlock traces must first be\n"
    "collected by turning on traces with the following command:\n"
    "  kavelmon\n"
    "and then formatting the traces with the following command:\n"
    "  mirotap fmt >trcfmt\n"
    "\n"
    "The trcfmt file is the first parameter to this program.\n"
    "The second parameter is the formatted deadlock output file.\n"
    "The third parameter is the database name or the /N option.\n"
    "The /N option requests formatting without using the database.\n"
    "  If this option is specified, the database will not be\n"
    "  accessed for data on the locks involved in the deadlock.\n"
    "  If no database name is specified and this option is not\n"
    "  specified, the user will be prompted for a database name.\n";
// promptForName sets one colour for the question and another for the typed answer, hence a
// sequence on both sides of the text. The answer comes from a supplied input, not a keyboard, so
// it does not appear in the output and the next piece follows directly.
const std::string kInputPrompt =
    "\033[1m\033[36m\nEnter name of file containing the formatted trace ==>"
    "\033[0m\033[32m";
// Ends without a line feed because the prompt that follows it starts with one.
const std::string kNullInput =
    "\033[1m\033[33mSay what? Null input file name entered.";
const std::string kOutputPrompt =
    "\033[1m\033[36m\nEnter output file name ==>\033[0m\033[32m";
// Also leaves its line open; the line feed that starts the echo of the names closes it.
const std::string kSameNames =
    "\033[1m\033[33m\nInput and output file names cannot be the same.";
// Ends a run that reads the trace without a database and finds nothing to report. Such a run still
// exits with 0 and writes its report file.
const std::string kNoDeadlock =
    "\033[1m\033[33mNo deadlock traces found.\n\033[0m";
// The input file's message, then its name and the system's reason.
std::string cannotOpenInput(const std::string& name) {
  return "\033[1m\033[31mCannot open input file.\n'" + name +
         "': No such file or directory\n\033[0m";
}

// The two names as parseCommandLine settled them, after prompts and the fallback to the default
// name. There is a single input line because no case passes further traces.
std::string echo(const std::string& input, const std::string& output) {
  return "\033[0m\033[36m\nInput file is '" + input + "'\nOutput file is '" +
         output + "'\n";
}

// Unlike the file-name prompts it has no line feed in front, since the echo before it ends its own
// line.
const std::string kDatabasePrompt =
    "\033[1m\033[36mEnter Database Name ==> \033[0m\033[32m";
// The last fixed text of a run that goes on to the database. What the engine answers after it is
// checked only in part, through Case::contains.
const std::string kStartUsing = "Executing Start Using Database.\n";

// Expected when the input prompt meets the end of input, which exits with 1. The output prompt has
// no such message, because there the end of input counts as an empty answer.
std::string endOfInput(const std::string& which) {
  return "\033[1m\033[31m\nEnd of input: no " + which +
         " file name entered.\n\033[0m";
}

// Two messages, each with its own switch to the error colour: the first gives the reason, the
// second the general failure. The name appears as the user spelled it, such as "./t.trc", although
// it was recognised as the input file. The cases expect exit code 2.
std::string sameFile(const std::string& output) {
  return "\033[1m\033[31mOutput file '" + output +
         "' is the input file; it is left untouched.\n"
         "\033[1m\033[31mCannot open output file.\n\033[0m";
}

// The refusal of a name left out when standard input is the trace.
const std::string kNothingAsked =
    "\033[1m\033[31m\nThe trace is read from standard input, so nothing can "
    "be asked:\nname the output file and the database (or /N) on the command "
    "line.\n\033[0m";
// Standard input when it is the trace: its first lines are no answers.
const char kTraceLines[] = "0000001  1.15.18.7  sqlrr_appl_request\nmore\n";

// One run of the program and what it must leave behind. With prefixOnly false the whole console
// output has to match and contains is not looked at; with prefixOnly true only the start is
// compared, and contains must not be null because it is searched for.
struct Case {
  const char* why;
  std::vector<std::string> args;
  // Becomes the program's standard input: the answers to the prompts, or the trace itself when the
  // input name is "-". An empty string means that the first read meets the end of input.
  std::string input;
  std::string console;   // the whole console output
  bool prefixOnly;       // the run goes on to the database: compare the start
  const char* contains;  // and the engine's answer, which names the database
  int exitCode;
  // A null pointer means that no report is looked for; it does not check that none was written.
  const char* report;  // the report file that must exist, or nullptr
};

// The working directory holds an empty trace "t.trc".
const Case kCases[] = {
    {"no arguments: usage, both prompts, then the database prompt",
     {},
     "t.trc\nr.rpt\n",
     kBanner + kUsage + kInputPrompt + kOutputPrompt + echo("t.trc", "r.rpt") +
         kDatabasePrompt + kStartUsing,
     true,
     "SQLCODE = -1001\nTokens  = \n",
     3,
     nullptr},
    {"one argument is the input; no usage text",
     {"t.trc"},
     "r.rpt\nDB9\n",
     kBanner + kOutputPrompt + echo("t.trc", "r.rpt") + kDatabasePrompt +
         kStartUsing,
     true,
     "Tokens  = DB9\n",
     3,
     nullptr},
    {"? after valid names: usage and exit 0, colour left at 3",
     {"t.trc", "r.rpt", "?"},
     "",
     kBanner + kUsage,
     false,
     nullptr,
     0,
     nullptr},
    {"?x counts as ?",
     {"?x", "t.trc"},
     "",
     kBanner + kUsage,
     false,
     nullptr,
     0,
     nullptr},
    {"/N alone: usage and both prompts, /N stays",
     {"/N"},
     "t.trc\nr.rpt\n",
     kBanner + kUsage + kInputPrompt + kOutputPrompt + echo("t.trc", "r.rpt") +
         kNoDeadlock,
     false,
     nullptr,
     0,
     "r.rpt"},
    {"/N before three names: the database name wins",
     {"/N", "t.trc", "r.rpt", "DB1"},
     "",
     kBanner + echo("t.trc", "r.rpt") + kStartUsing,
     true,
     "Tokens  = DB1\n",
     3,
     nullptr},
    {"/N after three names: the database name wins",
     {"t.trc", "r.rpt", "DB1", "/N"},
     "",
     kBanner + echo("t.trc", "r.rpt") + kStartUsing,
     true,
     "Tokens  = DB1\n",
     3,
     nullptr},
    {"/Nx counts as /N",
     {"t.trc", "r.rpt", "/Nx"},
     "",
     kBanner + echo("t.trc", "r.rpt") + kNoDeadlock,
     false,
     nullptr,
     0,
     "r.rpt"},
    {"/n is a name",
     {"/n", "r.rpt", "/N"},
     "",
     kBanner + echo("/n", "r.rpt") + cannotOpenInput("/n"),
     false,
     nullptr,
     1,
     nullptr},
    {"a fourth positional argument is ignored",
     {"t.trc", "r.rpt", "DB1", "extra"},
     "",
     kBanner + echo("t.trc", "r.rpt") + kStartUsing,
     true,
     "Tokens  = DB1\n",
     3,
     nullptr},
    {"equal names: notice, output falls back to vornkape.fmt",
     {"t.trc", "t.trc", "/N"},
     "",
     kBanner + kSameNames + echo("t.trc", "vornkape.fmt") + kNoDeadlock,
     false,
     nullptr,
     0,
     "vornkape.fmt"},
    {"names differing only in case are different",
     {"t.trc", "T.TRC", "/N"},
     "",
     kBanner + echo("t.trc", "T.TRC") + kNoDeadlock,
     false,
     nullptr,
     0,
     "T.TRC"},
    {"an empty answer asks again; blanks are a name",
     {"/N"},
     "\n   \nr.rpt\n",
     kBanner + kUsage + kInputPrompt + kNullInput + kInputPrompt +
         kOutputPrompt + echo("   ", "r.rpt") + cannotOpenInput("   "),
     false,
     nullptr,
     1,
     nullptr},
    {"an empty output answer gives vornkape.fmt",
     {"t.trc", "/N"},
     "\n",
     kBanner + kOutputPrompt + echo("t.trc", "vornkape.fmt") + kNoDeadlock,
     false,
     nullptr,
     0,
     "vornkape.fmt"},
    {"an empty argument is an empty name",
     {"", "r.rpt", "/N"},
     "",
     kBanner + echo("", "r.rpt") + cannotOpenInput(""),
     false,
     nullptr,
     1,
     nullptr},
    {"end of input at the input prompt",
     {"/N"},
     "",
     kBanner + kUsage + kInputPrompt + endOfInput("input"),
     false,
     nullptr,
     1,
     nullptr},
    {"end of input after empty answers",
     {"/N"},
     "\n\n",
     kBanner + kUsage + kInputPrompt + kNullInput + kInputPrompt + kNullInput +
         kInputPrompt + endOfInput("input"),
     false,
     nullptr,
     1,
     nullptr},
    {"end of input at the output prompt gives vornkape.fmt, as an empty "
     "answer",
     {"t.trc", "/N"},
     "",
     kBanner + kOutputPrompt + echo("t.trc", "vornkape.fmt") + kNoDeadlock,
     false,
     nullptr,
     0,
     "vornkape.fmt"},
    {"end of input after a partial output answer: the answer is the name",
     {"t.trc", "/N"},
     "r.rpt",
     kBanner + kOutputPrompt + echo("t.trc", "r.rpt") + kNoDeadlock,
     false,
     nullptr,
     0,
     "r.rpt"},
    {"end of input at the output prompt when the input is vornkape.fmt",
     {"vornkape.fmt", "/N"},
     "",
     kBanner + kOutputPrompt + kSameNames +
         echo("vornkape.fmt", "vornkape.fmt") + sameFile("vornkape.fmt"),
     false,
     nullptr,
     2,
     nullptr},
    {"the output is the input under another spelling",
     {"t.trc", "./t.trc", "/N"},
     "",
     kBanner + echo("t.trc", "./t.trc") + sameFile("./t.trc"),
     false,
     nullptr,
     2,
     nullptr},
    {"the output is the input through a link",
     {"t.trc", "link.trc", "/N"},
     "",
     kBanner + echo("t.trc", "link.trc") + sameFile("link.trc"),
     false,
     nullptr,
     2,
     nullptr},
    {"the trace on standard input, no output name: nothing is asked",
     {"-"},
     kTraceLines,
     kBanner + kUsage + kNothingAsked,
     false,
     nullptr,
     1,
     nullptr},
    {"the trace on standard input, no database and no /N",
     {"-", "r.rpt"},
     kTraceLines,
     kBanner + kUsage + kNothingAsked,
     false,
     nullptr,
     1,
     nullptr},
    {"the trace on standard input, an empty database name",
     {"-", "r.rpt", "", "/N"},
     kTraceLines,
     kBanner + kUsage + kNothingAsked,
     false,
     nullptr,
     1,
     nullptr},
    {"- typed at the input prompt: the usage text is not shown again",
     {"/N"},
     "-\nr.rpt\n",
     kBanner + kUsage + kInputPrompt + kNothingAsked,
     false,
     nullptr,
     1,
     nullptr},
    {"the trace on standard input with every name: nothing to ask",
     {"/N", "-", "r.rpt"},
     "",
     kBanner + echo("-", "r.rpt") + kNoDeadlock,
     false,
     nullptr,
     0,
     "r.rpt"},
    {"the trace on standard input, a database named: nothing to ask",
     {"-", "r.rpt", "DB9"},
     "",
     kBanner + echo("-", "r.rpt") + kStartUsing,
     true,
     "Tokens  = DB9\n",
     3,
     nullptr},
    {"the input is vornkape.fmt and the output falls back to it",
     {"vornkape.fmt", "vornkape.fmt", "/N"},
     "",
     kBanner + kSameNames + echo("vornkape.fmt", "vornkape.fmt") +
         sameFile("vornkape.fmt"),
     false,
     nullptr,
     2,
     nullptr},
};

// Each case runs in a fresh directory, so a report written by one cannot become the input or
// output of another. The directory is also where the program runs, which is why the table can use
// bare file names.
TEST(CommandLineTest, RunsAsTheTableSays) {
  const std::string kTrace = "this trace is never overwritten\n";
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    TempDirectory temp;
    const std::string& dir = temp.path();
    writeFile(dir + "/t.trc", kTrace);
    // Present from the start because some cases use the default output name as the input. Where
    // the output falls back to this name and the input is another file, the report replaces this
    // text, so only t.trc can be compared with kTrace in every case.
    writeFile(dir + "/vornkape.fmt", kTrace);
    // The link's target is relative and so resolves inside the same temporary directory, giving
    // t.trc a second name that differs as text. Comparing names alone would not find that input
    // and output are one file.
    ASSERT_EQ(symlink("t.trc", (dir + "/link.trc").c_str()), 0);

    ProgramRun run = runVornkape(dir, c.args, c.input);
    if (c.prefixOnly) {
      // If the output is shorter than the prefix, substr returns what there is and the comparison
      // fails with both texts shown.
      EXPECT_EQ(run.console.substr(0, c.console.size()), c.console);
      // The token shows which name reached the engine. For "/N t.trc r.rpt DB1" it must be DB1,
      // which proves that the database name overrode /N.
      EXPECT_NE(run.console.find(c.contains), std::string::npos) << run.console;
    } else {
      EXPECT_EQ(run.console, c.console);
    }
    EXPECT_EQ(run.exitCode, c.exitCode);
    // Holds for refused runs as well: naming the input as output, by "./t.trc" or through the
    // link, must not truncate the trace before the refusal.
    EXPECT_EQ(readFile(dir + "/t.trc"), kTrace);
    if (c.report != nullptr) {
      // The heading is not part of kTrace, so finding it in vornkape.fmt shows that a report was
      // written over the text placed there.
      EXPECT_NE(
          readFile(dir + "/" + c.report).find("Orvane Deadlock Information"),
          std::string::npos);
    }
  }
}

// readConsoleLine with a caller's buffer never writes past it.
TEST(ReadConsoleLineTest, KeepsToTheBuffer) {
  ConsoleCapture console("abcdefghij\nxy\nlast");
  char buffer[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  char guard = '#';
  // A size of 5 leaves room for four characters and the terminating null, so "abcdefghij" is cut
  // to "abcd".
  ASSERT_NE(readConsoleLine(buffer, 5), nullptr);
  EXPECT_STREQ(buffer, "abcd");
  EXPECT_EQ(buffer[5], 0);
  EXPECT_EQ(guard, '#');
  ASSERT_NE(readConsoleLine(buffer, sizeof buffer), nullptr);
  EXPECT_STREQ(buffer, "xy");  // the rest of the long line was dropped
  std::string line;
  EXPECT_TRUE(readConsoleLine(line));
  EXPECT_EQ(line, "last");  // ended by the end of input
  // Text that the end of input cuts off still counts as a line; only the next read, which finds
  // nothing at all, reports the end. That read leaves the string alone, which is why promptForName
  // clears its answer before reading.
  EXPECT_FALSE(readConsoleLine(line));
  EXPECT_EQ(line, "last");  // unchanged at end of input
  // The buffer form reports the end with a null pointer and likewise keeps the earlier "xy", so
  // callers must test the result and not the buffer.
  EXPECT_EQ(readConsoleLine(buffer, sizeof buffer), nullptr);
  EXPECT_STREQ(buffer, "xy");
}

// The string form has no size to cut to, so a 5000-character name must come back complete. File
// names depend on this, since a shortened one could name a different file.
TEST(ReadConsoleLineTest, LongNamesAreKeptWhole) {
  std::string longName(5000, 'n');
  ConsoleCapture console(longName + "\n");
  std::string line;
  EXPECT_TRUE(readConsoleLine(line));
  EXPECT_EQ(line, longName);
}

}  // namespace
