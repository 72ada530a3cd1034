// The shape of a deadlock: what its cycles involve (tables, lock types,
// modes, the statements the waiters ran), without which process took which
// part. Deadlocks of the same shape are the same deadlock happening again;
// the summary counts them together (report/analysis/summary.h, SummaryShape).
#ifndef VORNKAPE_REPORT_ANALYSIS_DEADLOCK_SHAPE_H_
#define VORNKAPE_REPORT_ANALYSIS_DEADLOCK_SHAPE_H_

#include <string>
#include <vector>

#include "report/analysis/summary.h"
#include "report/analysis/table_names.h"
#include "report/analysis/wait_graph.h"
#include "report/deadlock.h"

using DeadlockShape = std::vector<std::vector<ShapeStep>>;

// The shape of deadlock from its analysis: one list of steps per cycle,
// each beginning at its smallest step, the cycles sorted. Without a cycle
// in the analysis, one pseudo-cycle of every transaction's wait (sorted,
// modes kUnknownMode); empty when no transaction waits.
// Table names as tableNameFor (report/analysis/table_names.h) gives them with
// names.
DeadlockShape deadlockShape(const Deadlock& deadlock,
                            const WaitAnalysis& analysis,
                            const TableNames* names = nullptr);

// The shape of a deadlock given by its cycles' steps, each cycle in the
// order of its waits: as deadlockShape turns and sorts them. waits, the
// steps of the transactions' waits, stand in when no cycle has a step.
DeadlockShape shapeOfSteps(DeadlockShape cycles, std::vector<ShapeStep> waits);

// A text that is equal for equal shapes and differs otherwise.
std::string shapeKey(const DeadlockShape& shape);

// The shape's short name for the machine-readable outputs: 16 lowercase
// hex digits, the 64-bit FNV-1a hash of shapeKey. Equal shapes get equal
// names in every run and on every machine (the table names being the
// same); different shapes share one with a chance of about 2^-64 a pair.
std::string shapeId(const DeadlockShape& shape);

// The statement the transaction was running: the last listed request with
// a plan in its application's replay; empty plan when there is none.
ShapeStatement runningStatement(const Deadlock& deadlock, int transaction);

#endif  // VORNKAPE_REPORT_ANALYSIS_DEADLOCK_SHAPE_H_
