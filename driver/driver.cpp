#include "driver/driver.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/console.h"
#include "db/catalog_queries.h"
#include "db/connection.h"
#include "db/engine.h"
#include "db/row_key_data.h"
#include "driver/command_line.h"
#include "driver/console_setup.h"
#include "driver/options.h"
#include "driver/output_writers.h"
#include "driver/run_state.h"
#include "report/classic_report.h"
#include "report/deadlock.h"
#include "report/deadlock_builder.h"
#include "report/summary.h"
#include "report/time_text.h"
#include "report/wait_graph.h"
#include "trace/deadlock_collector.h"
#include "trace/deadlock_model.h"
#include "trace/run_config.h"
#include "trace/scan_step.h"
#include "trace/trace_reader.h"

namespace {

constexpr const char* kNoticeLine =
    "vornkape 1.0 - deadlock reports from formatted engine traces\n";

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

// Builds the value of the deadlock just collected (making its lookups and
// its replay) and hands it to every writer. A deadlock too large to collect
// is a console warning and a refused value. cutShort: the trace ends inside
// this deadlock; it is reported as far as it was read, and the console says
// so.
void reportDeadlock(const std::vector<DeadlockWriter*>& writers,
                    bool cutShort) {
  CollectorState& s = collectorState;
  Deadlock deadlock;
  if (s.deadlockOverflow) {
    setConsoleColour(kColourWarning);
    consolePrint(
        "Deadlock at offset %lld has more than %d transactions or %d locks: "
        "not reported.\n",
        static_cast<long long>(s.deadlockStartPos), kMaxTransactions - 1,
        kMaxLocks);
    deadlock = refusedDeadlock();
  } else {
    if (cutShort) {
      setConsoleColour(kColourWarning);
      consolePrint(
          "The trace ends inside the deadlock at offset %lld: it is reported "
          "as far as it was read.\n",
          static_cast<long long>(s.deadlockStartPos));
    }
    deadlock = buildDeadlock();
    deadlock.cutShort = cutShort;
  }
  WaitAnalysis analysis = analyseWaits(deadlock);
  // A writer whose output fails keeps being handed the deadlocks; the
  // failure shows when its output is closed.
  for (DeadlockWriter* writer : writers) writer->write(deadlock, analysis);
}

}  // namespace

void writeReportBanner() {
  FILE* out = runConfig.outputFile;
  std::fprintf(out, "\nOrvane Deadlock ");
  std::fprintf(out, "Information\n");
  std::fprintf(out, "%s\n", kNoticeLine);
  if (runConfig.noDatabase) return;
  std::fprintf(out, "Database: %s\n", runConfig.databaseName);
  DatabaseTimeReply now = lookupDatabaseTime();
  if (now.result != 0) return;
  char timeText[kTimeTextSize];
  formatDatabaseTime(now.timestamp.c_str(), timeText);
  if (timeText[0] != '\0') {
    std::fprintf(out, "Database Current Time: %s\n\n", timeText);
  }
}

void runScanLoop() {
  ClassicReport classic(runConfig.outputFile);
  runScanLoop({&classic});
}

void runScanLoop(const std::vector<DeadlockWriter*>& writers) {
  for (;;) {
    resetDeadlockState();
    int16_t status = scanPass();

    // Only a deadlock started in this pass is reported: a pass that ends
    // without one has nothing new to show.
    if (collectorState.deadlockStartPos != kNoPosition) {
      reportDeadlock(writers, status == kEndOfInput &&
                                  !collectorState.deadlockOverflow &&
                                  deadlockCutByEndOfInput());
    }
    if (status == kEndOfInput) return;

    // The next deadlock's start record completed this one: scan again from
    // just after this deadlock's start, so that the request records inside
    // it reach the tracker and the next deadlock starts afresh.
    if (!seekTrace(runConfig.inputFile, collectorState.deadlockStartPos)) {
      setConsoleColour(kColourError);
      consolePrint("\nError repositioning input file.\n");
      return;
    }
    readTraceLine();
  }
}

int runProgram(int argc, char** argv) {
  resetRun();

  RunOptions options;
  std::vector<char*> arguments;
  std::string optionError;
  bool optionsRead =
      extractOptions(argc, argv, &options, &arguments, &optionError);
  if (optionsRead && options.version) {
    std::fputs(versionText().c_str(), stdout);
    return kExitNormal;
  }
  if (optionsRead) {
    applyConsoleOptions(options, reportNamedStandardOutput(arguments));
  }

  setConsoleColour(kColourBanner);
  consolePrint("\nOrvane Deadlock ");
  consolePrint("Trace Formatter\n");
  consolePrint("%s\n", kNoticeLine);

  if (!optionsRead) {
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

  runConfig.inputFile = openTraceFile(runConfig.inputName.c_str());
  if (runConfig.inputFile == nullptr) {
    return failRun("Cannot open input file.\n", kExitInputFile);
  }
  if (isInputFile(runConfig.outputName.c_str(), runConfig.inputName.c_str())) {
    setConsoleColour(kColourError);
    consolePrint("Output file '%s' is the input file; it is left untouched.\n",
                 runConfig.outputName.c_str());
    return failRun("Cannot open output file.\n", kExitOutputFile);
  }
  runConfig.outputFile = std::fopen(runConfig.outputName.c_str(), "w");
  if (runConfig.outputFile == nullptr) {
    return failRun("Cannot open output file.\n", kExitOutputFile);
  }
  WriterList writers;
  std::string writerError;
  if (!buildWriters(options, runConfig.outputFile, &writers, &writerError)) {
    setConsoleColour(kColourError);
    consolePrint("%s\n", writerError.c_str());
    return failRun("Cannot open output file.\n", kExitOutputFile);
  }
  std::vector<DeadlockWriter*> writerList;
  for (const auto& writer : writers) writerList.push_back(writer.get());

  if (!runConfig.noDatabase && startUsingDatabase() != 0) {
    setConsoleColour(kColourNormal);
    return kExitDatabaseOrClose;
  }

  writeReportBanner();
  runScanLoop(writerList);
  Summary summary;
  bool outputsFinished = true;
  for (DeadlockWriter* writer : writerList) {
    outputsFinished = writer->finish(summary) && outputsFinished;
  }

  if (!runConfig.noDatabase) stopUsingDatabase();

  if (!closeTrace(runConfig.inputFile)) {
    setConsoleColour(kColourError);
    consolePrint("\nError closing input file.\n");
  }
  runConfig.inputFile = nullptr;
  bool written = std::ferror(runConfig.outputFile) == 0;
  bool closed = std::fclose(runConfig.outputFile) == 0;
  runConfig.outputFile = nullptr;
  if (!written || !closed) {
    return failRun("\nError closing output file.\n", kExitDatabaseOrClose);
  }
  // A further output that failed has said so on the console.
  if (!outputsFinished) {
    DbBeep(400, 50);
    setConsoleColour(kColourNormal);
    return kExitDatabaseOrClose;
  }

  if (collectorState.deadlockFound) {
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
