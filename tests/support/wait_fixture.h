// Hand-built deadlock values for the tests of the wait-for analysis and of
// the writers that show it, and the analysis written out with the
// transactions' pids so that a case table can state what it expects.
#ifndef VORNKAPE_TESTS_SUPPORT_WAIT_FIXTURE_H_
#define VORNKAPE_TESTS_SUPPORT_WAIT_FIXTURE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "report/deadlock.h"
#include "report/analysis/wait_graph.h"

// A lock's name: file id, page, row and type.
struct LockLine {
  uint16_t fileId;
  uint32_t page;
  uint16_t row;
  uint8_t lockType;
};

LockLine row(uint16_t fileId, uint32_t page, uint16_t row);
LockLine table(uint16_t fileId);

// A lock line held in mode, or held in from and converting to to.
DeadlockLock held(const LockLine& lock, uint8_t mode);
DeadlockLock converting(const LockLine& lock, uint8_t from, uint8_t to);

// A transaction that waits for waits and shows locks.
DeadlockTransaction waiter(int16_t pid, int16_t tid, const LockLine& waits,
                           std::vector<DeadlockLock> locks);

// The deadlock of transactions (in trace order) with the victim's thread
// victimTid; each lock line's waiters are filled from the wait locks, and
// lockCount from the lines.
Deadlock deadlockOf(int16_t victimTid,
                    std::vector<DeadlockTransaction> transactions);

// "10>20": the edge's waiter and holder pids.
std::string edgeText(const Deadlock& d, const WaitEdge& edge);
// Every edge, blank-separated.
std::string edgesText(const Deadlock& d, const WaitAnalysis& a);
// Each cycle's listing, "10 20 | 30 40".
std::string cyclesText(const Deadlock& d, const WaitAnalysis& a);
// Each bystander with the holders it waits behind, "30>10,20 40".
std::string bystandersText(const Deadlock& d, const WaitAnalysis& a);
// The pids of transactions, blank-separated.
std::string pidsText(const Deadlock& d, const std::vector<int>& transactions);
// Each cycle's victims, "20 | -".
std::string cycleVictimsText(const Deadlock& d, const WaitAnalysis& a);

// Checks (as test failures) that cycle's listing is a closed walk along
// edges of the analysis: its edges run in wait order, each from the
// transaction listed to the next, the last back to the first.
void checkWalk(const WaitAnalysis& a, const WaitCycle& cycle);

#endif  // VORNKAPE_TESTS_SUPPORT_WAIT_FIXTURE_H_
