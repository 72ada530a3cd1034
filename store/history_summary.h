// The summary of the deadlocks a store holds (--history), made by the
// database itself: each list is one GROUP BY over the selected deadlocks,
// and only the rows the summary shows (its top tables, statements,
// applications and shapes) are looked at one by one. A store of a million
// deadlocks is summarised without reading them back.
//
// The figures are those a run over the same traces writes in its summary
// (report/analysis/summary_builder.h), with the same ranking: highest count
// first, ties in the order of first appearance, which over several traces
// is the order in which the store first met them (trace by trace, each in
// trace order).
//
// Beyond one summary, the same aggregates give the trends of a period (each
// top row's count per day, hour or week, on how many of them it was seen,
// whether it is new) and the comparison of a period with a baseline period
// (what is new, gone, grown or shrunk).
#ifndef VORNKAPE_STORE_HISTORY_SUMMARY_H_
#define VORNKAPE_STORE_HISTORY_SUMMARY_H_

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "report/analysis/summary.h"
#include "report/analysis/table_names.h"
#include "store/store_backend.h"

// Which stored deadlocks a summary is made of.
struct HistorySelection {
  // The period: from (inclusive) to toEnd (exclusive), in milliseconds
  // since 1970, as the --from and --to filters read them
  // (report/local_time.h). A deadlock without its time record lies in no
  // period.
  bool hasFrom = false;
  int64_t fromMs = 0;
  bool hasTo = false;
  int64_t toEndMs = 0;
  // As --table, --app and --min-parties select
  // (report/analysis/deadlock_filter.h).
  std::vector<std::string> tables;
  std::vector<int> apps;
  int minParties = 0;
  // The traces it came from, by the host that stored them and the trace's
  // path as stored (absolute): each list selects when it is not empty.
  std::vector<std::string> hosts;
  std::vector<std::string> traces;
  // Output filters were given (--victims-only included, which selects
  // nothing): the summary then shows what the store held and what the
  // filters kept.
  bool filtered = false;
};

// Whether selection selects by time, tables, applications or parties: a
// deadlock refused for its size has none of them and is then left out.
bool historySelects(const HistorySelection& selection);

// What the store says of one row of a list.
struct HistoryCount {
  int64_t count = 0;
  int64_t victimCount = 0;
  // The first and the last deadlock of it, in the store's order (see
  // historyKey).
  int64_t firstKey = 0;
  int64_t lastKey = 0;
};

// A stored deadlock's place in the store's order as one number: its
// trace's key in the upper bits, its offset in the lower 44 (traces up to
// 16 TiB).
int64_t historyKey(int64_t traceId, int64_t offset);
int64_t historyTraceOf(int64_t key);
int64_t historyOffsetOf(int64_t key);

using HistoryStatementKey = std::tuple<std::string, std::string, int16_t>;

// Every row of every list for a selection, uncut.
struct HistoryAggregates {
  int64_t found = 0;  // every deadlock of the selected traces
  int64_t deadlocks = 0;
  int64_t refused = 0;
  int64_t transactions = 0;
  int64_t victims = 0;
  int64_t untimed = 0;
  int64_t firstSeconds = 0;  // valid when deadlocks > untimed
  int64_t lastSeconds = 0;
  std::map<uint16_t, HistoryCount> tables;
  std::map<uint16_t, std::string> tableNames;  // as the store knows them
  std::map<HistoryStatementKey, HistoryCount> statements;
  std::map<int16_t, HistoryCount> applications;
  std::map<std::string, HistoryCount> shapes;  // by shape id
  // The timed deadlocks by the minute (seconds since 1970 at the minute's
  // start → count), for the chart.
  std::map<int64_t, int64_t> minutes;
};

struct HistoryWhere;

class HistorySummary {
 public:
  // Reads from store, which stays the caller's and must outlive this.
  explicit HistorySummary(StoreBackend& store) : store_(store) {}

  // Every aggregate of selection. False with *error the store's message.
  bool aggregate(const HistorySelection& selection, HistoryAggregates* out,
                 std::string* error);

  // The summary of selection, as a run's summary: lists cut to top, the
  // chart's bars of bucket ("10m", "1h", "1d"; empty: chosen from the
  // span). False with *error the store's message.
  bool summary(const HistorySelection& selection, int top,
               const std::string& bucket, Summary* out, std::string* error);

  // The summary of an aggregate already made. names (may be null) names
  // the tables the store holds no name for, as --names does.
  bool summaryOf(const HistorySelection& selection,
                 const HistoryAggregates& aggregates, int top,
                 const std::string& bucket, const TableNames* names,
                 Summary* out, std::string* error);

  // Adds to summary (made by summaryOf for selection and aggregates) the
  // trends of its top rows: their counts per trend bucket ("day", "hour",
  // "week") of the period, and whether each is new. False with *error the
  // store's message.
  bool addTrends(const HistorySelection& selection,
                 const HistoryAggregates& aggregates, const std::string& bucket,
                 Summary* summary, std::string* error);

  // Adds to summary (made for period) the comparison with baseline: every
  // table, statement, application and shape whose count differs.
  bool addComparison(const HistorySelection& period,
                     const HistoryAggregates& periodAggregates,
                     const HistorySelection& baseline,
                     const std::string& baselineText, Summary* summary,
                     std::string* error);

 private:
  bool query(const std::string& sql, const StoreRow& params,
             std::vector<StoreRow>* rows, std::string* error);
  // Adds to out the tables, applications and statements of the deadlocks
  // listed selects (a Where of history_summary.cpp), read from their rows,
  // or those of the rollup rows spans selects; names keeps each file id's
  // greatest stored name.
  bool listsFromRows(const HistoryWhere& listed, HistoryAggregates* out,
                     std::map<uint16_t, std::string>* names,
                     std::string* error);
  bool listsFromRollups(const HistoryWhere& spans, HistoryAggregates* out,
                        std::map<uint16_t, std::string>* names,
                        std::string* error);
  bool shapeOf(int64_t key, std::vector<std::vector<ShapeStep>>* cycles,
               std::string* error);
  bool firstLineOf(const HistorySelection& selection,
                   const HistoryStatementKey& statement, std::string* line,
                   std::string* error);
  bool fillBuckets(const HistorySelection& selection,
                   const HistoryAggregates& aggregates,
                   const std::string& bucket, Summary* summary,
                   std::string* error);
  // Where ties of count and first deadlock are broken: the place of the
  // row's first mention within that deadlock.
  bool placeInDeadlock(const std::string& list, int64_t key,
                       const StoreRow& row, int64_t* place, std::string* error);

  // The deadlocks stored cut short (which the rollups leave out), read
  // once: their keys, unless there are too many to name.
  bool readCutShort(std::string* error);

  // Fills a temporary table with the keys of the deadlocks that
  // selection's conditions on what they hold keep (when it has any and the
  // table does not hold them already), so that each query joins them
  // instead of selecting them again. A store that allows no temporary
  // table leaves each query to select them. False with *error the store's
  // message.
  bool selectKeys(const HistorySelection& selection, std::string* error);
  // The temporary table holds the keys of selection's content conditions.
  bool keysSelected(const HistorySelection& selection) const;

  StoreBackend& store_;
  bool keysSelected_ = false;
  std::string selectedContent_;  // the conditions the keys were chosen by
  bool cutShortRead_ = false;
  bool cutShortMany_ = false;
  std::vector<std::pair<int64_t, int64_t>> cutShort_;
};

#endif  // VORNKAPE_STORE_HISTORY_SUMMARY_H_
