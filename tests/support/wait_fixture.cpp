/*
 * Builds small deadlocks by hand and turns analysis results back into short pid strings that a
 * test can compare. The lock and transaction builders feed deadlockOf, which derives the victim
 * flags and waiter indexes that the builders leave unset. The text functions look up transaction
 * indexes in the Deadlock they are given, so it must be the one the analysis was made from.
 */
#include "tests/support/wait_fixture.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

// Modes play no part here: a held and a converting line of the same lock get the same waiters.
bool names(const DeadlockTransaction& t, const DeadlockLock& lock) {
  return lock.fileId == t.waitFileId && lock.page == t.waitPage &&
         lock.row == t.waitRow && lock.lockType == t.waitLockType;
}

// The index counts from 0 in trace order; at() throws for one out of range, so a bad analysis
// cannot print a made-up pid.
std::string pid(const Deadlock& d, int transaction) {
  return std::to_string(
      d.transactions.at(static_cast<size_t>(transaction)).pid);
}

std::string joined(const std::vector<std::string>& parts,
                   const std::string& separator) {
  std::string text;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) text += separator;
    text += parts[i];
  }
  return text;
}

}  // namespace

LockLine row(uint16_t fileId, uint32_t page, uint16_t row) {
  return {fileId, page, row, 'R'};
}

LockLine table(uint16_t fileId) { return {fileId, 0, 0, 'T'}; }

DeadlockLock held(const LockLine& lock, uint8_t mode) {
  // A convert mode of 0 marks a lock that is not converting.
  return converting(lock, mode, 0);
}

DeadlockLock converting(const LockLine& lock, uint8_t from, uint8_t to) {
  DeadlockLock line;
  line.fileId = lock.fileId;
  line.page = lock.page;
  line.row = lock.row;
  line.lockType = lock.lockType;
  line.heldMode = from;
  line.convertMode = to;
  return line;
}

DeadlockTransaction waiter(int16_t pid, int16_t tid, const LockLine& waits,
                           std::vector<DeadlockLock> locks) {
  DeadlockTransaction t;
  t.pid = pid;
  t.tid = tid;
  t.waitFileId = waits.fileId;
  t.waitPage = waits.page;
  t.waitRow = waits.row;
  t.waitLockType = waits.lockType;
  t.locks = std::move(locks);
  t.lockCount = static_cast<uint32_t>(t.locks.size());
  return t;
}

Deadlock deadlockOf(int16_t victimTid,
                    std::vector<DeadlockTransaction> transactions) {
  Deadlock d;
  d.offset = 0;
  d.victimTid = victimTid;
  d.transactions = std::move(transactions);
  // The loop must run over d.transactions, since the parameter has already been moved from.
  for (DeadlockTransaction& t : d.transactions) {
    t.victim = t.tid == victimTid;
    for (DeadlockLock& lock : t.locks) {
      // Waiters come out in ascending index order, and a transaction waiting to convert its own
      // lock is listed too. If transactions 1 and 2 wait for a row that 0 holds, that line gets
      // {1, 2}.
      for (size_t w = 0; w < d.transactions.size(); ++w) {
        if (names(d.transactions[w], lock)) {
          lock.waiters.push_back(static_cast<int>(w));
        }
      }
    }
  }
  return d;
}

std::string edgeText(const Deadlock& d, const WaitEdge& edge) {
  return pid(d, edge.waiter) + ">" + pid(d, edge.holder);
}

std::string edgesText(const Deadlock& d, const WaitAnalysis& a) {
  std::vector<std::string> parts;
  for (const WaitEdge& e : a.edges) parts.push_back(edgeText(d, e));
  return joined(parts, " ");
}

std::string pidsText(const Deadlock& d, const std::vector<int>& transactions) {
  std::vector<std::string> parts;
  for (int t : transactions) parts.push_back(pid(d, t));
  return joined(parts, " ");
}

std::string cyclesText(const Deadlock& d, const WaitAnalysis& a) {
  std::vector<std::string> parts;
  for (const WaitCycle& c : a.cycles)
    parts.push_back(pidsText(d, c.transactions));
  return joined(parts, " | ");
}

std::string bystandersText(const Deadlock& d, const WaitAnalysis& a) {
  std::vector<std::string> parts;
  for (const Bystander& b : a.bystanders) {
    std::vector<std::string> holders;
    for (int e : b.edges) {
      const WaitEdge& edge = a.edges.at(static_cast<size_t>(e));
      // EXPECT is needed because gtest's ASSERT macros only work in functions that return void.
      EXPECT_EQ(edge.waiter, b.transaction);
      holders.push_back(pid(d, edge.holder));
    }
    std::string text = pid(d, b.transaction);
    if (!holders.empty()) text += ">" + joined(holders, ",");
    parts.push_back(text);
  }
  return joined(parts, " ");
}

std::string cycleVictimsText(const Deadlock& d, const WaitAnalysis& a) {
  std::vector<std::string> parts;
  for (const WaitCycle& c : a.cycles) {
    parts.push_back(c.victims.empty() ? "-" : pidsText(d, c.victims));
  }
  return joined(parts, " | ");
}

void checkWalk(const WaitAnalysis& a, const WaitCycle& cycle) {
  size_t n = cycle.transactions.size();
  // A failed ASSERT returns from here at once, which keeps the indexing below within both lists.
  ASSERT_GE(n, 2u);
  ASSERT_EQ(cycle.edges.size(), n);
  for (size_t i = 0; i < n; ++i) {
    const WaitEdge& e = a.edges.at(static_cast<size_t>(cycle.edges[i]));
    EXPECT_EQ(e.waiter, cycle.transactions[i]) << "step " << i;
    // The modulo closes the walk: with n = 3, the last edge's holder is compared with transaction
    // (2 + 1) % 3 = 0.
    EXPECT_EQ(e.holder, cycle.transactions[(i + 1) % n]) << "step " << i;
  }
}
