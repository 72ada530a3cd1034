// The lookups of a run that failed for a reason other than "not found".
//
// A table name, a row's key data, an isolation level, a statement text or
// the database's time that a lookup could not deliver (a failed
// allocation, an engine error, a package that could not be bound) is
// simply missing from the report; "not found" (SQLCODE 100) is an answer
// the report shows as such. The run counts the failures by kind and code
// and says at its end, in the warning colour, how many lookups failed and
// why, so that a report with gaps never passes for a whole one. The exit
// code stays as the run's outcome sets it.
//
// The run's selection (driver/run_selection.h) adds to it the deadlocks it
// hands the outputs (those the filters keep, whose gaps the outputs show).
#ifndef VORNKAPE_REPORT_ANALYSIS_LOOKUP_FAILURES_H_
#define VORNKAPE_REPORT_ANALYSIS_LOOKUP_FAILURES_H_

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "report/deadlock.h"

enum class LookupKind : int8_t {
  kTableName,
  kRowData,
  kIsolation,
  kStatementText,
  kDatabaseTime,
};

class LookupFailures {
 public:
  // Counts the failed lookups of deadlock; a deadlock formatted without a
  // database (whose lookups all fail by design) counts none.
  void add(const Deadlock& deadlock);

  // Counts answer as a lookup of kind when it failed.
  void count(LookupKind kind, const LookupAnswer& answer);

  int total() const { return total_; }

  // What the console says at the end of the run: empty when no lookup
  // failed, else a line with the number of failed lookups and one line per
  // kind and code, for example
  //   "2 database lookups failed; what they would have shown is missing
  //    from the report:\n"
  //   "   row data: 2 with SQLCODE -901\n"
  std::string text() const;

 private:
  std::map<std::pair<LookupKind, int16_t>, int> counts_;
  int total_ = 0;
};

#endif  // VORNKAPE_REPORT_ANALYSIS_LOOKUP_FAILURES_H_
