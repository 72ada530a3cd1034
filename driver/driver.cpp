#include "driver/driver.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "db/catalog_queries.h"
#include "db/connection.h"
#include "db/engine.h"
#include "db/row_key_data.h"
#include "driver/command_line.h"
#include "driver/options.h"
#include "base/console.h"
#include "report/deadlock_report.h"
#include "trace/deadlock_model.h"
#include "trace/scan_step.h"
#include "trace/trace_reader.h"

namespace {

constexpr const char* kNoticeLine =
    "vornkape 1.0 - deadlock reports from formatted engine traces\n";
constexpr int kDatabaseTimeSize = 28;

int failRun(const char* message, int exitCode) {
  setConsoleColour(kColourError);
  consolePrint("%s", message);
  DbBeep(400, 50);
  setConsoleColour(kColourNormal);
  return exitCode;
}

// True when name is an existing file that is the trace already open: the
// report must never be opened over its own input.
bool isInputFile(const char* name, const char* inputName) {
  struct stat output, input;
  if (stat(name, &output) != 0 || stat(inputName, &input) != 0) return false;
  return output.st_dev == input.st_dev && output.st_ino == input.st_ino;
}

void reportDeadlock() {
  ScanState& s = scanState;
  if (s.deadlockOverflow) {
    setConsoleColour(kColourWarning);
    consolePrint(
        "Deadlock at offset %lld has more than %d transactions or %d locks: "
        "not reported.\n",
        static_cast<long long>(s.deadlockStartPos), kMaxTransactions - 1,
        kMaxLocks);
    return;
  }
  printDeadlockReport();
}

}  // namespace

void writeReportBanner() {
  FILE* out = scanState.outputFile;
  std::fprintf(out, "\nOrvane Deadlock ");
  std::fprintf(out, "Information\n");
  std::fprintf(out, "%s\n", kNoticeLine);
  if (scanState.noDatabase) return;
  std::fprintf(out, "Database: %s\n", scanState.databaseName);
  char timeText[kDatabaseTimeSize];
  timeText[0] = '\0';
  getDatabaseTime(timeText);
  if (timeText[0] != '\0') {
    std::fprintf(out, "Database Current Time: %s\n\n", timeText);
  }
}

void runScanLoop() {
  ScanState& s = scanState;
  for (;;) {
    resetDeadlockState();
    int16_t status = scanPass();

    // Only a deadlock started in this pass is reported: a pass that ends
    // without one has nothing new to show.
    if (s.deadlockStartPos != kNoPosition) reportDeadlock();
    if (status == kEndOfInput) return;

    // The next deadlock's start record completed this one: scan again from
    // just after this deadlock's start, so that the request records inside
    // it reach the tracker and the next deadlock starts afresh.
    if (!seekTrace(s.inputFile, s.deadlockStartPos)) {
      setConsoleColour(kColourError);
      consolePrint("\nError repositioning input file.\n");
      return;
    }
    readTraceLine();
  }
}

int runProgram(int argc, char** argv) {
  ScanState& s = scanState;
  resetScanState();
  initRowDataRequest();

  setConsoleColour(kColourBanner);
  consolePrint("\nOrvane Deadlock ");
  consolePrint("Trace Formatter\n");
  consolePrint("%s\n", kNoticeLine);

  RunOptions options;
  std::vector<char*> arguments;
  std::string optionError;
  if (!extractOptions(argc, argv, &options, &arguments, &optionError)) {
    setConsoleColour(kColourError);
    consolePrint("%s\n", optionError.c_str());
    setConsoleColour(kColourInfo);
    consolePrint("Try 'vornkape --help' for the options.\n");
    setConsoleColour(kColourNormal);
    return kExitUsage;
  }
  if (options.help) {
    showUsage();
    consolePrint("\nOptions:\n%s", optionsHelp().c_str());
    setConsoleColour(kColourNormal);
    return kExitNormal;
  }
  arguments.insert(arguments.begin(), argv[0]);
  int parsed =
      parseCommandLine(static_cast<int>(arguments.size()), arguments.data());
  if (parsed != kContinueRun) return parsed;

  s.inputFile = openTraceFile(s.inputName.c_str());
  if (s.inputFile == nullptr) {
    return failRun("Cannot open input file.\n", kExitInputFile);
  }
  if (isInputFile(s.outputName.c_str(), s.inputName.c_str())) {
    setConsoleColour(kColourError);
    consolePrint("Output file '%s' is the input file; it is left untouched.\n",
                 s.outputName.c_str());
    return failRun("Cannot open output file.\n", kExitOutputFile);
  }
  s.outputFile = std::fopen(s.outputName.c_str(), "w");
  if (s.outputFile == nullptr) {
    return failRun("Cannot open output file.\n", kExitOutputFile);
  }

  if (!s.noDatabase && startUsingDatabase() != 0) {
    setConsoleColour(kColourNormal);
    return kExitDatabaseOrClose;
  }

  writeReportBanner();
  runScanLoop();

  if (!s.noDatabase) stopUsingDatabase();

  if (!closeTrace(s.inputFile)) {
    setConsoleColour(kColourError);
    consolePrint("\nError closing input file.\n");
  }
  s.inputFile = nullptr;
  bool written = std::ferror(s.outputFile) == 0;
  bool closed = std::fclose(s.outputFile) == 0;
  s.outputFile = nullptr;
  if (!written || !closed) {
    return failRun("\nError closing output file.\n", kExitDatabaseOrClose);
  }

  if (s.deadlockFound) {
    setConsoleColour(kColourInfo);
    consolePrint("Formatting complete.\n");
  } else {
    setConsoleColour(kColourWarning);
    consolePrint("No deadlock traces found.\n");
  }
  DbBeep(400, 50);
  setConsoleColour(kColourNormal);
  return kExitNormal;
}
