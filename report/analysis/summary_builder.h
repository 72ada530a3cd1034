// Builds the summary of a run (report/analysis/summary.h) from the deadlocks
// the filters kept, one at a time, in trace order. It keeps per table,
// statement, application and shape one counter row, and the time of each
// deadlock for the chart: memory grows with the number of distinct things
// and with 8 bytes a deadlock.
#ifndef VORNKAPE_REPORT_ANALYSIS_SUMMARY_BUILDER_H_
#define VORNKAPE_REPORT_ANALYSIS_SUMMARY_BUILDER_H_

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "report/analysis/summary.h"
#include "report/analysis/table_names.h"
#include "report/analysis/wait_graph.h"
#include "report/deadlock.h"

// The bar width chosen from the span of first to last when none is given:
// 10 minutes up to 12 hours, an hour up to 3 days, else a day.
std::string chooseBucket(int64_t firstSeconds, int64_t lastSeconds);

// The start of the bucket ("10m", "1h", "1d") that holds seconds: the
// 10-minute, hour or day boundary in local time at or before it.
int64_t bucketStart(int64_t seconds, const std::string& bucket);

// The start of the bucket after the one that starts at start.
int64_t nextBucketStart(int64_t start, const std::string& bucket);

class SummaryBuilder {
 public:
  // Names noted for runs without a database, for the tables of the lists
  // and shapes (report/analysis/table_names.h tableNameFor); they stay the
  // caller's. None by default.
  void useNames(const TableNames* names) { names_ = names; }

  // Counts a deadlock the scan completed, kept or not.
  void countFound(int64_t count = 1) { found_ += count; }

  // Adds a deadlock the filters kept, with its analysis.
  void add(const Deadlock& deadlock, const WaitAnalysis& analysis);

  // The summary so far. top (1 or more) cuts the lists; bucket is "10m",
  // "1h", "1d" or empty to choose it from the span; filtered tells the
  // writers that filters were given.
  Summary summary(int top, const std::string& bucket, bool filtered) const;

 private:
  using StatementKey = std::tuple<std::string, std::string, int16_t>;
  struct Counter {
    int64_t count = 0;
    int64_t victimCount = 0;
    int64_t order = 0;  // first appearance
  };
  struct TableRow : Counter {
    std::string name;
  };
  struct StatementRow : Counter {
    std::string firstLine;
  };
  struct ShapeRow : Counter {
    std::vector<std::vector<ShapeStep>> cycles;
    TracePos firstOffset = kNoPosition;
    TracePos lastOffset = kNoPosition;
    std::string firstTrace;
    std::string lastTrace;
  };

  void addTables(const Deadlock& deadlock);
  void addStatements(const Deadlock& deadlock);
  void addApplications(const Deadlock& deadlock);
  void addShape(const Deadlock& deadlock, const WaitAnalysis& analysis);
  void fillBuckets(const std::string& bucket, Summary* summary) const;

  const TableNames* names_ = nullptr;
  int64_t found_ = 0;
  int64_t deadlocks_ = 0;
  int64_t refused_ = 0;
  int64_t transactions_ = 0;
  int64_t victims_ = 0;
  int64_t untimed_ = 0;
  int64_t nextOrder_ = 0;
  std::vector<int64_t> seconds_;  // of each reported deadlock
  std::map<uint16_t, TableRow> tables_;
  std::map<StatementKey, StatementRow> statements_;
  std::map<int16_t, Counter> applications_;
  std::map<std::string, ShapeRow> shapes_;
};

#endif  // VORNKAPE_REPORT_ANALYSIS_SUMMARY_BUILDER_H_
