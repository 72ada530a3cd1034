/*
 * Counts the database lookups that failed over a run and words them as a short notice. add is
 * called with each deadlock and passes every lookup answer it holds to count, which keeps a number
 * per kind and code beside the total. text turns these into a heading and one line per pair, or
 * into nothing when no lookup failed.
 */
#include "report/analysis/lookup_failures.h"

#include <cstdio>

namespace {

// The table-name and statement lookups' result when the tool's package
// could not be bound into the database.
constexpr int16_t kBindFailed = -2;

const char* kindName(LookupKind kind) {
  switch (kind) {
    case LookupKind::kTableName:
      return "table names";
    case LookupKind::kRowData:
      return "row data";
    case LookupKind::kIsolation:
      return "isolation levels";
    case LookupKind::kStatementText:
      return "statement texts";
    case LookupKind::kDatabaseTime:
      return "the database's time";
  }
  // Reached only for a value outside the enumerators. The switch has no default, so compilers can
  // warn about a kind without a name.
  return "lookups";
}

}  // namespace

void LookupFailures::add(const Deadlock& deadlock) {
  if (!deadlock.usedDatabase || deadlock.refused) return;
  for (const DeadlockTransaction& t : deadlock.transactions) {
    for (const DeadlockLock& lock : t.locks) {
      count(LookupKind::kTableName, lock.table.answer);
      count(LookupKind::kRowData, lock.rowData.answer);
    }
  }
  for (const ReplayedApplication& application : deadlock.applications) {
    for (const ReplayedRequest& request : application.requests) {
      count(LookupKind::kIsolation, request.isolationAnswer);
      count(LookupKind::kStatementText, request.textAnswer);
    }
  }
}

void LookupFailures::count(LookupKind kind, const LookupAnswer& answer) {
  if (answer.outcome != LookupOutcome::kFailed) return;
  // Failures of one kind with different codes stay apart, as they may have different causes.
  ++counts_[{kind, answer.code}];
  ++total_;
}

std::string LookupFailures::text() const {
  if (total_ == 0) return "";
  char line[160];
  std::snprintf(line, sizeof line,
                "%d database lookup%s failed; what %s would have shown is "
                "missing from the report:\n",
                total_, total_ == 1 ? "" : "s", total_ == 1 ? "it" : "they");
  std::string text = line;
  for (const auto& [key, number] : counts_) {
    // This code gets words instead of a number. Others are printed as they are: three row data
    // failures with -904 read "row data: 3 with SQLCODE -904".
    if (key.second == kBindFailed) {
      std::snprintf(line, sizeof line,
                    "   %s: %d, the package could not be bound\n",
                    kindName(key.first), number);
    } else {
      std::snprintf(line, sizeof line, "   %s: %d with SQLCODE %d\n",
                    kindName(key.first), number, key.second);
    }
    text += line;
  }
  return text;
}
