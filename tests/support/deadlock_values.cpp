/*
 * Builds deadlock records and wait analyses from plain numbers. Lock names become lock lines, lock
 * lines go into transactions, and deadlockOf ties the transactions together by marking victims and
 * filling each line's waiters. cycleOf then reads a finished deadlock, so it must come after
 * deadlockOf, whose victim marks it uses. Transactions refer to one another by their index in the
 * deadlock's list, so the order passed in matters throughout.
 */
#include "tests/support/deadlock_values.h"

#include <utility>

#include "report/vocabulary.h"

namespace {

// Compares the four parts of a lock's name and no mode, so a transaction converting a lock it
// already holds also matches its own line.
bool waitsFor(const DeadlockTransaction& t, const DeadlockLock& lock) {
  return t.waitFileId == lock.fileId && t.waitPage == lock.page &&
         t.waitRow == lock.row && t.waitLockType == lock.lockType;
}

}  // namespace

LockLine row(uint16_t fileId, uint32_t page, uint16_t row) {
  return {fileId, page, row, kRowLock};
}

LockLine table(uint16_t fileId) { return {fileId, 0, 0, kTableLock}; }

DeadlockLock held(const LockLine& lock, uint8_t mode) {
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
  // The count is read from t.locks because locks has been moved from by now.
  t.lockCount = static_cast<uint32_t>(t.locks.size());
  return t;
}

Deadlock deadlockOf(int16_t victimTid,
                    std::vector<DeadlockTransaction> transactions) {
  Deadlock d;
  d.offset = 0;
  d.victimTid = victimTid;
  d.transactions = std::move(transactions);
  for (DeadlockTransaction& t : d.transactions) t.victim = t.tid == victimTid;
  for (DeadlockTransaction& holder : d.transactions) {
    for (DeadlockLock& lock : holder.locks) {
      // The holder itself is not left out: when it waits to convert this very lock, its own index
      // joins the waiters.
      for (size_t w = 0; w < d.transactions.size(); ++w) {
        if (waitsFor(d.transactions[w], lock)) {
          lock.waiters.push_back(static_cast<int>(w));
        }
      }
    }
  }
  return d;
}

DeadlockLock tableLockOf(uint16_t fileId, uint8_t mode,
                         const std::string& name) {
  DeadlockLock lock = held(table(fileId), mode);
  // Splits at the first dot: "A.B.C" gives creator "A" and name "B.C". Without a dot the table
  // keeps its defaults.
  size_t dot = name.find('.');
  if (dot != std::string::npos) {
    lock.table.known = true;
    lock.table.answer.outcome = LookupOutcome::kAnswered;
    lock.table.creator = name.substr(0, dot);
    lock.table.name = name.substr(dot + 1);
  }
  return lock;
}

DeadlockLock rowLockOf(uint16_t fileId, uint32_t page, uint16_t row,
                       uint8_t mode, uint8_t convertMode) {
  // The parameter row hides the function of that name, hence the leading colons.
  return converting(::row(fileId, page, row), mode, convertMode);
}

DeadlockTransaction partyOf(int16_t pid, int16_t tid, uint16_t waitFileId,
                            uint32_t waitPage, uint16_t waitRow,
                            std::vector<DeadlockLock> locks) {
  return waiter(pid, tid, row(waitFileId, waitPage, waitRow), std::move(locks));
}

ReplayedRequest requestOf(const std::string& creator, const std::string& plan,
                          int16_t section, const std::string& text) {
  ReplayedRequest r;
  r.listed = true;
  r.planCreator = creator;
  r.planName = plan;
  r.section = section;
  if (!text.empty()) {
    r.textAnswer.outcome = LookupOutcome::kAnswered;
    r.statementText = text;
  }
  return r;
}

Deadlock deadlockOf(TracePos offset, int32_t seconds, int16_t victimTid,
                    std::vector<DeadlockTransaction> parties,
                    std::vector<std::vector<ReplayedRequest>> statements) {
  Deadlock d = deadlockOf(victimTid, std::move(parties));
  d.offset = offset;
  d.seconds = seconds;
  for (size_t i = 0; i < d.transactions.size(); ++i) {
    ReplayedApplication app;
    app.transaction = static_cast<int>(i);
    // Parties past the end of statements still get an application, with no requests added; surplus
    // entries are ignored.
    if (i < statements.size()) app.requests = statements[i];
    d.applications.push_back(std::move(app));
  }
  return d;
}

WaitAnalysis cycleOf(const Deadlock& deadlock, std::vector<int> order) {
  WaitAnalysis analysis;
  WaitCycle cycle;
  for (size_t i = 0; i < order.size(); ++i) {
    int waiter = order[i];
    // The modulo closes the ring: order {0, 1, 2} makes 0 wait for 1, 1 for 2 and 2 for 0.
    int holder = order[(i + 1) % order.size()];
    const DeadlockTransaction& w = deadlock.transactions[waiter];
    WaitEdge edge;
    edge.waiter = waiter;
    edge.holder = holder;
    edge.fileId = w.waitFileId;
    edge.page = w.waitPage;
    edge.row = w.waitRow;
    edge.lockType = w.waitLockType;
    const auto& held = deadlock.transactions[holder].locks;
    for (size_t l = 0; l < held.size(); ++l) {
      if (waitsFor(w, held[l])) {
        edge.holderLock = static_cast<int>(l);
        edge.heldMode = held[l].heldMode;
      }
    }
    for (const DeadlockLock& own : w.locks) {
      if (waitsFor(w, own)) {
        // The mode asked for comes from the waiter's own line for the lock: a conversion from 3 to
        // 5 gives 5, a plain 3 gives 3. Without such a line askedMode keeps its default.
        edge.askedMode = own.convertMode != 0 ? own.convertMode : own.heldMode;
      }
    }
    cycle.edges.push_back(static_cast<int>(analysis.edges.size()));
    analysis.edges.push_back(edge);
    cycle.transactions.push_back(waiter);
    if (w.victim) cycle.victims.push_back(waiter);
  }
  analysis.cycles.push_back(cycle);
  // Goes through the whole deadlock, so a victim outside order is listed here though not in the
  // cycle.
  for (size_t i = 0; i < deadlock.transactions.size(); ++i) {
    if (deadlock.transactions[i].victim) {
      analysis.victims.push_back(static_cast<int>(i));
    }
  }
  analysis.victimAmbiguous = analysis.victims.size() > 1;
  return analysis;
}
