#include "report/deadlock_builder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/catalog_queries.h"
#include "db/connection.h"
#include "db/db_scan.h"
#include "driver/driver.h"
#include "report/deadlock.h"
#include "report/vocabulary.h"
#include "report/writers/deadlock_writer.h"
#include "tests/support/console_capture.h"
#include "tests/support/fresh_scan.h"
#include "tests/support/keeping_writer.h"
#include "tests/support/scan_text.h"
#include "tests/support/scripted_engine.h"
#include "tests/support/trace_builder.h"
#include "trace/deadlock_model.h"
#include "trace/run_config.h"
#include "trace/trace_reader.h"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr int32_t kTick = 1500000;

// Scans a trace held in memory with the scripted engine answering the
// lookups; the values are checked after the trace, the scan's tables and
// the line buffer are gone.
class DeadlockBuilderTest : public testing::Test {
 protected:
  void SetUp() override {
    startFreshScan();
    setDatabaseName("SAMPLE");
    dbScan().bindDone = 1;  // the package is there: no bind is tried
    useEngine(&engine_);
  }
  void TearDown() override {
    useEngine(nullptr);
    startFreshScan();
  }

  std::vector<Deadlock> scan(const TraceBuilder& trace) {
    return scanKeepingValues(trace.text(), &console_);
  }

  // The section numbers of the static statements in the order they ran.
  std::vector<int> sectionsRun() const {
    std::vector<int> sections;
    for (const std::string& call : engine_.calls) {
      if (call.rfind("StmtRtCall 24 ", 0) == 0) {
        sections.push_back(std::stoi(call.substr(14)));
      }
    }
    return sections;
  }

  ScriptedEngine engine_;
  std::string console_;
};

TEST_F(DeadlockBuilderTest, SmallDeadlock) {
  const TestLock row5_10{5, 10, 1, 'R', 5, 0};
  const TestLock row5_11{5, 11, 1, 'R', 5, 0};
  TraceBuilder trace;
  trace.request(100, 1, kTick - 2000, "OPEN    ", "APPL", "PLAN", 3,
                {"P1: Statement handle 1", "host var 1: 7"});
  trace.request(200, 2, kTick - 1000, "FETCH   ", "APPL", "PLAN", 4, {});
  trace.request(300, 2, kTick - 900, "COMMIT  ", "", "", 0, {});
  trace.start().victim(2).time(699804429, kTick);
  // Holds table 5 and row 11; waits for row 10.
  trace.transactionWithLocks(100, 1, row5_10, {{5, 0, 0, 'T', 2, 0}, row5_11});
  // Holds row 10 (listed first, the run is unsorted), table 7 and a row of
  // it; waits for row 11.
  trace.transactionWithLocks(
      200, 2, row5_11, {{7, 3, 2, 'R', 3, 0}, {7, 0, 0, 'T', 1, 0}, row5_10});
  // Holds the boot table and table 9; waits for row 10 as well.
  trace.transactionWithLocks(300, 2, row5_10,
                             {{1, 0, 0, 'T', 1, 0}, {9, 0, 0, 'T', 1, 0}});

  std::string sysplan(16, '\0');
  sysplan.replace(0, 8, "CREATOR ");
  sysplan.replace(8, 8, "PLANNAME");
  // Answers in the order the lookups are made: transaction by transaction,
  // lock line by lock line, then the replay's isolation and statement text.
  engine_.statementAnswers = {{0, {"APPL    ", "ORDERS"}},
                              {0, {"SYSKEL", "SYSPLAN"}},
                              {100, {}},
                              {0, {"R", "Y"}},
                              {0, {"SELECT *  FROM ORDERS"}}};
  engine_.rowAnswers = {{0, 5,
                         "\x02"
                         "abcde"},
                        {-1024, 0, ""},
                        {0, 16, std::string(1, '\x10') + sysplan}};

  std::vector<Deadlock> deadlocks = scan(trace);
  ASSERT_EQ(deadlocks.size(), 1u);
  const Deadlock& d = deadlocks[0];
  EXPECT_FALSE(d.refused);
  EXPECT_TRUE(d.usedDatabase);
  EXPECT_EQ(d.seconds, 699804429);
  EXPECT_EQ(d.tick, kTick);
  EXPECT_EQ(d.victimTid, 2);
  EXPECT_EQ(victimPid(d), 200);
  EXPECT_EQ(sectionsRun(), (std::vector<int>{1, 1, 1, 3, 2}));
  EXPECT_EQ(engine_.rowRequests.size(), 3u);
  EXPECT_EQ(console_, "  File id 9 not found\n");

  ASSERT_EQ(d.transactions.size(), 3u);
  const DeadlockTransaction& t0 = d.transactions[0];
  const DeadlockTransaction& t1 = d.transactions[1];
  const DeadlockTransaction& t2 = d.transactions[2];
  EXPECT_EQ(t0.pid, 100);
  EXPECT_FALSE(t0.victim);
  EXPECT_TRUE(t1.victim);
  EXPECT_TRUE(t2.victim);
  EXPECT_EQ(t1.lockCount, 3u);
  EXPECT_EQ(t0.waitFileId, 5);
  EXPECT_EQ(t0.waitPage, 10u);
  EXPECT_EQ(t0.waitLockType, 'R');

  // Transaction 100: table 5 (named), row 11 (its data, by the index the
  // name left: not a catalog table).
  ASSERT_EQ(t0.locks.size(), 2u);
  const DeadlockLock& table5 = t0.locks[0];
  EXPECT_EQ(table5.lockType, 'T');
  EXPECT_EQ(table5.heldMode, 2);
  EXPECT_TRUE(table5.waiters.empty());
  EXPECT_EQ(table5.table.answer.outcome, LookupOutcome::kAnswered);
  EXPECT_TRUE(table5.table.known);
  EXPECT_EQ(table5.table.creator, "APPL");
  EXPECT_EQ(table5.table.name, "ORDERS");
  EXPECT_EQ(table5.table.catalogIndex, -1);
  const DeadlockLock& row11 = t0.locks[1];
  EXPECT_EQ(row11.page, 11u);
  EXPECT_EQ(row11.waiters, (std::vector<int>{1}));
  EXPECT_EQ(row11.rowData.answer.outcome, LookupOutcome::kAnswered);
  EXPECT_TRUE(row11.rowData.present);
  EXPECT_EQ(row11.rowData.fixed, (Bytes{'a', 'b'}));
  EXPECT_EQ(row11.rowData.variable, (Bytes{'c', 'd', 'e'}));
  EXPECT_EQ(row11.rowData.catalogIndex, -1);

  // Transaction 200, sorted: row 10 (every waiter, in trace order; the
  // service failed), table 7 (a catalog table), its row by that layout.
  ASSERT_EQ(t1.locks.size(), 3u);
  const DeadlockLock& row10 = t1.locks[0];
  EXPECT_EQ(row10.fileId, 5);
  EXPECT_EQ(row10.page, 10u);
  EXPECT_EQ(row10.waiters, (std::vector<int>{0, 2}));
  EXPECT_EQ(row10.rowData.answer.outcome, LookupOutcome::kFailed);
  EXPECT_EQ(row10.rowData.answer.code, -1024);
  EXPECT_FALSE(row10.rowData.present);
  const DeadlockLock& table7 = t1.locks[1];
  EXPECT_EQ(table7.fileId, 7);
  EXPECT_EQ(table7.table.name, "SYSPLAN");
  EXPECT_EQ(table7.table.catalogIndex, 5);
  const DeadlockLock& row7 = t1.locks[2];
  EXPECT_EQ(row7.rowData.catalogIndex, 5);
  EXPECT_EQ(row7.rowData.fixed.size(), 16u);

  // Transaction 300: the boot table named without asking, table 9 not
  // found; the catalog index stays.
  ASSERT_EQ(t2.locks.size(), 2u);
  EXPECT_EQ(t2.locks[0].table.answer.outcome, LookupOutcome::kNotAsked);
  EXPECT_TRUE(t2.locks[0].table.known);
  EXPECT_EQ(t2.locks[0].table.creator, "SYSKEL");
  EXPECT_EQ(t2.locks[0].table.name, "SYSBOOT");
  EXPECT_EQ(t2.locks[1].table.answer.outcome, LookupOutcome::kNoRow);
  EXPECT_EQ(t2.locks[1].table.answer.code, 100);
  EXPECT_FALSE(t2.locks[1].table.known);
  EXPECT_EQ(tableNameOf(d, 7), &table7.table);
  EXPECT_EQ(tableNameOf(d, 9), &t2.locks[1].table);
  EXPECT_EQ(tableNameOf(d, 12), nullptr);

  // The replay: applications 100 and 200 (300 committed).
  ASSERT_EQ(d.applications.size(), 2u);
  const ReplayedApplication& a0 = d.applications[0];
  EXPECT_EQ(a0.transaction, 0);
  EXPECT_EQ(a0.unitOfWorkStart, 0);
  EXPECT_TRUE(a0.positioned);
  ASSERT_EQ(a0.requests.size(), 1u);
  const ReplayedRequest& open = a0.requests[0];
  EXPECT_EQ(open.offset, 0);
  EXPECT_EQ(open.tid, 1);
  EXPECT_TRUE(open.hasTime);
  EXPECT_EQ(open.tick, kTick - 2000);
  EXPECT_EQ(open.kind, kRequestOpen);
  EXPECT_TRUE(open.listed);
  EXPECT_EQ(open.planCreator, "APPL");
  EXPECT_EQ(open.planName, "PLAN");
  EXPECT_EQ(open.section, 3);
  EXPECT_EQ(open.isolationAnswer.outcome, LookupOutcome::kAnswered);
  EXPECT_EQ(open.isolation, 'R');
  EXPECT_EQ(open.textAnswer.outcome, LookupOutcome::kAnswered);
  EXPECT_EQ(open.statementText, "SELECT *  FROM ORDERS");
  EXPECT_EQ(open.textLines, (RecordText{"        host var 1: 7\n"}));

  const ReplayedApplication& a1 = d.applications[1];
  EXPECT_EQ(a1.transaction, 1);
  ASSERT_EQ(a1.requests.size(), 1u);
  const ReplayedRequest& fetch = a1.requests[0];
  EXPECT_EQ(fetch.kind, 6);  // FETCH: listed, asks nothing
  EXPECT_TRUE(fetch.listed);
  EXPECT_EQ(fetch.section, 4);
  EXPECT_EQ(fetch.isolationAnswer.outcome, LookupOutcome::kNotAsked);
  EXPECT_EQ(fetch.textAnswer.outcome, LookupOutcome::kNotAsked);
  EXPECT_TRUE(fetch.textLines.empty());
}

// A deadlock beyond the transaction table reaches the writers as a refused
// value with its position, after the console warning.
// Locks that sort alike (one file, type, page and row; modes differ) keep
// the order the trace lists them in, however many there are.
TEST(LockOrderTest, LocksOfOneNameKeepTheTracesOrder) {
  for (int copies : {3, 40, 200}) {
    startFreshScan();
    std::vector<TestLock> held;
    std::string expected;
    for (int i = 0; i < copies; ++i) {
      auto mode = static_cast<uint8_t>(1 + i % 7);
      held.push_back({5, 10, 1, 'R', mode, 0});
      held.push_back({static_cast<uint16_t>(9 - i % 3),
                      static_cast<uint32_t>(i), 2, 'R', 1, 0});
      expected += lockModeName(mode);
    }
    TraceBuilder trace;
    trace.start().victim(1).time(699804429, kTick);
    trace.transactionWithLocks(100, 1, {5, 10, 1, 'R', 5, 0}, held);
    trace.start();
    TextScanSettings settings;
    settings.noDatabase = true;
    std::string report = scanText(trace.text(), settings).report;
    // The modes of the lines of row 10 of page 1 in file 5, in their order.
    std::string seen;
    const std::string columns = "    5       10   1 Row   ";
    for (size_t at = report.find(columns); at != std::string::npos;
         at = report.find(columns, at + 1)) {
      seen += report.substr(at + columns.size(), 3);
    }
    EXPECT_EQ(seen, expected) << copies << " locks of one name";
  }
}

TEST_F(DeadlockBuilderTest, RefusedDeadlock) {
  const TestLock lock{5, 1, 1, 'R', 5, 0};
  TraceBuilder trace;
  trace.line("before the deadlock");
  trace.start().victim(1).time(699804429, kTick);
  // The start record's data line.
  const std::string& text = trace.text();
  auto start =
      static_cast<TracePos>(text.find('\n', text.find("trace_point: 10")) + 1);
  for (int t = 0; t < kMaxTransactions; ++t) {
    trace.transactionWithLocks(static_cast<uint16_t>(t + 1), 1, lock, {lock});
  }
  std::vector<Deadlock> deadlocks = scan(trace);
  ASSERT_EQ(deadlocks.size(), 1u);
  EXPECT_TRUE(deadlocks[0].refused);
  EXPECT_EQ(deadlocks[0].offset, start);
  EXPECT_TRUE(deadlocks[0].transactions.empty());
  EXPECT_NE(console_.find("not reported."), std::string::npos) << console_;
  EXPECT_TRUE(engine_.calls.empty());
}

}  // namespace

namespace {

DeadlockLock tableLock(LookupOutcome outcome, int16_t index) {
  DeadlockLock lock;
  lock.lockType = 'T';
  lock.table.answer.outcome = outcome;
  lock.table.catalogIndex = index;
  return lock;
}

DeadlockLock rowLock(int16_t index) {
  DeadlockLock lock;
  lock.lockType = 'R';
  lock.rowData.catalogIndex = index;
  return lock;
}

// A deadlock built by a thread that started in the middle of the trace
// gets the index the deadlocks before it left for the rows it met before a
// table name of its own; a delivered name sets the index from there on,
// and a name not delivered leaves it as it was.
TEST(SettleCatalogIndexTest, FillsTheRowsBeforeTheFirstDeliveredName) {
  Deadlock deadlock;
  deadlock.transactions.resize(2);
  deadlock.transactions[0].locks = {
      rowLock(kCatalogIndexNotKnown),
      tableLock(LookupOutcome::kFailed, 9),
      rowLock(kCatalogIndexNotKnown),
      tableLock(LookupOutcome::kAnswered, 4),
      rowLock(4),
  };
  deadlock.transactions[1].locks = {
      tableLock(LookupOutcome::kNotAsked, 0),
      rowLock(4),
      tableLock(LookupOutcome::kAnswered, -1),
  };
  int16_t carried = 7;
  settleCatalogIndex(&deadlock, &carried);
  const auto& first = deadlock.transactions[0].locks;
  EXPECT_EQ(first[0].rowData.catalogIndex, 7);
  EXPECT_EQ(first[2].rowData.catalogIndex, 7);
  EXPECT_EQ(first[4].rowData.catalogIndex, 4);
  EXPECT_EQ(carried, -1);
}

}  // namespace
