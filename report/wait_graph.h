// Who waits for whom: the wait-for graph of one deadlock, its cycles, the
// transactions that only wait behind them, and which transactions the
// victim's thread names.
//
// A node is a transaction (its index in Deadlock::transactions). A
// transaction holds the locks of its list except the one it waits for; a
// converting lock counts as held in its held mode. A waiter asks for the
// lock it waits for in the mode its own list gives that lock (the target
// mode when it converts). An edge runs from a waiter to every other
// transaction that holds the waited lock in a mode that conflicts with the
// asked mode (lockModesConflict). When the waiter's list lacks the waited
// lock, the asked mode is unknown and every holder counts.
#ifndef VORNKAPE_REPORT_WAIT_GRAPH_H_
#define VORNKAPE_REPORT_WAIT_GRAPH_H_

#include <cstdint>
#include <vector>

#include "report/deadlock.h"

// A mode the asked side of an edge carries when the waiter's list lacks
// the waited lock.
constexpr uint8_t kUnknownMode = 0xFF;

// Whether a lock held in mode held keeps a request for mode asked waiting.
// Modes are indexes into lockModeNames; a mode without a name conflicts
// with every mode.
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
  uint8_t askedMode = kUnknownMode;
  uint8_t heldMode = 0;
};

struct WaitCycle {
  // The transactions in wait order: each waits for the next, the last for
  // the first. A transaction that waits for itself is a cycle of one.
  std::vector<int> transactions;
  std::vector<int> edges;  // index into WaitAnalysis::edges, in wait order
  // The cycle's transactions that run on the victim's thread.
  std::vector<int> victims;
};

struct Bystander {
  int transaction = 0;
  std::vector<int> edges;  // what it waits behind (index into edges)
};

struct WaitAnalysis {
  std::vector<WaitEdge> edges;  // by waiter, then holder, in trace order
  std::vector<WaitCycle> cycles;
  std::vector<Bystander> bystanders;
  // Every transaction on the victim's thread, and whether that names more
  // than one (the trace names the victim only by thread id).
  std::vector<int> victims;
  bool victimAmbiguous = false;
};

// The analysis of deadlock. A refused deadlock gives an empty analysis.
WaitAnalysis analyseWaits(const Deadlock& deadlock);

#endif  // VORNKAPE_REPORT_WAIT_GRAPH_H_
