// Deadlock values built by hand for the tests of the writers, the filters
// and the summary: a few calls give a deadlock as the scan would have built
// it, without a trace.
#ifndef VORNKAPE_TESTS_SUPPORT_DEADLOCK_VALUES_H_
#define VORNKAPE_TESTS_SUPPORT_DEADLOCK_VALUES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "report/deadlock.h"
#include "report/analysis/wait_graph.h"

// A table lock on fileId held in mode; name "CREATOR.NAME" makes it known.
DeadlockLock tableLockOf(uint16_t fileId, uint8_t mode,
                         const std::string& name = "");
// A row lock.
DeadlockLock rowLockOf(uint16_t fileId, uint32_t page, uint16_t row,
                       uint8_t mode, uint8_t convertMode = 0);

// A transaction waiting for the row lock (fileId, page, row), holding locks.
DeadlockTransaction partyOf(int16_t pid, int16_t tid, uint16_t waitFileId,
                            uint32_t waitPage, uint16_t waitRow,
                            std::vector<DeadlockLock> locks);

// A replayed request of a listed kind with a plan and section.
ReplayedRequest requestOf(const std::string& creator, const std::string& plan,
                          int16_t section, const std::string& text = "");

// A deadlock of parties at offset and seconds, the victim on thread
// victimTid (parties on that thread are marked), every waiter recorded on
// the locks it waits for. Each party gets a replayed application with the
// requests given for it (statements[i] for party i, when given).
Deadlock deadlockOf(TracePos offset, int32_t seconds, int16_t victimTid,
                    std::vector<DeadlockTransaction> parties,
                    std::vector<std::vector<ReplayedRequest>> statements = {});

// An analysis with one cycle through the given transactions in wait order:
// each waits for the next one's lock (the lock the waiter's wait names).
WaitAnalysis cycleOf(const Deadlock& deadlock, std::vector<int> order);

#endif  // VORNKAPE_TESTS_SUPPORT_DEADLOCK_VALUES_H_
