// The wait-for analysis written out with the transactions' pids, so that a
// case table of hand-built deadlocks (tests/support/deadlock_values.h) can
// state what it expects.
#ifndef VORNKAPE_TESTS_SUPPORT_WAIT_FIXTURE_H_
#define VORNKAPE_TESTS_SUPPORT_WAIT_FIXTURE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "report/analysis/wait_graph.h"
#include "report/deadlock.h"
#include "tests/support/deadlock_values.h"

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
