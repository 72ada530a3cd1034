#include "driver/history_run.h"

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/console.h"
#include "base/output_file.h"
#include "db/engine.h"
#include "db/sqlite/engine_listing.h"
#include "driver/command_line.h"
#include "driver/console_setup.h"
#include "driver/driver.h"
#include "driver/output_writers.h"
#include "driver/run_files.h"
#include "driver/run_selection.h"
#include "driver/scan_loop.h"
#include "report/analysis/summary.h"
#include "report/local_time.h"
#include "report/time_text.h"
#include "store/history_summary.h"
#include "store/postgres_backend.h"
#include "store/store_open.h"
#include "store/store_reader.h"
#include "trace/run_config.h"
#include "trace/scan_state.h"

namespace {

constexpr const char* kUsageText =
    "With --history no trace is read and nothing is asked: name only the "
    "report\n(- for standard output): vornkape --history=DEST [options] "
    "REPORT\n";

constexpr int64_t kMsPerSecond = 1000;

// The traces --trace-path names, as the store keeps them: a trace is
// stored by its full path, so a name given otherwise (relative, through a
// link) also chooses the path it resolves to.
std::vector<std::string> tracePathsOf(const RunOptions& options) {
  std::vector<std::string> paths;
  for (const std::string& path : options.tracePaths) {
    paths.push_back(path);
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) != nullptr && path != resolved) {
      paths.push_back(resolved);
    }
  }
  return paths;
}

// The store's part of the selection: the hosts, the traces, and the
// seconds --from and --to may keep (the filters then decide to the
// millisecond, as in a run over a trace).
StoreSelection storeSelectionOf(const RunOptions& options) {
  StoreSelection selection;
  selection.hosts = options.hosts;
  selection.traces = tracePathsOf(options);
  TimeStretch stretch;
  if (!options.from.empty() && parseIsoTime(options.from, &stretch)) {
    selection.fromGiven = true;
    selection.fromSeconds = floorDivide(stretch.startMs, kMsPerSecond);
  }
  if (!options.to.empty() && parseIsoTime(options.to, &stretch)) {
    selection.toGiven = true;
    selection.toSeconds = floorDivide(stretch.endMs, kMsPerSecond);
  }
  return selection;
}

int failMessage(const char* message, int exitCode) {
  setConsoleColour(kColourError);
  consolePrint("%s", message);
  DbBeep(400, 50);
  setConsoleColour(kColourNormal);
  return exitCode;
}

// The outputs' names: none may be the store's file, the names file or a
// file of the engine.
int checkTargets(const RunOptions& options, const std::string& reportName) {
  const bool sqlite = !isPostgresDestination(options.history);
  if (sqlite && reportName != kStandardStreamName &&
      sameOutputTarget(reportName, options.history)) {
    setConsoleColour(kColourError);
    consolePrint(
        "Output file '%s' is the deadlock store; it is left untouched.\n",
        reportName.c_str());
    return failMessage("Cannot open output file.\n", kExitOutputFile);
  }
  if (refuseNamesFileTarget(reportName, options.namesFile) ||
      refuseEngineFileTarget(reportName)) {
    return failMessage("Cannot open output file.\n", kExitOutputFile);
  }
  setProtectedFiles(engineFilePaths);
  std::string error;
  if (!checkOutputNames(options, &error)) {
    setConsoleColour(kColourError);
    consolePrint("%s\n", error.c_str());
    return failMessage("Cannot open output file.\n", kExitOutputFile);
  }
  return kContinueRun;
}

// The selection the store's own summary is made of (store/history_summary.h):
// what the filters and the store's selection choose.
HistorySelection historySelectionOf(const RunOptions& options) {
  HistorySelection selection;
  TimeStretch stretch;
  if (!options.from.empty() && parseIsoTime(options.from, &stretch)) {
    selection.hasFrom = true;
    selection.fromMs = stretch.startMs;
  }
  if (!options.to.empty() && parseIsoTime(options.to, &stretch)) {
    selection.hasTo = true;
    selection.toEndMs = stretch.endMs;
  }
  selection.tables = options.tables;
  selection.apps = options.apps;
  selection.minParties = options.minParties;
  selection.hosts = options.hosts;
  selection.traces = tracePathsOf(options);
  selection.filtered = !options.from.empty() || !options.to.empty() ||
                       !options.tables.empty() || !options.apps.empty() ||
                       options.victimsOnly || options.minParties > 0;
  return selection;
}

// The baseline of --compare=FROM..TO: the period's selection over FROM's
// start to TO's end (either may be left out). False with *error when a
// side is not a time or FROM lies after TO.
bool baselineOf(const RunOptions& options, HistorySelection* baseline,
                std::string* error) {
  *baseline = historySelectionOf(options);
  const std::string& text = options.compare;
  size_t dots = text.find("..");
  const std::string from = text.substr(0, dots);
  const std::string to = text.substr(dots + 2);
  TimeStretch stretch;
  auto bad = [&](const std::string& side) {
    *error =
        "Option --compare needs ISO 8601 times such as "
        "--compare=2026-12-01..2026-12-07; '" +
        side + "' is not one.";
    return false;
  };
  baseline->hasFrom = !from.empty();
  baseline->hasTo = !to.empty();
  if (!from.empty()) {
    if (!parseIsoTime(from, &stretch)) return bad(from);
    baseline->fromMs = stretch.startMs;
  }
  if (!to.empty()) {
    if (!parseIsoTime(to, &stretch)) return bad(to);
    baseline->toEndMs = stretch.endMs;
  }
  if (baseline->hasFrom && baseline->hasTo &&
      baseline->fromMs >= baseline->toEndMs) {
    *error = "Option --compare=" + text + ": its start lies after its end.";
    return false;
  }
  return true;
}

// Whether an output of the run shows the summary.
bool showsSummary(const RunOptions& options) {
  return options.summary || !options.jsonFile.empty() ||
         !options.htmlFile.empty();
}

struct HistoryRun {
  explicit HistoryRun(const RunOptions& options) : options(options) {}
  const RunOptions& options;
  std::string reportName;
  std::string storeName;  // as the console shows it: never a password
  RunSelection selection;
  std::unique_ptr<StoreReader> reader;
  OutputFile report;
  WriterList writers;
  std::vector<DeadlockWriter*> writerList;
  int64_t read = 0;
  bool outputsFinished = true;
  // The store's own summary; the store's failure while it was made.
  std::string summaryError;
  bool newShapes = false;  // the period holds shapes the baseline lacks
};

int openStore(HistoryRun& run) {
  std::string reason;
  std::unique_ptr<StoreBackend> backend =
      openExistingStoreBackend(run.options.history, &reason);
  if (backend != nullptr) {
    run.reader = std::make_unique<StoreReader>(std::move(backend));
    if (run.reader->open(storeSelectionOf(run.options), &reason)) {
      return kContinueRun;
    }
    run.reader.reset();
  }
  return failFileRun("Cannot open the deadlock store.\n", run.storeName, reason,
                     kExitStore);
}

int openOutputs(HistoryRun& run) {
  int checked = checkTargets(run.options, run.reportName);
  if (checked != kContinueRun) return checked;
  std::string reason;
  if (!run.report.open(run.reportName, &reason)) {
    return failFileRun("Cannot open output file.\n", run.reportName, reason,
                       kExitOutputFile);
  }
  std::string error;
  if (!buildWriters(run.options, run.report.stream(), &run.writers, &error,
                    run.selection.names())) {
    setConsoleColour(kColourError);
    consolePrint("%s\n", error.c_str());
    return failMessage("Cannot open output file.\n", kExitOutputFile);
  }
  for (const auto& writer : run.writers) run.writerList.push_back(writer.get());
  return kContinueRun;
}

// The summary the store makes of the deadlocks the run selects
// (store/history_summary.h), on a connection of its own, with the trends
// and the comparison the options ask for. False with run.summaryError set
// when the store failed.
bool storeSummary(HistoryRun& run, Summary* summary) {
  const RunOptions& options = run.options;
  std::string error;
  std::unique_ptr<StoreBackend> backend =
      openExistingStoreBackend(options.history, &error);
  if (backend == nullptr) {
    run.summaryError = error;
    return false;
  }
  HistorySummary history(*backend);
  HistorySelection period = historySelectionOf(options);
  HistoryAggregates aggregates;
  bool ok = history.aggregate(period, &aggregates, &error) &&
            history.summaryOf(period, aggregates, options.top, options.bucket,
                              run.selection.names(), summary, &error);
  if (ok && !options.trends.empty()) {
    ok = history.addTrends(period, aggregates, options.trends, summary, &error);
  }
  if (ok && !options.compare.empty()) {
    HistorySelection baseline;
    baselineOf(options, &baseline, &error);  // checked at the start
    ok = history.addComparison(period, aggregates, baseline, options.compare,
                               summary, &error);
  }
  if (!ok) {
    run.summaryError = error;
    return false;
  }
  for (const SummaryChange& change : summary->comparison.added) {
    if (change.list == "shape") run.newShapes = true;
  }
  if (options.summaryOnly) {
    // No deadlock was read back: the store's counts are the run's.
    run.selection.countFoundElsewhere(aggregates.found - run.selection.found());
    run.selection.countKeptElsewhere(aggregates.deadlocks + aggregates.refused);
  }
  return true;
}

void writeDeadlocks(HistoryRun& run) {
  RunConfig& config = traceScan().config;
  config.noDatabase = 1;
  config.outputFile = run.report.stream();
  writeReportBanner();
  std::fprintf(config.outputFile, "Deadlock store: %s\n\n",
               run.storeName.c_str());
  StoredDeadlock stored;
  while (!run.options.summaryOnly && run.reader->next(&stored)) {
    ++run.read;
    handDeadlock(run.writerList, &run.selection, std::move(stored.deadlock));
    stored = StoredDeadlock();
  }
  // The deadlocks of the chosen traces that --from and --to left in the
  // store count as found, as in a run over the traces.
  int64_t inTraces = 0;
  std::string error;
  if (!run.reader->failed() && run.reader->countInTraces(&inTraces, &error) &&
      inTraces > run.read) {
    run.selection.countFoundElsewhere(inTraces - run.read);
  }
  Summary summary;
  if (!showsSummary(run.options) || run.reader->failed() ||
      !storeSummary(run, &summary)) {
    summary = run.selection.summary();
  }
  summary.traceName = run.storeName;
  for (DeadlockWriter* writer : run.writerList) {
    run.outputsFinished = writer->finish(summary) && run.outputsFinished;
  }
  config.outputFile = nullptr;
}

int closeRun(HistoryRun& run) {
  if (run.selection.lookupFailures().total() > 0) {
    setConsoleColour(kColourWarning);
    consolePrint("%s", run.selection.lookupFailures().text().c_str());
  }
  std::string reason;
  if (!run.report.commit(&reason)) {
    return failFileRun("\nError closing output file.\n", run.reportName, reason,
                       kExitDatabaseOrClose);
  }
  if (run.reader->failed()) {
    return failFileRun(
        "\nError reading the deadlock store: the outputs hold what was read."
        "\n",
        run.storeName, run.reader->error(), kExitStore);
  }
  if (!run.summaryError.empty()) {
    return failFileRun(
        "\nError summarising the deadlock store: the summary covers only the "
        "deadlocks read back.\n",
        run.storeName, run.summaryError, kExitStore);
  }
  if (!run.outputsFinished) {
    DbBeep(400, 50);
    setConsoleColour(kColourNormal);
    return kExitDatabaseOrClose;
  }
  return kContinueRun;
}

int tellClosing(HistoryRun& run) {
  const int64_t found = run.selection.found();
  if (found == 0) {
    setConsoleColour(kColourWarning);
    consolePrint(run.options.hosts.empty() && run.options.tracePaths.empty()
                     ? "The deadlock store holds no deadlock.\n"
                     : "The deadlock store holds no deadlock of the hosts "
                       "and traces given.\n");
  } else if (run.selection.filtering()) {
    bool keptNone = false;
    std::string closing = run.selection.closingLine(&keptNone);
    setConsoleColour(keptNone ? kColourWarning : kColourInfo);
    consolePrint("%s", closing.c_str());
  } else {
    setConsoleColour(kColourInfo);
    consolePrint("Formatting complete.\n");
  }
  DbBeep(400, 50);
  setConsoleColour(kColourNormal);
  return kExitNormal;
}

int tellOutcome(HistoryRun& run) {
  int code = tellClosing(run);
  if (code == kExitNormal && run.newShapes && run.options.failOnNew) {
    setConsoleColour(kColourWarning);
    consolePrint("The period holds deadlock shapes the baseline %s lacks.\n",
                 run.options.compare.c_str());
    setConsoleColour(kColourNormal);
    return kExitStore;
  }
  return code;
}

}  // namespace

int runHistory(const RunOptions& options,
               const std::vector<char*>& positional) {
  HistoryRun run(options);
  std::string error;
  HistorySelection baseline;
  if (!run.selection.setUp(options, &error) ||
      (!options.compare.empty() && !baselineOf(options, &baseline, &error))) {
    setConsoleColour(kColourError);
    consolePrint("%s\n", error.c_str());
    setConsoleColour(kColourNormal);
    return kExitUsage;
  }
  if (positional.size() != 1 || std::strcmp(positional[0], "?") == 0) {
    setConsoleColour(kColourError);
    consolePrint("%s", kUsageText);
    setConsoleColour(kColourNormal);
    return kExitUsage;
  }
  run.reportName = positional[0];
  run.storeName = storeDisplayName(options.history);
  // The store stands where a run's trace stands: the further outputs
  // never write over it, and the page is titled by it.
  traceScan().names.inputName = run.storeName;
  traceScan().names.outputName = run.reportName;
  if (run.reportName == kStandardStreamName ||
      optionNamesStandardOutput(options)) {
    std::signal(SIGPIPE, SIG_IGN);
  }
  setConsoleColour(kColourInfo);
  consolePrint("\nDeadlock store is '%s'\n", run.storeName.c_str());
  consolePrint("Output file is '%s'\n", run.reportName.c_str());

  int code = openStore(run);
  if (code == kContinueRun) code = openOutputs(run);
  if (code != kContinueRun) return code;
  writeDeadlocks(run);
  code = closeRun(run);
  return code != kContinueRun ? code : tellOutcome(run);
}
