/*
 * Turns the scan's transaction and lock tables into a self-contained deadlock value, making the
 * lookups on the way. buildDeadlock takes the transactions in table order, buildTransaction sorts
 * each one's locks in place, and buildLockLine asks for a lock's name or row data; the statement
 * replay comes after them all. The order matters, because a delivered table name leaves a catalog
 * index in the scan's state that later row locks pick up. Entry 0 of the transaction table holds
 * the victim's thread id, so table entry n becomes transaction n - 1 of the value.
 */
#include "report/deadlock_builder.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "db/catalog_queries.h"
#include "db/engine.h"
#include "db/lookup_batch.h"
#include "db/row_key_data.h"
#include "report/report_scan.h"
#include "report/statement_replay.h"
#include "report/vocabulary.h"
#include "trace/deadlock_collector.h"
#include "trace/run_config.h"
#include "trace/scan_state.h"

namespace {

bool sameLockName(const LockName& a, const LockName& b) {
  return a.fileId == b.fileId && a.page == b.page && a.row == b.row &&
         a.lockType == b.lockType;
}

// The number of lockTable entries of transaction t's run: its count, but
// never more than the locks the trace gave it (the entries after them are
// the next transaction's, or hold nothing of this deadlock), nor past the
// table's end.
int lockRunLength(const TransactionEntry& t) {
  // With a lockCount of 5, a locksRead of 3 and a firstLock two short of kMaxLocks, count goes
  // from 5 to 3 and the result is 2.
  auto count = static_cast<int>(t.lockCount & kLockCountMask);
  if (count > t.locksRead) count = t.locksRead;
  int room = t.firstLock < kMaxLocks ? kMaxLocks - t.firstLock : 0;
  return count < room ? count : room;
}

TableName tableLockName(const LockEntry* lock) {
  TableNameReply reply = lookupTableName(lock->lockName.fileId);
  TableName table;
  if (reply.asked) {
    table.answer = lookupAnswerOf(reply.result);
    // Returning here leaves the carried index untouched, so rows after a name that was not
    // delivered still use the earlier one.
    if (reply.result != 0) return table;
    reportScan().carriedCatalogIndex = reply.catalogIndex;
  }
  // Also reached when nothing was asked: the name is then known, but the answer stays kNotAsked
  // and the carried index is not changed.
  table.known = true;
  table.creator = std::move(reply.creator);
  table.name = std::move(reply.name);
  table.catalogIndex = reply.catalogIndex;
  return table;
}

RowKeyData rowKeyDataOf(const LockEntry* lock) {
  RowDataReply reply = readRowKeyData(lock);
  RowKeyData data;
  auto code = static_cast<int16_t>(reply.sqlcode);
  data.answer = {code == kSqlOk      ? LookupOutcome::kAnswered
                 : code == kSqlNoRow ? LookupOutcome::kNoRow
                                     : LookupOutcome::kFailed,
                 code};
  data.present = reply.present;
  data.fixed = std::move(reply.fixed);
  data.variable = std::move(reply.variable);
  data.fixedCut = reply.fixedCut;
  // Copied now, because a table lock later in the run may replace the carried index.
  data.catalogIndex = reportScan().carriedCatalogIndex;
  return data;
}

DeadlockTransaction buildTransaction(TraceScan& scan, int16_t i) {
  const TransactionEntry& entry = scan.transactionTable[i];
  DeadlockTransaction t;
  t.pid = entry.pid;
  t.tid = entry.tid;
  t.lockCount = entry.lockCount;
  t.locksRead = entry.locksRead;
  const LockName& wait = entry.waitLock.lockName;
  t.waitFileId = wait.fileId;
  t.waitPage = wait.page;
  t.waitRow = wait.row;
  t.waitLockType = wait.lockType;
  // Marks every transaction on the victim's thread id, so there can be several, while victimPid
  // names the first.
  t.victim = entry.tid == scan.transactionTable[0].tid;
  int length = lockRunLength(entry);
  if (length > 0) {
    LockEntry* run = scan.lockTable + entry.firstLock;
    // Stable, as the C library's merge sort is: locks of one name keep the
    // trace's order.
    std::stable_sort(run, run + length,
                     [](const LockEntry& a, const LockEntry& b) {
                       return compareLocks(&a, &b) < 0;
                     });
    t.locks.reserve(length);
    // Runs only after the sort, since the order of the lookups decides which catalog index each
    // row gets.
    for (int k = 0; k < length; ++k) t.locks.push_back(buildLockLine(&run[k]));
  }
  return t;
}

}  // namespace

void carryCatalogIndex(int16_t index) {
  reportScan().carriedCatalogIndex = index;
}

int16_t carriedCatalogIndex() { return reportScan().carriedCatalogIndex; }

// Deadlocks must be passed in trace order with the same carried variable. With *carried at 7 and
// the locks unknown row, failed table, unknown row, answered table with index 4, both rows get 7
// and *carried ends as 4.
void settleCatalogIndex(Deadlock* deadlock, int16_t* carried) {
  for (DeadlockTransaction& t : deadlock->transactions) {
    for (DeadlockLock& lock : t.locks) {
      // Only an answered lookup moves the index, the same rule tableLockName follows; a name given
      // without asking does not count.
      if (lock.lockType == kTableLock &&
          lock.table.answer.outcome == LookupOutcome::kAnswered) {
        *carried = lock.table.catalogIndex;
      } else if (lock.lockType == kRowLock &&
                 lock.rowData.catalogIndex == kCatalogIndexNotKnown) {
        lock.rowData.catalogIndex = *carried;
      }
    }
  }
}

int compareLocks(const void* a, const void* b) {
  const LockName& x = static_cast<const LockEntry*>(a)->lockName;
  const LockName& y = static_cast<const LockEntry*>(b)->lockName;
  if (x.fileId != y.fileId) return x.fileId < y.fileId ? -1 : 1;
  // 'T' is greater than 'R', so a file's table lock is looked up first and its index is in force
  // for that file's rows.
  if (x.lockType != y.lockType) return x.lockType > y.lockType ? -1 : 1;
  if (x.page != y.page) return x.page < y.page ? -1 : 1;
  if (x.row != y.row) return x.row < y.row ? -1 : 1;
  return 0;
}

LookupAnswer lookupAnswerOf(int16_t result) {
  if (result == 0) return {LookupOutcome::kAnswered, 0};
  if (result == kSqlNoRow) return {LookupOutcome::kNoRow, result};
  return {LookupOutcome::kFailed, result};
}

DeadlockLock buildLockLine(const LockEntry* lock) {
  const CollectorState& s = traceScan().collector;
  const LockName& name = lock->lockName;
  DeadlockLock line;
  line.fileId = name.fileId;
  line.page = name.page;
  line.row = name.row;
  line.lockType = name.lockType;
  line.heldMode = lock->heldMode;
  line.convertMode = lock->convertMode;
  // Searches the scan's table rather than the value, because transactions after the current one
  // are not built yet. A match at entry 3 is stored as index 2.
  for (int16_t t = 1; t <= s.transactionCount; ++t) {
    if (sameLockName(traceScan().transactionTable[t].waitLock.lockName, name)) {
      line.waiters.push_back(t - 1);
    }
  }
  if (name.lockType == kRowLock) {
    line.rowData = rowKeyDataOf(lock);
  } else if (name.lockType == kTableLock) {
    line.table = tableLockName(lock);
  }
  return line;
}

Deadlock buildDeadlock(TraceScan& scan) {
  LookupBatchScope batch;  // one read lock for all the deadlock's lookups
  Deadlock deadlock;
  deadlock.offset = scan.collector.deadlockStartPos;
  deadlock.seconds = scan.collector.deadlockTime;
  deadlock.tick = scan.collector.deadlockTick;
  deadlock.hasTime = deadlockTimeRecorded();
  deadlock.victimTid = scan.transactionTable[0].tid;
  deadlock.usedDatabase = scan.config.noDatabase == 0;
  // A negative count would become a huge size_t in reserve, so it is taken as 0; the loop below
  // then adds nothing.
  deadlock.transactions.reserve(scan.collector.transactionCount > 0
                                    ? scan.collector.transactionCount
                                    : 0);
  for (int16_t i = 1; i <= scan.collector.transactionCount; ++i) {
    deadlock.transactions.push_back(buildTransaction(scan, i));
  }
  // Comes last, so the replay is handed a value whose transactions are all in place and its
  // lookups follow those of the locks.
  replayStatements(scan, &deadlock);
  return deadlock;
}

Deadlock refusedDeadlock(const TraceScan& scan) {
  Deadlock deadlock;
  deadlock.offset = scan.collector.deadlockStartPos;
  deadlock.refused = true;
  return deadlock;
}
