// What the store keeps for the summary of its history besides the deadlocks'
// own rows: for each trace and each hour since 1970 (UTC) (and once for the
// deadlocks without a time record), how many deadlocks named each table,
// statement and application, how many of them had it on the victim's side,
// and their first and last deadlock. A summary of whole spans adds these
// up instead of reading every deadlock's transactions and requests
// (store/history_summary.h).
//
// The figures are those the summary's own queries reckon from the rows of
// the deadlocks they count: each deadlock the store took that is neither
// refused nor cut short (a deadlock stored cut short counts once it is
// completed, and the summary reads the rows of those still cut short).
#ifndef VORNKAPE_STORE_SUMMARY_ROLLUP_H_
#define VORNKAPE_STORE_SUMMARY_ROLLUP_H_

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "report/analysis/table_names.h"
#include "report/deadlock.h"
#include "store/store_backend.h"

// The length of a span, in seconds (an hour); spans begin at multiples of
// it since 1970 (UTC).
constexpr int64_t kSummarySpanSeconds = 3600;

// The start of the span that holds seconds.
int64_t summarySpanOf(int64_t seconds);

// What one deadlock adds to the rollups, its texts as the store keeps
// them.
struct DeadlockListFacts {
  bool counted = false;  // neither refused nor cut short
  bool timed = false;
  int64_t seconds = 0;
  struct Table {
    int64_t fileId = 0;
    bool victim = false;
    std::string name;
  };
  struct Application {
    int64_t pid = 0;
    bool victim = false;
    int64_t victimTransactions = 0;
  };
  struct Statement {
    std::string planCreator;
    std::string planName;
    int64_t section = 0;
    bool victim = false;
  };
  std::vector<Table> tables;
  std::vector<Application> applications;
  std::vector<Statement> statements;
};

// The statements the listed requests of a deadlock's replay name, request
// by request, and whether the victim's application ran each: for a caller
// that goes through the requests anyway (a long replay is read again from
// the trace for each pass). A request given twice counts once.
class ReplayStatements {
 public:
  void add(const ReplayedRequest& request, bool victim);
  // Puts them into facts (if it is counted), in key order.
  void into(DeadlockListFacts* facts) const;

 private:
  using Key = std::tuple<std::string, std::string, int64_t>;
  std::map<Key, bool> statements_;
  // A replay names the same few statements over and over: the last one
  // met is looked up once.
  const Key* lastKey_ = nullptr;
  bool* last_ = nullptr;
};

// Whether the application's transaction is the deadlock's victim.
bool replayOfVictim(const Deadlock& deadlock, const ReplayedApplication& app);

// The facts of deadlock, named as the store names its tables. Without
// withStatements the statements are left to the caller (ReplayStatements).
DeadlockListFacts deadlockListFacts(const Deadlock& deadlock,
                                    const TableNames* names,
                                    bool withStatements = true);

// The rollup rows of a batch of deadlocks, added to the store's in one go.
class SummaryRollups {
 public:
  void add(int64_t traceId, int64_t offset, const DeadlockListFacts& facts);
  bool empty() const {
    return tables_.empty() && applications_.empty() && statements_.empty();
  }
  // Adds the rows to store's, within the caller's transaction.
  bool write(StoreBackend& store) const;

 private:
  struct Count {
    int64_t deadlocks = 0;
    int64_t victims = 0;
    int64_t victimTransactions = 0;
    int64_t firstOffset = 0;
    int64_t lastOffset = 0;
    int64_t firstSeconds = 0;
    std::string name;
  };
  using Span = std::tuple<int64_t, int64_t, int64_t>;  // trace, timed, start
  void count(Count* c, int64_t offset, int64_t seconds, bool victim,
             int64_t victimTransactions);

  std::map<std::tuple<Span, int64_t>, Count> tables_;
  std::map<std::tuple<Span, int64_t>, Count> applications_;
  std::map<std::tuple<Span, std::string, std::string, int64_t>, Count>
      statements_;
};

// The statements that fill the rollups from the deadlocks' rows, for a
// store made before they were kept.
std::string summaryRollupFill();

#endif  // VORNKAPE_STORE_SUMMARY_ROLLUP_H_
