#include "driver/driver.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/append_file.h"
#include "base/console.h"
#include "base/output_file.h"
#include "base/progress.h"
#include "db/catalog_queries.h"
#include "db/connection.h"
#include "db/engine.h"
#include "db/row_key_data.h"
#include "db/sqlite/engine_listing.h"
#include "driver/command_line.h"
#include "driver/console_setup.h"
#include "driver/follow_run.h"
#include "driver/history_run.h"
#include "driver/options.h"
#include "driver/output_writers.h"
#include "driver/parallel_scan.h"
#include "driver/run_files.h"
#include "driver/run_selection.h"
#include "driver/run_store.h"
#include "driver/scan_state.h"
#include "report/analysis/lookup_failures.h"
#include "report/analysis/summary.h"
#include "report/analysis/wait_graph.h"
#include "report/deadlock.h"
#include "report/deadlock_builder.h"
#include "report/time_text.h"
#include "report/writers/classic_report.h"
#include "report/writers/json_writer.h"
#include "trace/deadlock_collector.h"
#include "trace/deadlock_model.h"
#include "trace/run_config.h"
#include "trace/scan_state.h"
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

// Closes a trace the run has read, and says so when that fails.
void closeReadTrace(const std::string& name, TraceInput* input) {
  if (closeTrace(input)) return;
  int closeError = errno;
  setConsoleColour(kColourError);
  consolePrint("\nError closing input file.\n");
  printFileReason(name, std::strerror(closeError));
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

namespace {

// A trace the run reads after the first (--trace): its source and its
// reader, closed with it unless the run has closed it already.
struct FurtherTrace {
  explicit FurtherTrace(std::string name) : name(std::move(name)) {}
  FurtherTrace(FurtherTrace&& other) noexcept
      : name(std::move(other.name)),
        source(std::move(other.source)),
        input(std::exchange(other.input, nullptr)) {}
  ~FurtherTrace() {
    if (input != nullptr) closeTrace(input);
  }
  std::string name;
  TraceSource source;
  TraceInput* input = nullptr;
};

// What the steps of one run hand on to the next. Declared in the order the
// run makes them, so that they go in the opposite order: the writers
// before the report they write into, the report before the input.
struct ProgramRun {
  explicit ProgramRun(TraceScan& scan) : scan(scan) {}
  TraceScan& scan;
  RunOptions options;
  std::vector<char*> arguments;
  RunSelection selection;
  TraceSource source;
  // A run that ends before its end closes the trace too (the end closes
  // it itself, and says so when that fails).
  struct TraceCloser {
    RunConfig& config;
    ~TraceCloser() {
      if (config.inputFile == nullptr) return;
      closeTrace(config.inputFile);
      config.inputFile = nullptr;
    }
  } closeOnReturn{scan.config};
  // The traces after the first, in the order the command line gives them;
  // the first is source and scan.config.inputFile.
  std::vector<FurtherTrace> moreTraces;
  OutputFile report;
  // A follower's (--follow) report and JSON Lines, appended to instead.
  AppendFile appendedReport;
  AppendFile appendedJson;
  WriterList writers;
  // The history store (--store), the last of the writers.
  std::unique_ptr<DeadlockStore> store;
  std::vector<DeadlockWriter*> writerList;
  int argc = 0;  // the command line, as the store records it
  char** argv = nullptr;
  // The traces read, in order; the run reads no trace after one it could
  // not read whole (readError says why).
  std::vector<std::string> readTraces;
  std::string lastTrace;
  std::string readError;
  bool found = false;  // a deadlock was found in a trace
  bool outputsFinished = true;
  // A follower's: where its state says the outputs go (-1: nothing yet),
  // and whether a store opened for a later trace failed.
  int64_t followSkipUpTo = -1;
  bool storeRenewFailed = false;
  FollowRun follow;
};

// The options and the banner: kContinueRun, or the exit code of a run that
// ends with them (a version or help asked for, an option refused).
int readOptions(ProgramRun& run, int argc, char** argv) {
  std::string optionError;
  bool optionsRead =
      extractOptions(argc, argv, &run.options, &run.arguments, &optionError);
  if (optionsRead && run.options.version) {
    std::fputs(versionText().c_str(), stdout);
    return kExitNormal;
  }
  // A follower's progress would be a share of a trace that grows.
  if (optionsRead && run.options.follow) {
    run.options.progress = ProgressMode::kOff;
  }
  if (optionsRead) {
    // A run over the history names only its report.
    bool historyToStdout =
        !run.options.history.empty() && run.arguments.size() == 1 &&
        std::strcmp(run.arguments[0], kStandardStreamName) == 0;
    applyConsoleOptions(run.options,
                        reportNamedStandardOutput(run.arguments) ||
                            optionNamesStandardOutput(run.options) ||
                            historyToStdout);
  }
  startProgress(progressChoice(run.options));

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
  if (run.options.help) {
    showUsage();
    consolePrint("\nOptions:\n%s", optionsHelp().c_str());
    setConsoleColour(kColourNormal);
    return kExitNormal;
  }
  const char* combination = nullptr;
  if (run.options.follow && run.options.jobs > 0) {
    combination =
        "Option --jobs cannot be given with --follow: a follower reads its "
        "trace on one core.";
  } else if (run.options.follow && !run.options.history.empty()) {
    combination =
        "Option --follow cannot be given with --history: a follower reads a "
        "trace.";
  } else if (!run.options.follow && !run.options.stateFile.empty()) {
    combination = "Option --state needs --follow.";
  } else if (run.options.follow && !run.options.traces.empty()) {
    combination =
        "Option --trace cannot be given with --follow: a follower reads one "
        "trace.";
  } else if (!run.options.history.empty() && !run.options.traces.empty()) {
    combination =
        "Option --trace cannot be given with --history: a run over the "
        "history reads no trace.";
  }
  if (combination != nullptr) {
    setConsoleColour(kColourError);
    consolePrint("%s\n", combination);
    setConsoleColour(kColourInfo);
    consolePrint("Try 'vornkape --help' for the options.\n");
    setConsoleColour(kColourNormal);
    return kExitUsage;
  }
  return kContinueRun;
}

// The selection the options ask for, then the file names and the database
// from the command line or the prompts.
int readNames(ProgramRun& run, char* program) {
  // The names file and the filters' times are checked before anything is
  // asked or opened.
  std::string selectionError;
  if (!run.selection.setUp(run.options, &selectionError)) {
    setConsoleColour(kColourError);
    consolePrint("%s\n", selectionError.c_str());
    setConsoleColour(kColourNormal);
    return kExitUsage;
  }
  run.arguments.insert(run.arguments.begin(), program);
  int parsed = parseCommandLine(static_cast<int>(run.arguments.size()),
                                run.arguments.data(), run.options.traces);
  if (parsed != kContinueRun) return parsed;
  const RunNames& names = run.scan.names;
  // "-" typed at the output prompt: the console moves to standard error
  // from here on, before the report starts on standard output.
  if (names.outputName == kStandardStreamName) consoleOut = stderr;
  // A reader of the output on standard output (the report or a file an
  // option names) that goes away (a pager that quits, "head") makes its
  // writes fail, which the end of the run reports, instead of ending the
  // run silently by SIGPIPE.
  if (names.outputName == kStandardStreamName ||
      optionNamesStandardOutput(run.options)) {
    std::signal(SIGPIPE, SIG_IGN);
  }
  return kContinueRun;
}

// Every further trace (--trace) opened, before anything is written: a run
// with a trace it cannot open ends as one whose only trace cannot be
// opened, naming that trace.
int openFurtherTraces(ProgramRun& run) {
  run.moreTraces.reserve(run.options.traces.size());
  for (const std::string& name : run.options.traces) {
    FurtherTrace& trace = run.moreTraces.emplace_back(name);
    std::string reason;
    if (!openTraceSource(name.c_str(), &trace.source, &reason)) {
      return failFileRun("Cannot open input file.\n", name, reason,
                         kExitInputFile);
    }
    trace.input = openTraceDescriptor(trace.source.fd);
  }
  return kContinueRun;
}

// Whether the report's name is one of the run's traces (as a file: under
// any spelling or link).
bool reportIsATrace(const ProgramRun& run) {
  const RunNames& names = run.scan.names;
  if (names.inputName != kStandardStreamName &&
      isInputFile(names.outputName.c_str(), names.inputName.c_str())) {
    return true;
  }
  for (const FurtherTrace& trace : run.moreTraces) {
    if (isInputFile(names.outputName.c_str(), trace.name.c_str())) return true;
  }
  return false;
}

// The bytes of all the run's traces, as far as they can be told.
int64_t traceBytes(const ProgramRun& run) {
  int64_t bytes = traceSize(run.source);
  for (const FurtherTrace& trace : run.moreTraces) {
    bytes += traceSize(trace.source);
  }
  return bytes;
}

// The trace, the report and every output the options name, each checked
// before any is opened.
int openFiles(ProgramRun& run) {
  const RunNames& names = run.scan.names;
  RunConfig& config = run.scan.config;
  std::string reason;
  if (!openTraceSource(names.inputName.c_str(), &run.source, &reason)) {
    return failFileRun("Cannot open input file.\n", names.inputName, reason,
                       kExitInputFile);
  }
  if (run.options.follow &&
      (names.inputName == kStandardStreamName || run.source.copied)) {
    close(run.source.fd);
    run.source.fd = -1;
    setConsoleColour(kColourError);
    consolePrint("%s\n",
                 run.source.format != TraceFormat::kPlain
                     ? "A compressed trace cannot be followed: name the "
                       "trace the engine writes."
                     : "Only a trace file can be followed, not standard "
                       "input or a pipe.");
    return failFileRun("Cannot open input file.\n", names.inputName,
                       "it cannot be followed", kExitInputFile);
  }
  config.inputFile = openTraceDescriptor(run.source.fd);
  int furtherOpened = openFurtherTraces(run);
  if (furtherOpened != kContinueRun) return furtherOpened;
  setProgressTotal(traceSize(run.source));
  if (reportIsATrace(run)) {
    setConsoleColour(kColourError);
    consolePrint("Output file '%s' is the input file; it is left untouched.\n",
                 names.outputName.c_str());
    return failRun("Cannot open output file.\n", kExitOutputFile);
  }
  if (refuseNamesFileTarget(names.outputName, run.options.namesFile)) {
    return failRun("Cannot open output file.\n", kExitOutputFile);
  }
  if (refuseEngineFileTarget(names.outputName)) {
    return failRun("Cannot open output file.\n", kExitOutputFile);
  }
  // From here on no output (the report at its rename, the files the
  // options name) may replace a file of the engine's.
  setProtectedFiles(engineFilePaths);
  // Every output's name is checked before any file is opened, since a file
  // written in place is emptied when it is opened.
  std::string writerError;
  if (!checkOutputNames(run.options, &writerError)) {
    setConsoleColour(kColourError);
    consolePrint("%s\n", writerError.c_str());
    return failRun("Cannot open output file.\n", kExitOutputFile);
  }
  bool opened = run.options.follow
                    ? run.appendedReport.open(names.outputName, &reason)
                    : run.report.open(names.outputName, &reason);
  if (!opened) {
    return failFileRun("Cannot open output file.\n", names.outputName, reason,
                       kExitOutputFile);
  }
  config.outputFile =
      run.options.follow ? run.appendedReport.stream() : run.report.stream();
  FILE* appendedJson = nullptr;
  if (run.options.follow && !run.options.jsonFile.empty()) {
    if (!run.appendedJson.open(run.options.jsonFile, &reason)) {
      setConsoleColour(kColourError);
      consolePrint("Cannot open output file '%s': %s.\n",
                   run.options.jsonFile.c_str(), reason.c_str());
      return failRun("Cannot open output file.\n", kExitOutputFile);
    }
    appendedJson = run.appendedJson.stream();
  }
  if (!buildWriters(run.options, config.outputFile, &run.writers, &writerError,
                    run.selection.names(), appendedJson)) {
    setConsoleColour(kColourError);
    consolePrint("%s\n", writerError.c_str());
    return failRun("Cannot open output file.\n", kExitOutputFile);
  }
  for (const auto& writer : run.writers) {
    run.writerList.push_back(writer.get());
  }
  // The history store takes every deadlock; nothing of it shows in the
  // other outputs.
  std::vector<int> otherTraceFds;
  for (const FurtherTrace& trace : run.moreTraces) {
    otherTraceFds.push_back(trace.source.fd);
  }
  int storeOpened = openRunStore(
      run.options, run.argc, run.argv, names.inputName, run.source.fd,
      run.selection.names(), &run.store, otherTraceFds);
  if (storeOpened != kExitNormal) return storeOpened;
  if (run.store != nullptr) run.writerList.push_back(run.store.get());
  return kContinueRun;
}

// The database, unless the run goes without one.
int startDatabase(ProgramRun& run) {
  bool noDatabase = run.scan.config.noDatabase != 0;
  if (!noDatabase && startUsingDatabase() != 0) {
    setConsoleColour(kColourNormal);
    return kExitDatabaseOrClose;
  }
  // A database name typed at the prompt is known only now.
  if (refuseEngineFileTarget(run.scan.names.outputName)) {
    if (!noDatabase) stopUsingDatabase();
    return failRun("Cannot open output file.\n", kExitOutputFile);
  }
  return kContinueRun;
}

// A follower's history store, opened anew for the trace fd reads (after a
// rotation or truncation) in the old one's place among the writers.
void renewFollowStore(ProgramRun& run, int fd) {
  if (run.store == nullptr) return;
  DeadlockStore* old = run.store.get();
  old->finish(Summary());
  tellStoreDiffering(old);
  bool failed = tellStoreFailure(old, run.options);
  std::unique_ptr<DeadlockStore> renewed;
  if (openRunStore(run.options, run.argc, run.argv, run.scan.names.inputName,
                   fd, run.selection.names(), &renewed) != kExitNormal) {
    failed = true;
  }
  run.storeRenewFailed = run.storeRenewFailed || failed;
  for (DeadlockWriter*& writer : run.writerList) {
    if (writer == old) writer = renewed.get();
  }
  std::erase(run.writerList, nullptr);
  run.store = std::move(renewed);
}

// A follower's run: the deadlocks of the trace and of what is written to
// it later, each as it comes.
int followRun(ProgramRun& run) {
  FollowRun& follow = run.follow;
  follow.writers = &run.writerList;
  follow.selection = &run.selection;
  follow.appended.push_back(&run.appendedReport);
  if (run.appendedJson.stream() != nullptr) {
    follow.appended.push_back(&run.appendedJson);
  }
  for (const auto& writer : run.writers) {
    if (auto* json = dynamic_cast<JsonWriter*>(writer.get())) {
      follow.json = json;
    }
  }
  follow.store = [&run] { return run.store.get(); };
  follow.renewStore = [&run](int fd) { renewFollowStore(run, fd); };
  follow.statePath = run.options.stateFile;
  std::string error;
  run.followSkipUpTo = resumeFollowState(follow, &error);
  if (run.followSkipUpTo == -2) {
    return failFileRun("Cannot read the follower's state.\n",
                       run.options.stateFile, error, kExitOutputFile);
  }
  // A report that holds a follower's deadlocks already has its banner.
  if (run.appendedReport.length() <= 0) {
    run.selection.lookupFailures().count(LookupKind::kDatabaseTime,
                                         lookupAnswerOf(writeReportBanner()));
  }
  followTrace(follow, run.followSkipUpTo);
  if (follow.deadlockFound) run.scan.collector.deadlockFound = 1;
  return kContinueRun;
}

// In a run of several traces, the report names each trace before its
// deadlocks, as the console names it.
void writeTraceHeading(const ProgramRun& run, const std::string& name) {
  if (run.moreTraces.empty()) return;
  std::fprintf(run.scan.config.outputFile, "Input file is '%s'\n\n",
               name.c_str());
}

// After the calling thread's scan has read the trace name from source:
// whether it found a deadlock, and whether it read the trace whole.
void noteTraceRead(ProgramRun& run, const std::string& name,
                   const TraceSource& source) {
  TraceScan& scan = traceScan();
  run.found = run.found || scan.collector.deadlockFound != 0;
  run.lastTrace = name;
  run.readTraces.push_back(name);
  run.readError = traceReadError(source, scan.config.inputFile);
}

// Every deadlock of the calling thread's scan, whose trace is name, to
// every output.
void scanOneTrace(ProgramRun& run, const std::string& name,
                  const TraceSource& source, int jobs) {
  if (!run.moreTraces.empty()) traceScan().names.deadlockTrace = name;
  writeTraceHeading(run, name);
  runScanLoop(run.writerList, &run.selection, jobs);
  noteTraceRead(run, name, source);
}

// A further trace, in a scan of its own: its trace and report parts are
// fresh (no unit of work, no catalog index, nothing read of the traces
// before it), its database part the run's, whose connection is open.
void scanFurtherTrace(ProgramRun& run, FurtherTrace& trace, int jobs) {
  std::unique_ptr<ScanState> state = newScanState();
  state->trace.options = run.scan.options;
  state->trace.config = run.scan.config;
  state->trace.config.inputFile = trace.input;
  state->trace.names = run.scan.names;
  state->trace.names.inputName = trace.name;
  ScopedTraceScan inTrace(state->trace);
  ScopedReportScan inReport(state->report);
  storeNextTrace(run.store.get(), trace.name, trace.source.fd);
  setProgressTotal(traceSize(trace.source));
  scanOneTrace(run, trace.name, trace.source, jobs);
  closeReadTrace(trace.name, std::exchange(trace.input, nullptr));
}

// The report's banner, then every deadlock of every trace to every output,
// trace after trace, up to the first trace that could not be read whole.
void scanTraces(ProgramRun& run) {
  // Lookups that fail for reasons other than "not found" leave gaps in the
  // report; the run counts them and says so at its end.
  run.selection.lookupFailures().count(LookupKind::kDatabaseTime,
                                       lookupAnswerOf(writeReportBanner()));
  // Traces that are large together are each scanned on all cores.
  int jobs =
      run.options.jobs > 0 ? run.options.jobs : defaultJobs(traceBytes(run));
  scanOneTrace(run, run.scan.names.inputName, run.source, jobs);
  for (FurtherTrace& trace : run.moreTraces) {
    if (!run.readError.empty()) break;
    scanFurtherTrace(run, trace, jobs);
  }
}

// Every output finished, knowing whether the traces were read whole, so
// that each can say it holds only part of them.
void finishOutputs(ProgramRun& run) {
  Summary summary = run.selection.summary();
  summary.readError = run.readError;
  summary.traceName = run.lastTrace;
  if (!run.moreTraces.empty()) summary.traceNames = run.readTraces;
  for (DeadlockWriter* writer : run.writerList) {
    run.outputsFinished = writer->finish(summary) && run.outputsFinished;
  }
}

// After a trace that could not be read whole: the traces after it, which
// the run did not read.
void tellUnreadTraces(const ProgramRun& run) {
  size_t unread = 0;
  for (const FurtherTrace& trace : run.moreTraces) {
    if (trace.input != nullptr) ++unread;
  }
  if (unread == 0) return;
  setConsoleColour(kColourError);
  consolePrint("The input files after it are not read:");
  const char* separator = " ";
  for (const FurtherTrace& trace : run.moreTraces) {
    if (trace.input == nullptr) continue;
    consolePrint("%s'%s'", separator, trace.name.c_str());
    separator = ", ";
  }
  consolePrint(".\n");
  setConsoleColour(kColourNormal);
}

// The database released, the trace closed and the report committed:
// kContinueRun, or the exit code of a run that failed on the way.
int closeRun(ProgramRun& run) {
  const RunNames& names = run.scan.names;
  RunConfig& config = run.scan.config;
  if (!config.noDatabase) stopUsingDatabase();
  if (run.selection.lookupFailures().total() > 0) {
    setConsoleColour(kColourWarning);
    consolePrint("%s", run.selection.lookupFailures().text().c_str());
  }

  if (!run.readError.empty()) {
    markReportIncomplete(config.outputFile, run.lastTrace, run.readError);
  }
  closeReadTrace(names.inputName, config.inputFile);
  config.inputFile = nullptr;
  config.outputFile = nullptr;
  std::string reason;
  bool closed = run.options.follow ? run.appendedReport.close(&reason)
                                   : run.report.commit(&reason);
  if (!closed) {
    return failFileRun("\nError closing output file.\n", names.outputName,
                       reason, kExitDatabaseOrClose);
  }
  if (run.appendedJson.stream() != nullptr &&
      !run.appendedJson.close(&reason)) {
    setConsoleColour(kColourError);
    consolePrint("Error writing output file '%s': %s.\n",
                 run.options.jsonFile.c_str(), reason.c_str());
    run.outputsFinished = false;
  }
  tellStoreDiffering(run.store.get());
  bool storeFailed =
      tellStoreFailure(run.store.get(), run.options) || run.storeRenewFailed;
  if (!run.readError.empty()) {
    int exitCode =
        failFileRun("Error reading input file: the report is incomplete.\n",
                    run.lastTrace, run.readError, kExitReadError);
    tellUnreadTraces(run);
    return exitCode;
  }
  if (storeFailed) {
    DbBeep(400, 50);
    setConsoleColour(kColourNormal);
    return kExitStore;
  }
  // A further output that failed has said so on the console.
  if (!run.outputsFinished) {
    DbBeep(400, 50);
    setConsoleColour(kColourNormal);
    return kExitDatabaseOrClose;
  }
  return kContinueRun;
}

// The run's last console line: what it found.
int tellOutcome(ProgramRun& run) {
  bool found = run.found;
  bool keptNone = false;
  if (found && run.selection.filtering()) {
    std::string closing = run.selection.closingLine(&keptNone);
    setConsoleColour(keptNone ? kColourWarning : kColourInfo);
    consolePrint("%s", closing.c_str());
  } else if (found) {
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

}  // namespace

int runProgram(int argc, char** argv) {
  std::unique_ptr<ScanState> state = newScanState();
  ScopedScan inScan(*state);
  reloadColourSetting();
  setProtectedFiles(nullptr);

  ProgramRun run(state->trace);
  run.argc = argc;
  run.argv = argv;
  int exitCode = readOptions(run, argc, argv);
  if (exitCode == kContinueRun && !run.options.history.empty()) {
    return runHistory(run.options, run.arguments);
  }
  if (exitCode == kContinueRun) exitCode = readNames(run, argv[0]);
  if (exitCode == kContinueRun) exitCode = openFiles(run);
  if (exitCode == kContinueRun) exitCode = startDatabase(run);
  if (exitCode != kContinueRun) return exitCode;
  if (run.options.follow) {
    exitCode = followRun(run);
    if (exitCode != kContinueRun) return exitCode;
    noteTraceRead(run, run.scan.names.inputName, run.source);
  } else {
    scanTraces(run);
  }
  finishOutputs(run);
  // What the outputs' ends added stays when a follower starts again.
  if (run.options.follow)
    saveFollowState(run.follow, run.follow.state.lastOffset);
  exitCode = closeRun(run);
  return exitCode != kContinueRun ? exitCode : tellOutcome(run);
}
