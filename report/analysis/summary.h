// The summary across a run: what keeps deadlocking, in which shape, and
// when. It is built from the deadlocks the filters kept
// (report/analysis/summary_builder.h) and handed to every DeadlockWriter's
// finish; each writer shows it in its own form (the text section of the report
// or its own file, the HTML page, the final object of the JSON Lines).
//
// Counts are of deadlocks: a table, statement or application that appears
// several times in one deadlock counts once for it. A deadlock refused for
// its size counts only in refused: nothing else of it is known.
//
// The ranked lists hold at most `top` rows, highest count first (victim
// count first for victimApplications); ties keep the order of first
// appearance in the trace. The distinct* totals say how many there were in
// all.
#ifndef VORNKAPE_REPORT_ANALYSIS_SUMMARY_H_
#define VORNKAPE_REPORT_ANALYSIS_SUMMARY_H_

#include <cstdint>
#include <string>
#include <vector>

#include "report/deadlock.h"

// How often something took part. share is the list's ranked figure (count,
// or victimCount in victimApplications) over Summary::deadlocks, 0 to 1.
struct SummaryCounts {
  int64_t count = 0;        // deadlocks it took part in
  int64_t victimCount = 0;  // of those, the deadlocks in which the victim
                            // was its party (see each list)
  double share = 0;
};

// How a row of a list fared over the period of a summary made from the
// store (--history --trends): its count in each trend bucket of the period
// (Summary::trendStarts), on how many of them it was seen, and whether it
// is new: the store holds deadlocks from before the period, but none of it.
struct SummaryTrend {
  std::vector<int64_t> counts;
  int64_t seenIn = 0;
  bool isNew = false;
};

// A table that deadlocks are fought over: the file id of a lock some
// transaction waited for. victimCount: deadlocks whose victim waited for a
// lock on it.
struct SummaryTable {
  uint16_t fileId = 0;
  std::string name;  // "CREATOR.NAME" as the catalog or --names gave it,
                     // empty when unknown
  SummaryCounts counts;
};

// A static statement: plan and section of a request in the replay of an
// involved application's unit of work. victimCount: deadlocks in which the
// victim's application ran it.
struct SummaryStatement {
  std::string planCreator;
  std::string planName;
  int16_t section = 0;
  // The first line of the statement's text as the catalog gave it (blanks
  // at its ends removed); empty without a database or when not answered.
  std::string firstLine;
  SummaryCounts counts;
};

// An application by its process id. victimCount: deadlocks in which one of
// its transactions was the victim.
struct SummaryApplication {
  int16_t pid = 0;
  SummaryCounts counts;
};

// The statement a transaction of a cycle was running: the last listed
// request of its application's replay. Empty plan when it had none.
struct ShapeStatement {
  std::string planCreator;
  std::string planName;
  int16_t section = 0;
};

// One wait of a cycle: a transaction asks for a lock in askedMode
// (kUnknownMode of report/analysis/wait_graph.h when its list lacks the lock)
// that the next transaction of the cycle holds in heldMode.
struct ShapeStep {
  uint16_t fileId = 0;
  std::string table;  // "CREATOR.NAME", empty when unknown
  uint8_t lockType = 0;
  uint8_t askedMode = 0;
  uint8_t heldMode = 0;
  ShapeStatement statement;  // the waiter's
};

// Deadlocks whose cycles involve the same tables, lock types, modes and
// statements: one shape. Which process took which part does not matter,
// nor where a cycle is entered: a cycle's steps start at its smallest step,
// and a deadlock's cycles are sorted. A deadlock without a cycle in its
// analysis has one pseudo-cycle of the waits its transactions show, each
// with askedMode and heldMode kUnknownMode's value.
struct SummaryShape {
  std::vector<std::vector<ShapeStep>> cycles;
  int64_t count = 0;
  TracePos firstOffset = kNoPosition;  // the first and last deadlock of it
  TracePos lastOffset = kNoPosition;
  std::string key;  // shapeId (report/deadlock_shape.h), as each deadlock's
  // In a run of several traces, the traces those two offsets are in
  // (Deadlock::traceName); empty in a run of one.
  std::string firstTrace;
  std::string lastTrace;
};

// A row whose count differs between the baseline period and the period of
// a comparison (--compare): a shape (by its id), a table, a statement or an
// application, with the fields of its list.
struct SummaryChange {
  std::string list;  // "shape", "table", "statement" or "application"
  std::string shape;
  uint16_t fileId = 0;
  std::string table;  // "CREATOR.NAME", empty when unknown
  std::string planCreator;
  std::string planName;
  int16_t section = 0;
  int16_t pid = 0;
  std::vector<std::vector<ShapeStep>> cycles;  // a shape's, as in SummaryShape
  int64_t baseline = 0;  // deadlocks in the baseline period
  int64_t period = 0;    // and in the period
};

// The period against a baseline period: rows only the period has (added),
// only the baseline has (gone), and those in both that grew or shrank.
// Each list holds shapes, then tables, statements and applications, each
// kind by the size of the change, largest first.
struct SummaryComparison {
  std::string baseline;  // as --compare gave it, "FROM..TO"
  int64_t baselineDeadlocks = 0;
  std::vector<SummaryChange> added;
  std::vector<SummaryChange> gone;
  std::vector<SummaryChange> grown;
  std::vector<SummaryChange> shrunk;
};

// Deadlocks within one bar of the chart over time.
struct SummaryBucket {
  int64_t start = 0;  // seconds since 1970: a 10-minute, hour or day
                      // boundary in local time
  int64_t count = 0;
};

struct Summary {
  // Totals.
  int64_t deadlocksFound = 0;  // every deadlock the scan completed
  int64_t deadlocks = 0;       // kept by the filters and reported
  int64_t refused = 0;         // kept, but refused for their size
  int64_t transactions = 0;    // in the reported deadlocks
  int64_t victims = 0;         // transactions on the victim's thread
  bool filtered = false;       // filters were given
  // Reported deadlocks the trace gave no time record for: in no span and
  // no bucket.
  int64_t untimed = 0;

  // The time span of the reported deadlocks that have a time (valid when
  // deadlocks > untimed).
  int64_t firstSeconds = 0;
  int64_t lastSeconds = 0;

  int top = 10;  // the lists' length limit
  std::vector<SummaryTable> tables;
  std::vector<SummaryStatement> statements;
  std::vector<SummaryApplication> applications;
  std::vector<SummaryApplication> victimApplications;
  std::vector<SummaryShape> shapes;
  int64_t distinctTables = 0;
  int64_t distinctStatements = 0;
  int64_t distinctApplications = 0;
  int64_t distinctVictimApplications = 0;
  int64_t distinctShapes = 0;

  // Deadlocks over time: bucket is "10m", "1h" or "1d", bucketSeconds its
  // nominal width (a local day may be 23 or 25 hours). buckets holds, in
  // order, only the bars with deadlocks, so that a long quiet stretch costs
  // nothing; the bars between two of them are empty (nextBucketStart of
  // report/analysis/summary_builder.h steps from one bar to the next).
  std::string bucket;
  int64_t bucketSeconds = 0;
  std::vector<SummaryBucket> buckets;

  // Why the trace could not be read to its end (the reason and where the
  // reading stopped, as the console gives it); empty when it was read
  // whole. Every figure above then covers only what was read before, and
  // each writer says so (report/incomplete_text.h). traceName names the
  // trace as the console does.
  std::string readError;
  std::string traceName;
  // The traces the summary is of, in the order the run read them, when
  // the run reads several; empty when it reads one.
  std::vector<std::string> traceNames;

  // A summary made from the store (--history) may show trends: the start
  // of each trend bucket of the period ("day", "hour" or "week" in
  // trendBucket; empty: none), and a SummaryTrend for each row of tables,
  // statements, applications and shapes, in their order, with one count
  // for each bucket.
  std::string trendBucket;
  std::vector<int64_t> trendStarts;
  std::vector<SummaryTrend> tableTrends;
  std::vector<SummaryTrend> statementTrends;
  std::vector<SummaryTrend> applicationTrends;
  std::vector<SummaryTrend> shapeTrends;

  // And the comparison with a baseline period (compared).
  bool compared = false;
  SummaryComparison comparison;
};

#endif  // VORNKAPE_REPORT_ANALYSIS_SUMMARY_H_
