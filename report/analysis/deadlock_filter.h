// The filters of a run: which deadlocks its outputs show, and how much of
// each. They are applied to the deadlock value after it is built, so the
// scan, the units of work and the replay see every record whatever the
// filters say, and a deadlock that is shown reads exactly as in a run
// without filters.
//
// Every filter given must hold for a deadlock to be kept:
//  - from / to: its time lies in the stretch from the start of what `from`
//    names to the end of what `to` names (report/local_time.h: "--to=
//    2026-12-21" keeps the whole 21st);
//  - tables: one of its transactions holds or waits for a lock on one of
//    the tables. A table is a file id (digits, with or without a database)
//    or a name compared without regard to case with the names the deadlock
//    knows for its file ids: "APPL.ORDERS", or "ORDERS" for any creator;
//  - apps: one of its transactions runs in one of the processes (the pid
//    as the trace gives it; 40000 and -25536 name the same 16-bit pid);
//  - minParties: it has at least that many transactions.
// victimsOnly keeps every deadlock, and hides each transaction that does
// not run on the victim's thread (DeadlockTransaction::hidden).
//
// A deadlock refused for its size has no time, tables or parties: a filter
// that selects by them does not keep it.
#ifndef VORNKAPE_REPORT_ANALYSIS_DEADLOCK_FILTER_H_
#define VORNKAPE_REPORT_ANALYSIS_DEADLOCK_FILTER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "report/analysis/table_names.h"
#include "report/deadlock.h"

// The filters as the command line gave them.
struct FilterSettings {
  std::string from;  // ISO 8601, empty: none
  std::string to;
  std::vector<std::string> tables;
  std::vector<int> apps;
  bool victimsOnly = false;
  int minParties = 0;  // 0: none
};

class DeadlockFilter {
 public:
  // Takes settings. Returns false with *error a one-line message without
  // line feed when a time is not a time or from lies after to.
  bool setUp(const FilterSettings& settings, std::string* error);

  // Names noted for runs without a database (report/analysis/table_names.h),
  // for the tables filter; they stay the caller's. None by default.
  void useNames(const TableNames* names) { names_ = names; }

  // Whether any filter is set.
  bool active() const;

  // Whether deadlock is shown.
  bool keeps(const Deadlock& deadlock) const;

  // Hides what victimsOnly leaves out; nothing without it.
  void narrow(Deadlock* deadlock) const;

 private:
  bool inTime(const Deadlock& deadlock) const;
  bool onTable(const Deadlock& deadlock) const;
  bool inApplication(const Deadlock& deadlock) const;

  FilterSettings settings_;
  const TableNames* names_ = nullptr;
  bool hasFrom_ = false;
  bool hasTo_ = false;
  int64_t fromMs_ = 0;
  int64_t toEndMs_ = 0;  // exclusive
};

#endif  // VORNKAPE_REPORT_ANALYSIS_DEADLOCK_FILTER_H_
