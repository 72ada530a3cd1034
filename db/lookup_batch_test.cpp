// One deadlock's lookups in one batch of reads, held on for the next
// deadlocks for a while, and the answers a run keeps while the database
// stays as it was: the engine calls a run makes, that the values and
// console lines are those of asking every time, and what ends a held
// batch.
#include "db/lookup_batch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <ostream>
#include <string>
#include <vector>

#include "base/progress.h"
#include "db/catalog_queries.h"
#include "db/connection.h"
#include "db/db_scan.h"
#include "db/lookup_cache.h"
#include "driver/driver.h"
#include "report/deadlock.h"
#include "report/writers/deadlock_writer.h"
#include "tests/support/console_capture.h"
#include "tests/support/fresh_scan.h"
#include "tests/support/keeping_writer.h"
#include "tests/support/scripted_engine.h"
#include "tests/support/trace_builder.h"
#include "trace/deadlock_model.h"
#include "trace/run_config.h"
#include "trace/trace_reader.h"

namespace {

using Answers = std::deque<ScriptedEngine::StatementAnswer>;
using Calls = std::vector<std::string>;

constexpr int32_t kTick = 1500000;

// Two deadlocks of the same two transactions, each holding table locks on
// files 5 (APPL.ORDERS) and 9 (not in the catalog) and a row the other
// waits for; both applications opened section 3 of APPL.PLAN before the
// first deadlock and never committed, so both deadlocks replay both opens.
std::string twoDeadlocks() {
  const TestLock row10{5, 10, 1, 'R', 5, 0};
  const TestLock row11{5, 11, 1, 'R', 5, 0};
  const TestLock table5{5, 0, 0, 'T', 2, 0};
  const TestLock table9{9, 0, 0, 'T', 2, 0};
  TraceBuilder trace;
  trace.request(100, 1, kTick - 2000, "OPEN    ", "APPL", "PLAN", 3, {});
  trace.request(200, 2, kTick - 1000, "OPEN    ", "APPL", "PLAN", 3, {});
  for (int d = 0; d < 2; ++d) {
    trace.start().victim(2).time(699804429 + d, kTick + d);
    trace.transactionWithLocks(100, 1, row10, {table5, table9, row11});
    trace.transactionWithLocks(200, 2, row11, {table5, table9, row10});
  }
  return trace.text();
}

// The engine calls that ask or hold the database: the batches, the
// statements (as "S" and the section), the row requests and the bind.
Calls askingCalls(const Calls& calls) {
  Calls kept;
  for (const std::string& call : calls) {
    if (call.rfind("StmtRtCall 24 ", 0) == 0) {
      kept.push_back("S" + call.substr(14, call.find(' ', 14) - 14));
    } else if (call == "DbBeginReads" || call == "DbEndReads" ||
               call == "DbWritersWaiting" || call == "DbReadRowData" ||
               call.rfind("DbBind ", 0) == 0) {
      kept.push_back(call.substr(0, call.find(' ')));
    }
  }
  return kept;
}

// The batches' clock in these tests: it stands still unless a test moves
// it, or moves on by clockStep at each reading.
int64_t clockNanos = 0;
int64_t clockStep = 0;
int64_t testClock() {
  clockNanos += clockStep;
  return clockNanos;
}

class LookupBatchTest : public testing::Test {
 protected:
  void SetUp() override {
    startFreshScan();
    setDatabaseName("SAMPLE");
    dbScan().bindDone = 1;  // the package is there unless a test says otherwise
    engine_.readBatches = true;
    useEngine(&engine_);
    clockNanos = 0;
    clockStep = 0;
    setLookupHoldClock(testClock);
  }
  void TearDown() override {
    releaseLookupBatch();
    setBytesReadHook(nullptr);
    setLookupHoldClock(nullptr);
    useEngine(nullptr);
    startFreshScan();
  }

  std::vector<Deadlock> scan(const std::string& trace) {
    return scanKeepingValues(trace, &console_);
  }

  // What every deadlock of twoDeadlocks() must show, however it was asked.
  void expectAnswers(const std::vector<Deadlock>& deadlocks) {
    ASSERT_EQ(deadlocks.size(), 2u);
    for (const Deadlock& d : deadlocks) {
      ASSERT_EQ(d.transactions.size(), 2u);
      for (const DeadlockTransaction& t : d.transactions) {
        ASSERT_EQ(t.locks.size(), 3u);
        EXPECT_EQ(t.locks[0].table.answer.outcome, LookupOutcome::kAnswered);
        EXPECT_EQ(t.locks[0].table.creator, "APPL");
        EXPECT_EQ(t.locks[0].table.name, "ORDERS");
        EXPECT_EQ(t.locks[2].table.answer.outcome, LookupOutcome::kNoRow);
        EXPECT_FALSE(t.locks[2].table.known);
      }
      ASSERT_EQ(d.applications.size(), 2u);
      for (const ReplayedApplication& a : d.applications) {
        ASSERT_EQ(a.requests.size(), 1u);
        EXPECT_EQ(a.requests[0].isolation, 'R');
        EXPECT_EQ(a.requests[0].statementText, "SELECT QTY FROM ORDERS");
      }
    }
    std::string notFound = "  File id 9 not found\n";
    EXPECT_EQ(console_, notFound + notFound + notFound + notFound);
  }

  ScriptedEngine engine_;
  std::string console_;
};

const ScriptedEngine::StatementAnswer kOrders = {0, {"APPL    ", "ORDERS"}};
const ScriptedEngine::StatementAnswer kNoRow = {100, {}};
const ScriptedEngine::StatementAnswer kIsolation = {0, {"R", "Y"}};
const ScriptedEngine::StatementAnswer kText = {0, {"SELECT QTY FROM ORDERS"}};

struct BatchCase {
  const char* name;
  std::deque<int32_t> beginCodes;
  std::deque<uint64_t> versions;
  Answers answers;  // in the order the engine is asked
  Calls calls;      // askingCalls of the run
  std::deque<bool> writersWaiting = {};
  int64_t clockStep = 0;  // how far the clock moves at each reading
};

// One deadlock's lookups: the second transaction's table names and the
// second application's isolation and text come from what the first asked.
const Calls kFirstDeadlock = {
    "S1", "DbReadRowData", "S1", "DbReadRowData", "S3", "S2"};
// Every lookup asked (a batch that could not be opened).
const Calls kEveryLookup = {
    "S1", "DbReadRowData", "S1", "S1", "DbReadRowData", "S1", "S3", "S2", "S3",
    "S2"};

Calls join(std::initializer_list<Calls> parts) {
  Calls all;
  for (const Calls& part : parts)
    all.insert(all.end(), part.begin(), part.end());
  return all;
}

const BatchCase kBatchCases[] = {
    // The second deadlock comes while the first one's batch is recent and
    // nobody waits to write: it reads on in it and asks nothing, its rows
    // too come from what the first asked; the scan's end ends the batch.
    {"HeldForTheNextDeadlock",
     {},
     {7},
     {kOrders, kNoRow, kIsolation, kText},
     join({{"DbBeginReads"},
           kFirstDeadlock,
           {"DbWritersWaiting", "DbEndReads"}})},
    // The held batch has grown too old by the second deadlock: a new one,
    // and the database unchanged, so nothing is asked again.
    {"TooOldUnchanged",
     {},
     {7, 7},
     {kOrders, kNoRow, kIsolation, kText},
     join({{"DbBeginReads"},
           kFirstDeadlock,
           {"DbEndReads"},
           {"DbBeginReads", "DbEndReads"}}),
     {},
     kLookupHoldNanos},
    // Too old, and another process committed meanwhile: everything is
    // asked again.
    {"TooOldChanged",
     {},
     {7, 8},
     {kOrders, kNoRow, kIsolation, kText, kOrders, kNoRow, kIsolation, kText},
     join({{"DbBeginReads"},
           kFirstDeadlock,
           {"DbEndReads"},
           {"DbBeginReads"},
           kFirstDeadlock,
           {"DbEndReads"}}),
     {},
     kLookupHoldNanos},
    // Recent, but another process waits to write: the held batch ends at
    // once, and what the writer changed is asked again.
    {"WriterWaiting",
     {},
     {7, 8},
     {kOrders, kNoRow, kIsolation, kText, kOrders, kNoRow, kIsolation, kText},
     join({{"DbBeginReads"},
           kFirstDeadlock,
           {"DbWritersWaiting", "DbEndReads"},
           {"DbBeginReads"},
           kFirstDeadlock,
           {"DbEndReads"}}),
     {true}},
    // Another process's lock met while beginning: waited out, and asked
    // once it is gone, with the same answers.
    {"LockedWhileBeginning",
     {kSqlLockTimeout, kSqlLockTimeout},
     {7},
     {kOrders, kNoRow, kIsolation, kText},
     join({{"DbBeginReads", "DbBeginReads", "DbBeginReads"},
           kFirstDeadlock,
           {"DbWritersWaiting", "DbEndReads"}})},
    // A batch the engine cannot hold (a database that needs a restart):
    // every lookup of that deadlock asks on its own and nothing it got is
    // trusted at the next one.
    {"BatchRefused",
     {kSqlNeedsRestart},
     {7},
     {kOrders, kNoRow, kOrders, kNoRow, kIsolation, kText, kIsolation, kText,
      kOrders, kNoRow, kIsolation, kText},
     join({{"DbBeginReads"},
           kEveryLookup,
           {"DbBeginReads"},
           kFirstDeadlock,
           {"DbEndReads"}})},
};

void PrintTo(const BatchCase& c, std::ostream* os) { *os << c.name; }

class LookupBatchCases : public LookupBatchTest,
                         public testing::WithParamInterface<BatchCase> {};

TEST_P(LookupBatchCases, AnswersAsIfAskedEveryTime) {
  const BatchCase& c = GetParam();
  engine_.beginReadsCodes = c.beginCodes;
  engine_.dataVersions = c.versions;
  engine_.statementAnswers = c.answers;
  engine_.writersWaitingAnswers = c.writersWaiting;
  clockStep = c.clockStep;
  std::vector<Deadlock> deadlocks = scan(twoDeadlocks());
  expectAnswers(deadlocks);
  EXPECT_EQ(askingCalls(engine_.calls), c.calls);
  EXPECT_TRUE(engine_.statementAnswers.empty());
}

INSTANTIATE_TEST_SUITE_P(Batches, LookupBatchCases,
                         testing::ValuesIn(kBatchCases),
                         [](const testing::TestParamInfo<BatchCase>& info) {
                           return std::string(info.param.name);
                         });

// An engine without batches: every lookup asks, as before there were any.
TEST_F(LookupBatchTest, EngineWithoutBatchesAsksEveryTime) {
  engine_.readBatches = false;
  engine_.statementAnswers = {
      kOrders, kNoRow, kOrders, kNoRow, kIsolation, kText, kIsolation, kText,
      kOrders, kNoRow, kOrders, kNoRow, kIsolation, kText, kIsolation, kText};
  std::vector<Deadlock> deadlocks = scan(twoDeadlocks());
  expectAnswers(deadlocks);
  EXPECT_EQ(askingCalls(engine_.calls), join({kEveryLookup, kEveryLookup}));
}

// The first lookup finds no package: the batch's reads end before the bind
// writes it and begin again after it; the bind changed the database, so
// nothing asked before it is kept.
TEST_F(LookupBatchTest, BindEndsTheBatchsReads) {
  dbScan().bindDone = 0;
  engine_.dataVersions = {7, 8};
  engine_.statementAnswers = {
      {kSqlPackageNotFound, {}}, kOrders, kNoRow, kIsolation, kText};
  std::vector<Deadlock> deadlocks = scan(twoDeadlocks());
  expectAnswers(deadlocks);
  EXPECT_EQ(
      askingCalls(engine_.calls),
      join({{"DbBeginReads", "S1", "DbEndReads", "DbBind", "DbBeginReads"},
            kFirstDeadlock,
            {"DbWritersWaiting", "DbEndReads"}}));
  EXPECT_EQ(dbScan().bindDone, 1);
}

// A deadlock whose lookups ask nothing of the engine (only the boot
// table, no request before it) holds no batch at all.
TEST_F(LookupBatchTest, NoBatchWithoutLookups) {
  const TestLock boot{1, 0, 0, 'T', 2, 0};
  TraceBuilder trace;
  trace.start().victim(2).time(699804429, kTick);
  trace.transactionWithLocks(100, 1, boot, {boot});
  trace.transactionWithLocks(200, 2, boot, {boot});
  std::vector<Deadlock> deadlocks = scan(trace.text());
  ASSERT_EQ(deadlocks.size(), 1u);
  EXPECT_TRUE(engine_.calls.empty());
}

// A "not found" answered from the batch says on the console what asking
// says: a line for a file id, none for file id 0.
TEST_F(LookupBatchTest, CachedNoRowToldAsWhenAsked) {
  const struct {
    uint16_t fileId;
    const char* console;  // of one lookup
  } cases[] = {
      {9, "  File id 9 not found\n"},
      {0, ""},
      {0xFFFE, "  File id -2 not found\n"},  // printed signed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fileId);
    engine_.calls.clear();
    engine_.statementAnswers = {kNoRow};
    ConsoleCapture console;
    beginLookupBatch();
    EXPECT_EQ(lookupTableName(c.fileId).result, kSqlNoRow);
    EXPECT_EQ(console.text(), c.console);
    EXPECT_EQ(lookupTableName(c.fileId).result, kSqlNoRow);  // from the batch
    endLookupBatch();
    releaseLookupBatch();
    EXPECT_EQ(console.text(), std::string(c.console) + c.console);
    EXPECT_EQ(askingCalls(engine_.calls),
              (Calls{"DbBeginReads", "S1", "DbEndReads"}));
    clearLookupCache();
  }
}

// A cached answer leaves queryCa as the engine's answer left it.
TEST_F(LookupBatchTest, CachedAnswerRestoresTheSqlca) {
  engine_.statementAnswers = {kNoRow};
  ConsoleCapture console;
  beginLookupBatch();
  lookupTableName(9);
  SQLCA asked = dbScan().queryCa;
  std::memset(&dbScan().queryCa, 0x55, sizeof dbScan().queryCa);
  TableNameReply again = lookupTableName(9);
  EXPECT_EQ(console.text(), "  File id 9 not found\n  File id 9 not found\n");
  endLookupBatch();
  releaseLookupBatch();
  EXPECT_EQ(again.result, kSqlNoRow);
  EXPECT_EQ(std::memcmp(&dbScan().queryCa, &asked, sizeof dbScan().queryCa), 0);
  EXPECT_EQ(askingCalls(engine_.calls),
            (Calls{"DbBeginReads", "S1", "DbEndReads"}));
}

// What becomes of a deadlock's batch once its lookups are over: held, or
// ended by what comes next.
enum class Next { kBlockRead, kDeadlock, kWait };

struct HoldCase {
  const char* name;
  int64_t age;  // of the batch when what comes next comes
  std::deque<bool> writersWaiting;
  Next next;
  Calls calls;  // askingCalls from the first deadlock's lookup on
};

const HoldCase kHoldCases[] = {
    // The trace's readers end a batch that has grown too old, and only that.
    {"RecentAtABlockRead",
     kLookupHoldNanos - 1,
     {},
     Next::kBlockRead,
     {"DbBeginReads", "S1"}},
    {"TooOldAtABlockRead",
     kLookupHoldNanos,
     {},
     Next::kBlockRead,
     {"DbBeginReads", "S1", "DbEndReads"}},
    // The next deadlock reads on in a recent batch nobody waits for.
    {"RecentAtTheNextDeadlock",
     kLookupHoldNanos - 1,
     {false},
     Next::kDeadlock,
     {"DbBeginReads", "S1", "DbWritersWaiting"}},
    {"TooOldAtTheNextDeadlock",
     kLookupHoldNanos,
     {},
     Next::kDeadlock,
     {"DbBeginReads", "S1", "DbEndReads", "DbBeginReads"}},
    {"WriterAtTheNextDeadlock",
     0,
     {true},
     Next::kDeadlock,
     {"DbBeginReads", "S1", "DbWritersWaiting", "DbEndReads", "DbBeginReads"}},
    // Before the run waits, or at the scan's end, whatever its age.
    {"BeforeAWait", 0, {}, Next::kWait, {"DbBeginReads", "S1", "DbEndReads"}},
};

void PrintTo(const HoldCase& c, std::ostream* os) { *os << c.name; }

class LookupHoldCases : public LookupBatchTest,
                        public testing::WithParamInterface<HoldCase> {};

TEST_P(LookupHoldCases, EndsWhereItMust) {
  const HoldCase& c = GetParam();
  engine_.writersWaitingAnswers = c.writersWaiting;
  engine_.statementAnswers = {kOrders};
  beginLookupBatch();
  EXPECT_EQ(lookupTableName(5).name, "ORDERS");
  endLookupBatch();
  clockNanos += c.age;
  switch (c.next) {
    case Next::kBlockRead:
      noteBytesRead(1 << 16);  // as every reader does at each block
      break;
    case Next::kDeadlock:
      beginLookupBatch();
      EXPECT_EQ(lookupTableName(5).name, "ORDERS");  // kept: asked no more
      endLookupBatch();
      break;
    case Next::kWait:
      releaseLookupBatch();
      break;
  }
  EXPECT_EQ(askingCalls(engine_.calls), c.calls);
}

INSTANTIATE_TEST_SUITE_P(Holds, LookupHoldCases, testing::ValuesIn(kHoldCases),
                         [](const testing::TestParamInfo<HoldCase>& info) {
                           return std::string(info.param.name);
                         });

// A batch the deadlock's lookups have taken is theirs to the end, however
// old it grows and whatever the readers or a wait would end: its lookups
// all see one state of the database.
TEST_F(LookupBatchTest, TakenBatchLastsItsDeadlock) {
  engine_.statementAnswers = {kOrders, kNoRow};
  engine_.writersWaitingAnswers = {true};
  beginLookupBatch();
  EXPECT_EQ(lookupTableName(5).name, "ORDERS");
  clockNanos += 10 * kLookupHoldNanos;
  noteBytesRead(1 << 16);
  releaseLookupBatch();
  releaseStaleLookupBatch();
  EXPECT_EQ(lookupTableName(9).result, kSqlNoRow);
  EXPECT_EQ(askingCalls(engine_.calls), (Calls{"DbBeginReads", "S1", "S1"}));
  endLookupBatch();
  noteBytesRead(2 << 16);
  EXPECT_EQ(askingCalls(engine_.calls),
            (Calls{"DbBeginReads", "S1", "S1", "DbEndReads"}));
}

}  // namespace
