/*
 * Reduces a deadlock to a value that comes out equal when the same waits happen again, whatever
 * processes took part and wherever the analysis began each cycle. deadlockShape makes one step per
 * wait edge, and shapeOfSteps brings the steps into a fixed order by rotating each cycle and
 * sorting the cycles. shapeKey writes that ordered value as text, and shapeId hashes the text.
 * Both expect a shape already put in order, since they take the steps as they come.
 */
#include "report/analysis/deadlock_shape.h"

#include <algorithm>
#include <cstdint>
#include <tuple>
#include <utility>

#include "base/fnv1a.h"
#include "report/analysis/table_names.h"

namespace {

// The one ordering that all sorting and rotating here rests on. shapeKey writes the same eight
// fields, so a field added to one belongs in the other too; otherwise steps that differ could tie
// here, and their order would depend on the input.
auto tied(const ShapeStep& s) {
  return std::tie(s.fileId, s.table, s.lockType, s.askedMode, s.heldMode,
                  s.statement.planCreator, s.statement.planName,
                  s.statement.section);
}

bool stepLess(const ShapeStep& a, const ShapeStep& b) {
  return tied(a) < tied(b);
}

bool cycleLess(const std::vector<ShapeStep>& a,
               const std::vector<ShapeStep>& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      stepLess);
}

ShapeStep stepOf(const Deadlock& deadlock, const TableNames* names, int waiter,
                 uint16_t fileId, uint8_t lockType, uint8_t askedMode,
                 uint8_t heldMode) {
  ShapeStep step;
  step.fileId = fileId;
  step.table = tableNameFor(deadlock, fileId, names);
  step.lockType = lockType;
  step.askedMode = askedMode;
  step.heldMode = heldMode;
  step.statement = runningStatement(deadlock, waiter);
  return step;
}

// The rotation of cycle that begins with its smallest step sequence.
std::vector<ShapeStep> canonicalRotation(const std::vector<ShapeStep>& cycle) {
  // Every rotation is tried, because the smallest step may occur twice. For steps A C A B, two
  // rotations begin with A, and comparing whole sequences settles on A B A C. Sorting the steps
  // instead would lose who waits for whom.
  std::vector<ShapeStep> best = cycle;
  std::vector<ShapeStep> rotated = cycle;
  for (size_t i = 1; i < cycle.size(); ++i) {
    std::rotate(rotated.begin(), rotated.begin() + 1, rotated.end());
    if (cycleLess(rotated, best)) best = rotated;
  }
  return best;
}

std::vector<ShapeStep> waitsWithoutCycle(const Deadlock& deadlock,
                                         const TableNames* names) {
  std::vector<ShapeStep> steps;
  for (size_t i = 0; i < deadlock.transactions.size(); ++i) {
    const DeadlockTransaction& t = deadlock.transactions[i];
    if (t.waitLockType == 0) continue;
    // No edge describes this wait, so neither mode is known. The steps are sorted because they
    // form no cycle whose order would mean something.
    steps.push_back(stepOf(deadlock, names, static_cast<int>(i), t.waitFileId,
                           t.waitLockType, kUnknownMode, kUnknownMode));
  }
  std::sort(steps.begin(), steps.end(), stepLess);
  return steps;
}

}  // namespace

ShapeStatement runningStatement(const Deadlock& deadlock, int transaction) {
  ShapeStatement statement;
  for (const ReplayedApplication& app : deadlock.applications) {
    if (app.transaction != transaction) continue;
    if (app.requests.streamed()) {
      // Kept as it was read: reading a long replay again for its last
      // statement would cost as much as writing it.
      if (const ReplayRequests::Statement* last =
              app.requests.lastStatement()) {
        statement.planCreator = last->planCreator;
        statement.planName = last->planName;
        statement.section = last->section;
      }
      continue;
    }
    for (const ReplayedRequest& request : app.requests) {
      // The loop runs on to the end so that the last match wins. Requests that are not listed or
      // have no plan are passed over, so one at the end does not blank the statement found before
      // it.
      if (!request.listed || request.planName.empty()) continue;
      statement.planCreator = request.planCreator;
      statement.planName = request.planName;
      statement.section = request.section;
    }
  }
  return statement;
}

DeadlockShape deadlockShape(const Deadlock& deadlock,
                            const WaitAnalysis& analysis,
                            const TableNames* names) {
  DeadlockShape cycles;
  for (const WaitCycle& cycle : analysis.cycles) {
    std::vector<ShapeStep> steps;
    for (int e : cycle.edges) {
      const WaitEdge& edge = analysis.edges[e];
      steps.push_back(stepOf(deadlock, names, edge.waiter, edge.fileId,
                             edge.lockType, edge.askedMode, edge.heldMode));
    }
    cycles.push_back(std::move(steps));
  }
  std::vector<ShapeStep> waits;
  // all_of is true for an empty list as well, so this covers both an analysis without cycles and
  // one whose cycles have no edges.
  if (std::all_of(cycles.begin(), cycles.end(),
                  [](const auto& steps) { return steps.empty(); })) {
    waits = waitsWithoutCycle(deadlock, names);
  }
  return shapeOfSteps(std::move(cycles), std::move(waits));
}

// Cycles without steps are dropped first, so they neither add to the shape nor keep waits from
// standing in. waits may arrive in any order.
DeadlockShape shapeOfSteps(DeadlockShape cycles, std::vector<ShapeStep> waits) {
  DeadlockShape shape;
  for (const std::vector<ShapeStep>& steps : cycles) {
    if (!steps.empty()) shape.push_back(canonicalRotation(steps));
  }
  if (shape.empty() && !waits.empty()) {
    std::sort(waits.begin(), waits.end(), stepLess);
    shape.push_back(std::move(waits));
  }
  // Makes the result independent of the order in which the cycles were found.
  std::sort(shape.begin(), shape.end(), cycleLess);
  return shape;
}

std::string shapeKey(const DeadlockShape& shape) {
  std::string key;
  for (const auto& cycle : shape) {
    // The brackets mark where a cycle ends: two cycles of one step each read [A][B], one cycle of
    // two steps reads [AB].
    key += '[';
    for (const ShapeStep& s : cycle) {
      // Fields separated by bytes no name or plan holds.
      key += std::to_string(s.fileId) + '\x1f' + s.table + '\x1f' +
             std::to_string(s.lockType) + '\x1f' + std::to_string(s.askedMode) +
             '\x1f' + std::to_string(s.heldMode) + '\x1f' +
             s.statement.planCreator + '\x1f' + s.statement.planName + '\x1f' +
             std::to_string(s.statement.section) + '\x1e';
    }
    key += ']';
  }
  return key;
}

// The name depends on each byte of the key, so a change to the fields, their order or the
// separators renames every shape.
std::string shapeId(const DeadlockShape& shape) {
  return fnv1a64Hex(shapeKey(shape));
}
