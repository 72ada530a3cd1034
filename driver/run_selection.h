// What a run shows of the deadlocks it finds: the table names noted with
// --names, the filters (--from, --to, --table, --app, --victims-only,
// --min-parties) and the summary across the kept deadlocks (--summary,
// --top, --bucket).
//
// The driver hands each deadlock value to prepare() as soon as it is built
// (on the thread that built it) and then to count() in trace order: the
// noted names go in, the deadlock is counted as found, and the filters
// decide whether the writers see it. The scan itself never changes: every
// record still reaches the collector, the tracker and the replay, so a
// kept deadlock reads exactly as in a run without filters.
#ifndef VORNKAPE_DRIVER_RUN_SELECTION_H_
#define VORNKAPE_DRIVER_RUN_SELECTION_H_

#include <cstdint>
#include <string>

#include "driver/options.h"
#include "report/analysis/deadlock_filter.h"
#include "report/analysis/lookup_failures.h"
#include "report/analysis/summary.h"
#include "report/analysis/summary_builder.h"
#include "report/analysis/table_names.h"
#include "report/analysis/wait_graph.h"
#include "report/deadlock.h"

class RunSelection {
 public:
  // Reads the names file and the filters of options. Returns false with
  // *error a one-line message without line feed (a names file that cannot
  // be read or has a bad line, a time that is not one); the run then ends
  // with kExitUsage before it opens anything.
  bool setUp(const RunOptions& options, std::string* error);

  // Puts the noted names into deadlock, counts it as found, and returns
  // whether the filters keep it; a kept deadlock is narrowed to what
  // --victims-only shows.
  bool take(Deadlock* deadlock);

  // take in two steps: prepare does to deadlock what take does and returns
  // whether the filters keep it, changing nothing of the selection (a
  // thread beside the main one may call it); count then counts it, kept
  // or not, in trace order.
  bool prepare(Deadlock* deadlock) const;
  void count(bool kept);

  // Counts count deadlocks as found that were never handed to prepare():
  // those a history store holds that its own selection (--from, --to)
  // left out.
  void countFoundElsewhere(int64_t count);
  // Counts count deadlocks as kept that were never handed to prepare():
  // those a summary made by the store alone (--summary-only) kept.
  void countKeptElsewhere(int64_t count) { kept_ += count; }

  // Adds a kept deadlock and its analysis to the summary, when an output
  // of the run shows it (--summary, --json, --html), and its failed
  // lookups to lookupFailures().
  void add(const Deadlock& deadlock, const WaitAnalysis& analysis);

  // The failed lookups of the kept deadlocks, which the console tells at
  // the run's end; the run adds those it makes outside a deadlock.
  LookupFailures& lookupFailures() { return lookupFailures_; }
  const LookupFailures& lookupFailures() const { return lookupFailures_; }

  // The summary of the kept deadlocks.
  Summary summary() const;

  bool filtering() const { return filter_.active(); }
  // The names noted with --names (empty without it).
  const TableNames* names() const { return &names_; }
  int64_t found() const { return found_; }
  int64_t kept() const { return kept_; }

  // The console's closing line when filters are given (with its line
  // feed): how many deadlocks were found and how many were kept. keptNone
  // is set when found deadlocks were all filtered away.
  std::string closingLine(bool* keptNone) const;

 private:
  TableNames names_;
  DeadlockFilter filter_;
  SummaryBuilder summary_;
  LookupFailures lookupFailures_;
  int top_ = 10;
  std::string bucket_;
  int64_t found_ = 0;
  int64_t kept_ = 0;
  bool gathering_ = false;
};

#endif  // VORNKAPE_DRIVER_RUN_SELECTION_H_
