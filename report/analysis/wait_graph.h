// Who waits for whom: the wait-for graph of one deadlock, its cycles, the
// transactions that only wait behind them, and which transactions the
// victim's thread names.
//
// A node is a transaction (its index in Deadlock::transactions). A
// transaction holds the locks of its list except the one it waits for; a
// converting lock counts as held in its held mode, also when it is the
// lock the transaction waits for (it waits to convert it). A waiter asks
// for the lock it waits for in the mode its own list gives that lock (the
// target mode when it converts; of several lines of that lock, the first
// converting one, else the first). An edge runs from a waiter to every other
// transaction that holds the waited lock in a mode that conflicts with the
// asked mode (lockModesConflict). When the waiter's list lacks the waited
// lock, or gives it mode 0 without a conversion, the asked mode is unknown
// and every holder counts.
//
// A transaction never waits for itself: its own hold on the lock it
// converts does not keep the conversion waiting, so the graph has no edge
// from a node to itself and every cycle has two transactions or more.
//
// The cycles are the strongly connected components of more than one node.
// A component that is a simple cycle is listed in wait order from its
// first transaction in trace order. A component that is not (transactions
// that wait for more than one other inside it) is listed as one closed
// walk through all its transactions: from its first transaction, each time
// the shortest way to the nearest transaction not yet passed (the first in
// trace order among equally near ones), and at the end the shortest way
// back. A transaction may then appear more than once; the component's
// edges the walk does not take are kept beside it (otherEdges).
#ifndef VORNKAPE_REPORT_ANALYSIS_WAIT_GRAPH_H_
#define VORNKAPE_REPORT_ANALYSIS_WAIT_GRAPH_H_

#include <cstdint>
#include <vector>

#include "report/deadlock.h"

// A mode the asked side of an edge carries when the waiter's list lacks
// the waited lock.
constexpr uint8_t kUnknownMode = 0xFF;

// Whether a lock held in mode held keeps a request for mode asked waiting.
// Modes are indexes into lockModeNames. Mode 0 held holds nothing and
// conflicts with no mode; mode 0 asked, kUnknownMode and any mode without
// a name (above 8) on either side conflict with every mode held.
bool lockModesConflict(uint8_t held, uint8_t asked);

struct WaitEdge {
  int waiter = 0;  // transaction index
  int holder = 0;  // transaction index
  // The waited lock's name, and the holder's lock line that holds it
  // (index into transactions[holder].locks).
  uint16_t fileId = 0;
  uint32_t page = 0;
  uint16_t row = 0;
  uint8_t lockType = 0;
  int holderLock = 0;
  uint8_t askedMode = kUnknownMode;  // never 0
  uint8_t heldMode = 0;  // the holder's held mode (its old one when converting)
  // The waiter's own line of the waited lock (index into
  // transactions[waiter].locks), or -1 when its list lacks it.
  int waiterLock = -1;
};

struct WaitCycle {
  // The transactions in wait order: each waits for the next, the last for
  // the first.
  std::vector<int> transactions;
  std::vector<int> edges;  // index into WaitAnalysis::edges, in wait order
  // Edges between the component's transactions that the listing does not
  // take, in edge order; empty for a simple cycle.
  std::vector<int> otherEdges;
  // The cycle's transactions that run on the victim's thread, in trace
  // order, each once.
  std::vector<int> victims;
};

// A transaction in no cycle. Its edges all lead to holders of the one lock
// it waits for; none when no other transaction holds that lock in a mode
// that conflicts.
struct Bystander {
  int transaction = 0;
  std::vector<int> edges;  // what it waits behind (index into edges)
};

struct WaitAnalysis {
  std::vector<WaitEdge> edges;        // by waiter, then holder, in trace order
  std::vector<WaitCycle> cycles;      // by their first transaction
  std::vector<Bystander> bystanders;  // in trace order
  // For each transaction, the index of its cycle, or -1.
  std::vector<int> cycleOf;
  // Every transaction on the victim's thread, and whether that names more
  // than one (the trace names the victim only by thread id).
  std::vector<int> victims;
  bool victimAmbiguous = false;
};

// The analysis of deadlock. A refused deadlock gives an empty analysis.
WaitAnalysis analyseWaits(const Deadlock& deadlock);

#endif  // VORNKAPE_REPORT_ANALYSIS_WAIT_GRAPH_H_
