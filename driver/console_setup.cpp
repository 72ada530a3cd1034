#include "driver/console_setup.h"

#include <cstdio>
#include <cstring>

#include "base/console.h"

bool reportNamedStandardOutput(const std::vector<char*>& positional) {
  int names = 0;
  for (const char* arg : positional) {
    if (arg[0] == '?') return false;
    if (arg[0] == '/' && arg[1] == 'N') continue;
    // With "in.trc", "/N", "-" the count is 1, stays 1, then reaches 2 at "-", giving true; a "-"
    // as first name is the trace.
    if (++names == 2) return std::strcmp(arg, kStandardStreamName) == 0;
  }
  return false;
}

bool optionNamesStandardOutput(const RunOptions& options) {
  for (const std::string* name : {&options.dotFile, &options.jsonFile,
                                  &options.htmlFile, &options.summaryFile}) {
    if (*name == kStandardStreamName) return true;
  }
  return false;
}

void applyConsoleOptions(const RunOptions& options, bool reportToStdout) {
  // --help writes to standard output whatever the names say.
  if (reportToStdout && !options.help) consoleOut = stderr;
  // The help is read in a terminal or a pager: coloured only in a terminal
  // that shows colours, unless --color says otherwise.
  if (options.help && !options.colourGiven) {
    setColourChoice(ColourChoice::kAuto);
    return;
  }
  switch (options.colour) {
    case ColourMode::kAlways:
      setColourChoice(ColourChoice::kAlways);
      break;
    case ColourMode::kAuto:
      setColourChoice(ColourChoice::kAuto);
      break;
    case ColourMode::kNever:
      setColourChoice(ColourChoice::kNever);
      break;
  }
}

ProgressChoice progressChoice(const RunOptions& options) {
  switch (options.progress) {
    case ProgressMode::kOn:
      return ProgressChoice::kOn;
    case ProgressMode::kOff:
      return ProgressChoice::kOff;
    case ProgressMode::kAuto:
      break;
  }
  return ProgressChoice::kAuto;
}
