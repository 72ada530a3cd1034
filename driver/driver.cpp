#include "driver/driver.h"

#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/console.h"
#include "base/output_file.h"
#include "base/progress.h"
#include "db/catalog_queries.h"
#include "db/connection.h"
#include "db/engine.h"
#include "db/row_key_data.h"
#include "driver/command_line.h"
#include "driver/console_setup.h"
#include "driver/options.h"
#include "driver/output_writers.h"
#include "driver/parallel_scan.h"
#include "driver/run_files.h"
#include "db/sqlite/engine_listing.h"
#include "driver/run_selection.h"
#include "driver/run_state.h"
#include "report/writers/classic_report.h"
#include "report/deadlock.h"
#include "report/deadlock_builder.h"
#include "report/analysis/lookup_failures.h"
#include "report/analysis/summary.h"
#include "report/time_text.h"
#include "report/analysis/wait_graph.h"
#include "trace/deadlock_collector.h"
#include "trace/deadlock_model.h"
#include "trace/run_config.h"
#include "trace/scan_step.h"
#include "trace/trace_reader.h"
#include "trace/trace_source.h"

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

}  // namespace

int16_t writeReportBanner() {
  FILE* out = runConfig.outputFile;
  std::fprintf(out, "\nOrvane Deadlock ");
  std::fprintf(out, "Information\n");
  std::fprintf(out, "%s\n", kNoticeLine);
  if (runConfig.noDatabase) return 0;
  std::fprintf(out, "Database: %s\n", runConfig.databaseName);
  DatabaseTimeReply now = lookupDatabaseTime();
  if (now.result != 0) return now.result;
  char timeText[kTimeTextSize];
  formatDatabaseTime(now.timestamp.c_str(), timeText);
  if (timeText[0] != '\0') {
    std::fprintf(out, "Database Current Time: %s\n\n", timeText);
  }
  return 0;
}

void runScanLoop() {
  ClassicReport classic(runConfig.outputFile);
  runScanLoop({&classic});
}

void scanTraceInto(TraceInput* input, FILE* report, int jobs) {
  runConfig.inputFile = input;
  runConfig.outputFile = report;
  writeReportBanner();
  ClassicReport classic(runConfig.outputFile);
  runScanLoop({&classic}, nullptr, jobs);
  closeTrace(runConfig.inputFile);
  runConfig.inputFile = nullptr;
  runConfig.outputFile = nullptr;
}

int runProgram(int argc, char** argv) {
  resetRun();
  setProtectedFiles(nullptr);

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
    applyConsoleOptions(options, reportNamedStandardOutput(arguments) ||
                                     optionNamesStandardOutput(options));
  }
  startProgress(progressChoice(options));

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
  // The names file and the filters' times are checked before anything is
  // asked or opened.
  RunSelection selection;
  std::string selectionError;
  if (!selection.setUp(options, &selectionError)) {
    setConsoleColour(kColourError);
    consolePrint("%s\n", selectionError.c_str());
    setConsoleColour(kColourNormal);
    return kExitUsage;
  }
  arguments.insert(arguments.begin(), argv[0]);
  int parsed =
      parseCommandLine(static_cast<int>(arguments.size()), arguments.data());
  if (parsed != kContinueRun) return parsed;
  // "-" typed at the output prompt: the console moves to standard error
  // from here on, before the report starts on standard output.
  if (runNames.outputName == kStandardStreamName) consoleOut = stderr;
  // A reader of the output on standard output (the report or a file an
  // option names) that goes away (a pager that quits, "head") makes its
  // writes fail, which the end of the run reports, instead of ending the
  // run silently by SIGPIPE.
  if (runNames.outputName == kStandardStreamName ||
      optionNamesStandardOutput(options)) {
    std::signal(SIGPIPE, SIG_IGN);
  }

  TraceSource source;
  std::string reason;
  if (!openTraceSource(runNames.inputName.c_str(), &source, &reason)) {
    return failFileRun("Cannot open input file.\n", runNames.inputName, reason,
                       kExitInputFile);
  }
  runConfig.inputFile = openTraceDescriptor(source.fd);
  setProgressTotal(traceSize(source));
  if (runNames.inputName != kStandardStreamName &&
      isInputFile(runNames.outputName.c_str(), runNames.inputName.c_str())) {
    setConsoleColour(kColourError);
    consolePrint("Output file '%s' is the input file; it is left untouched.\n",
                 runNames.outputName.c_str());
    return failRun("Cannot open output file.\n", kExitOutputFile);
  }
  OutputFile report;
  if (!report.open(runNames.outputName, &reason)) {
    return failFileRun("Cannot open output file.\n", runNames.outputName,
                       reason, kExitOutputFile);
  }
  if (refuseEngineFileTarget(report, runNames.outputName)) {
    return failRun("Cannot open output file.\n", kExitOutputFile);
  }
  // From here on no output (the report at its rename, the files the
  // options name) may replace a file of the engine's.
  setProtectedFiles(engineFilePaths);
  runConfig.outputFile = report.stream();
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
  // A database name typed at the prompt is known only now.
  if (refuseEngineFileTarget(report, runNames.outputName)) {
    if (!runConfig.noDatabase) stopUsingDatabase();
    return failRun("Cannot open output file.\n", kExitOutputFile);
  }

  // Lookups that fail for reasons other than "not found" leave gaps in the
  // report; the run counts them and says so at its end.
  LookupFailures lookupFailures;
  lookupFailures.count(LookupKind::kDatabaseTime,
                       lookupAnswerOf(writeReportBanner()));
  writerList.push_back(&lookupFailures);
  int jobs = options.jobs > 0 ? options.jobs : defaultJobs(traceSize(source));
  runScanLoop(writerList, &selection, jobs);
  // Every output is finished knowing whether the trace was read whole, so
  // that each can say it holds only part of it.
  std::string readError = traceReadError(source, runConfig.inputFile);
  Summary summary = selection.summary();
  summary.readError = readError;
  summary.traceName = runNames.inputName;
  bool outputsFinished = true;
  for (DeadlockWriter* writer : writerList) {
    outputsFinished = writer->finish(summary) && outputsFinished;
  }

  if (!runConfig.noDatabase) stopUsingDatabase();
  if (lookupFailures.total() > 0) {
    setConsoleColour(kColourWarning);
    consolePrint("%s", lookupFailures.text().c_str());
  }

  if (!readError.empty()) {
    markReportIncomplete(runConfig.outputFile, runNames.inputName, readError);
  }
  if (!closeTrace(runConfig.inputFile)) {
    int closeError = errno;
    setConsoleColour(kColourError);
    consolePrint("\nError closing input file.\n");
    printFileReason(runNames.inputName, std::strerror(closeError));
  }
  runConfig.inputFile = nullptr;
  runConfig.outputFile = nullptr;
  if (!report.commit(&reason)) {
    return failFileRun("\nError closing output file.\n", runNames.outputName,
                       reason, kExitDatabaseOrClose);
  }
  if (!readError.empty()) {
    return failFileRun("Error reading input file: the report is incomplete.\n",
                       runNames.inputName, readError, kExitReadError);
  }
  // A further output that failed has said so on the console.
  if (!outputsFinished) {
    DbBeep(400, 50);
    setConsoleColour(kColourNormal);
    return kExitDatabaseOrClose;
  }

  bool keptNone = false;
  if (collectorState.deadlockFound && selection.filtering()) {
    std::string closing = selection.closingLine(&keptNone);
    setConsoleColour(keptNone ? kColourWarning : kColourInfo);
    consolePrint("%s", closing.c_str());
  } else if (collectorState.deadlockFound) {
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
