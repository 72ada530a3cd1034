// Deadlock values built by hand for the tests of the analysis, the
// writers, the filters and the summary: a few calls give a deadlock as the
// scan would have built it, without a trace.
#ifndef VORNKAPE_TESTS_SUPPORT_DEADLOCK_VALUES_H_
#define VORNKAPE_TESTS_SUPPORT_DEADLOCK_VALUES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "report/analysis/wait_graph.h"
#include "report/deadlock.h"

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

// A transaction that waits for waits and shows locks (lockCount: as many).
DeadlockTransaction waiter(int16_t pid, int16_t tid, const LockLine& waits,
                           std::vector<DeadlockLock> locks);

// The deadlock of transactions (in trace order) at offset 0 with the
// victim's thread victimTid (transactions on that thread are marked); each
// lock line's waiters are filled from the wait locks.
Deadlock deadlockOf(int16_t victimTid,
                    std::vector<DeadlockTransaction> transactions);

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

// deadlockOf(victimTid, parties) at offset and seconds, where each party
// gets a replayed application with the requests given for it
// (statements[i] for party i, when given).
Deadlock deadlockOf(TracePos offset, int32_t seconds, int16_t victimTid,
                    std::vector<DeadlockTransaction> parties,
                    std::vector<std::vector<ReplayedRequest>> statements = {});

// An analysis with one cycle through the given transactions in wait order:
// each waits for the next one's lock (the lock the waiter's wait names).
WaitAnalysis cycleOf(const Deadlock& deadlock, std::vector<int> order);

#endif  // VORNKAPE_TESTS_SUPPORT_DEADLOCK_VALUES_H_
