#include "driver/command_line.h"

#include <cstdio>
#include <cstring>

#include "base/console.h"
#include "db/connection.h"
#include "driver/console_setup.h"
#include "driver/driver.h"
#include "trace/deadlock_model.h"
#include "trace/run_config.h"
#include "trace/scan_state.h"

namespace {

const char* const kUsageLines[] = {
    "usage: vornkape [trcfmt] [dlfmt] [dbname | /N]\n",
    "\n",
    "This program formats the deadlock traces to a file.\n",
    "To run this program, the deadlock traces must first be\n",
    "collected by turning on traces with the following command:\n",
    "  kavelmon\n",
    "and then formatting the traces with the following command:\n",
    "  mirotap fmt >trcfmt\n",
    "\n",
    "The trcfmt file is the first parameter to this program.\n",
    "The second parameter is the formatted deadlock output file.\n",
    "The third parameter is the database name or the /N option.\n",
    "The /N option requests formatting without using the database.\n",
    "  If this option is specified, the database will not be\n",
    "  accessed for data on the locks involved in the deadlock.\n",
    "  If no database name is specified and this option is not\n",
    "  specified, the user will be prompted for a database name.\n",
};

// Shows prompt and reads the answer; false at end of input.
bool promptForName(const char* prompt, std::string& answer) {
  setConsoleColour(kColourBanner);
  consolePrint("%s", prompt);
  setConsoleColour(kColourTyped);
  answer.clear();
  return readConsoleLine(answer);
}

// A trace read from standard input leaves nothing there to answer a
// prompt with: the answers would be its first lines. So a name the command
// line leaves out is refused instead of asked for.
int refuseNamesAfterStandardInput(bool usageShown) {
  if (!usageShown) showUsage();
  setConsoleColour(kColourError);
  consolePrint(
      "\nThe trace is read from standard input, so nothing can be asked:\n"
      "name the output file and the database (or /N) on the command line.\n");
  setConsoleColour(kColourNormal);
  return kExitInputFile;
}

// The input prompt asks until it gets a name, so the end of standard input
// there ends the run instead of asking for ever.
int endOfInputAtInputPrompt() {
  setConsoleColour(kColourError);
  consolePrint("\nEnd of input: no input file name entered.\n");
  setConsoleColour(kColourNormal);
  return kExitInputFile;
}

}  // namespace

void showUsage() {
  setConsoleColour(kColourInfo);
  for (const char* line : kUsageLines) consolePrint("%s", line);
}

int parseCommandLine(int argc, char** argv,
                     const std::vector<std::string>& moreTraces) {
  RunConfig& s = traceScan().config;
  RunNames& names = traceScan().names;
  const char* positional[3] = {nullptr, nullptr, nullptr};
  int positionalCount = 0;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg[0] == '?') {
      showUsage();
      return 0;
    }
    if (arg[0] == '/' && arg[1] == 'N') {
      s.noDatabase = 1;
    } else if (positionalCount < 3) {
      positional[positionalCount++] = arg;
    }
  }

  bool usageShown = positional[0] == nullptr;
  if (positional[0] != nullptr) {
    names.inputName = positional[0];
  } else {
    showUsage();
    for (;;) {
      if (!promptForName(
              "\nEnter name of file containing the formatted trace ==>",
              names.inputName)) {
        return endOfInputAtInputPrompt();
      }
      if (!names.inputName.empty()) break;
      setConsoleColour(kColourWarning);
      consolePrint("Say what? Null input file name entered.");
    }
  }

  // The database is asked for when no name is given (or an empty one) and
  // /N is not: a name given wins over /N.
  bool databaseAsked =
      positional[2] != nullptr ? positional[2][0] == '\0' : s.noDatabase == 0;
  if (names.inputName == kStandardStreamName &&
      (positional[1] == nullptr || databaseAsked)) {
    return refuseNamesAfterStandardInput(usageShown);
  }

  if (positional[1] != nullptr) {
    names.outputName = positional[1];
  } else {
    // Asked once: the end of input ends the answer as a line feed does, and
    // an empty answer gives the default name.
    promptForName("\nEnter output file name ==>", names.outputName);
    if (names.outputName.empty()) names.outputName = kDefaultOutputName;
  }

  // "-" as both names is standard input and standard output.
  if (names.inputName == names.outputName && names.inputName != "-") {
    setConsoleColour(kColourWarning);
    consolePrint("\nInput and output file names cannot be the same.");
    names.outputName = kDefaultOutputName;
  }

  if (positional[2] != nullptr) {
    setDatabaseName(positional[2]);  // a name too long is refused later
    s.noDatabase = 0;
  }

  setConsoleColour(kColourInfo);
  consolePrint("\nInput file is '%s'\n", names.inputName.c_str());
  for (const std::string& trace : moreTraces) {
    consolePrint("Input file is '%s'\n", trace.c_str());
  }
  consolePrint("Output file is '%s'\n", names.outputName.c_str());
  return kContinueRun;
}
