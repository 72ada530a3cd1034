#include "driver/driver.h"

#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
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
#include "driver/scan_state.h"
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
#include "trace/scan_state.h"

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
  FILE* out = traceScan().config.outputFile;
  std::fprintf(out, "\nOrvane Deadlock ");
  std::fprintf(out, "Information\n");
  std::fprintf(out, "%s\n", kNoticeLine);
  if (traceScan().config.noDatabase) return 0;
  std::fprintf(out, "Database: %s\n", traceScan().config.databaseName);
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
  ClassicReport classic(traceScan().config.outputFile);
  runScanLoop({&classic});
}

void scanTraceInto(TraceInput* input, FILE* report, int jobs) {
  traceScan().config.inputFile = input;
  traceScan().config.outputFile = report;
  writeReportBanner();
  ClassicReport classic(traceScan().config.outputFile);
  runScanLoop({&classic}, nullptr, jobs);
  closeTrace(traceScan().config.inputFile);
  traceScan().config.inputFile = nullptr;
  traceScan().config.outputFile = nullptr;
}

int runProgram(int argc, char** argv) {
  std::unique_ptr<ScanState> state = newScanState();
  ScopedScan inScan(*state);
  reloadColourSetting();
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
  if (traceScan().names.outputName == kStandardStreamName) consoleOut = stderr;
  // A reader of the output on standard output (the report or a file an
  // option names) that goes away (a pager that quits, "head") makes its
  // writes fail, which the end of the run reports, instead of ending the
  // run silently by SIGPIPE.
  if (traceScan().names.outputName == kStandardStreamName ||
      optionNamesStandardOutput(options)) {
    std::signal(SIGPIPE, SIG_IGN);
  }

  TraceSource source;
  std::string reason;
  if (!openTraceSource(traceScan().names.inputName.c_str(), &source, &reason)) {
    return failFileRun("Cannot open input file.\n", traceScan().names.inputName, reason,
                       kExitInputFile);
  }
  traceScan().config.inputFile = openTraceDescriptor(source.fd);
  // A run that ends before its end closes the trace too (the end closes
  // it itself, and says so when that fails).
  struct TraceCloser {
    ~TraceCloser() {
      if (traceScan().config.inputFile == nullptr) return;
      closeTrace(traceScan().config.inputFile);
      traceScan().config.inputFile = nullptr;
    }
  } closeOnReturn;
  setProgressTotal(traceSize(source));
  if (traceScan().names.inputName != kStandardStreamName &&
      isInputFile(traceScan().names.outputName.c_str(), traceScan().names.inputName.c_str())) {
    setConsoleColour(kColourError);
    consolePrint("Output file '%s' is the input file; it is left untouched.\n",
                 traceScan().names.outputName.c_str());
    return failRun("Cannot open output file.\n", kExitOutputFile);
  }
  if (refuseNamesFileTarget(traceScan().names.outputName, options.namesFile)) {
    return failRun("Cannot open output file.\n", kExitOutputFile);
  }
  if (refuseEngineFileTarget(traceScan().names.outputName)) {
    return failRun("Cannot open output file.\n", kExitOutputFile);
  }
  // From here on no output (the report at its rename, the files the
  // options name) may replace a file of the engine's.
  setProtectedFiles(engineFilePaths);
  // Every output's name is checked before any file is opened, since a file
  // written in place is emptied when it is opened.
  std::string writerError;
  if (!checkOutputNames(options, &writerError)) {
    setConsoleColour(kColourError);
    consolePrint("%s\n", writerError.c_str());
    return failRun("Cannot open output file.\n", kExitOutputFile);
  }
  OutputFile report;
  if (!report.open(traceScan().names.outputName, &reason)) {
    return failFileRun("Cannot open output file.\n",
                       traceScan().names.outputName, reason, kExitOutputFile);
  }
  traceScan().config.outputFile = report.stream();
  WriterList writers;
  if (!buildWriters(options, traceScan().config.outputFile, &writers,
                    &writerError,
                    selection.names())) {
    setConsoleColour(kColourError);
    consolePrint("%s\n", writerError.c_str());
    return failRun("Cannot open output file.\n", kExitOutputFile);
  }
  std::vector<DeadlockWriter*> writerList;
  for (const auto& writer : writers) writerList.push_back(writer.get());

  if (!traceScan().config.noDatabase && startUsingDatabase() != 0) {
    setConsoleColour(kColourNormal);
    return kExitDatabaseOrClose;
  }
  // A database name typed at the prompt is known only now.
  if (refuseEngineFileTarget(traceScan().names.outputName)) {
    if (!traceScan().config.noDatabase) stopUsingDatabase();
    return failRun("Cannot open output file.\n", kExitOutputFile);
  }

  // Lookups that fail for reasons other than "not found" leave gaps in the
  // report; the run counts them and says so at its end.
  selection.lookupFailures().count(LookupKind::kDatabaseTime,
                                   lookupAnswerOf(writeReportBanner()));
  int jobs = options.jobs > 0 ? options.jobs : defaultJobs(traceSize(source));
  runScanLoop(writerList, &selection, jobs);
  // Every output is finished knowing whether the trace was read whole, so
  // that each can say it holds only part of it.
  std::string readError = traceReadError(source, traceScan().config.inputFile);
  Summary summary = selection.summary();
  summary.readError = readError;
  summary.traceName = traceScan().names.inputName;
  bool outputsFinished = true;
  for (DeadlockWriter* writer : writerList) {
    outputsFinished = writer->finish(summary) && outputsFinished;
  }

  if (!traceScan().config.noDatabase) stopUsingDatabase();
  if (selection.lookupFailures().total() > 0) {
    setConsoleColour(kColourWarning);
    consolePrint("%s", selection.lookupFailures().text().c_str());
  }

  if (!readError.empty()) {
    markReportIncomplete(traceScan().config.outputFile, traceScan().names.inputName, readError);
  }
  if (!closeTrace(traceScan().config.inputFile)) {
    int closeError = errno;
    setConsoleColour(kColourError);
    consolePrint("\nError closing input file.\n");
    printFileReason(traceScan().names.inputName, std::strerror(closeError));
  }
  traceScan().config.inputFile = nullptr;
  traceScan().config.outputFile = nullptr;
  if (!report.commit(&reason)) {
    return failFileRun("\nError closing output file.\n", traceScan().names.outputName,
                       reason, kExitDatabaseOrClose);
  }
  if (!readError.empty()) {
    return failFileRun("Error reading input file: the report is incomplete.\n",
                       traceScan().names.inputName, readError, kExitReadError);
  }
  // A further output that failed has said so on the console.
  if (!outputsFinished) {
    DbBeep(400, 50);
    setConsoleColour(kColourNormal);
    return kExitDatabaseOrClose;
  }

  bool keptNone = false;
  if (traceScan().collector.deadlockFound && selection.filtering()) {
    std::string closing = selection.closingLine(&keptNone);
    setConsoleColour(keptNone ? kColourWarning : kColourInfo);
    consolePrint("%s", closing.c_str());
  } else if (traceScan().collector.deadlockFound) {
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
