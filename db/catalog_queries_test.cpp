#include "db/catalog_queries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "db/connection.h"
#include "db/db_scan.h"
#include "db/missing_catalog.h"
#include "db/package.h"
#include "driver/scan_state.h"
#include "tests/support/console_capture.h"
#include "tests/support/fresh_scan.h"
#include "tests/support/scripted_engine.h"
#include "trace/deadlock_model.h"
#include "trace/run_config.h"
#include "trace/scan_state.h"

namespace {

using Calls = std::vector<std::string>;
using Answer = ScriptedEngine::StatementAnswer;

const std::string kUnableToBind = " Unable to bind VORNBIND.BND to database\n";
// SAMPLE is the name SetUp stores, and the directory is the parent of the install path
// /opt/orvane/bin. The last four numbers are the fields of bindOptions: allocated 1, used 1, type
// 1, value 48.
const std::string kBindCall =
    "DbBind /opt/orvane/vornbind.bnd SAMPLE NUL: 1 1 1 48";

// The calls of one run of section 1 for file id 7.
const Calls kTableNameRun = {
    "StmtRtStart",
    "StmtRtAllocDescriptor 1 1 1",
    "StmtRtSetVariable 1 0 500 2 =7",
    "StmtRtAllocDescriptor 2 2 2",
    "StmtRtSetVariable 2 0 460 9",
    "StmtRtSetVariable 2 1 460 19",
    "StmtRtCall 24 1 1 2",
    "StmtRtStop",
};

// Gives the calls expected when a statement is retried: each attempt is a complete run from start
// to stop, so four attempts are the same eight table name lines four times over. Gives an empty
// list when times is 0.
Calls repeated(const Calls& run, int times) {
  Calls all;
  for (int i = 0; i < times; ++i) all.insert(all.end(), run.begin(), run.end());
  return all;
}

// Puts runs and binds together in the order the engine must see them; a single bind is passed as a
// short list of its own.
Calls joined(std::initializer_list<Calls> parts) {
  Calls all;
  for (const Calls& part : parts)
    all.insert(all.end(), part.begin(), part.end());
  return all;
}

class CatalogTest : public testing::Test {
 protected:
  void SetUp() override {
    startFreshScan();
    setDatabaseName("SAMPLE");
    useEngine(&engine);
  }
  void TearDown() override {
    useEngine(nullptr);
    startFreshScan();
  }

  // Looks up fileId with catalogIndex starting at 7, keeping the index a
  // delivered name gives as the report does; returns the name as the lock
  // line shows it.
  std::string tableName(uint16_t fileId) {
    // 7 is none of the indexes the delivered names in these tests lead to, so finding 7 afterwards
    // shows that the index was left alone.
    catalogIndex = 7;
    TableNameReply reply = lookupTableName(fileId);
    // Every result other than 0, be it no row, a failed bind or another SQLCODE, gives a bare line
    // end and keeps the index.
    if (reply.result != 0) return "\n";
    // A name given without asking leaves the index in force; a delivered row replaces it, even
    // with -1 for a table outside the catalog list.
    if (reply.asked) catalogIndex = reply.catalogIndex;
    return reply.creator + "." + reply.name + "\n";
  }

  ScriptedEngine engine;
  int16_t catalogIndex = 7;
};

struct TableNameCase {
  const char* name;
  uint16_t fileId;
  std::vector<Answer> answers;
  std::string report;
  // The index in force after the call: 7 when it was kept, -1 when the row named no catalog table.
  int16_t catalogIndex;
  std::string console;
};

TEST_F(CatalogTest, LookupTableName) {
  // The creator counts as the catalog's when it begins with SYSKEL, so SYSKELX with SYSINDEXES
  // gives 2, while APP with SYSPLAN gives -1. The unsigned file id 0xFFFE is 65534, which as a
  // signed 16-bit number prints as -2.
  const TableNameCase cases[] = {
      {"file id 1 without asking", 1, {}, "SYSKEL.SYSBOOT\n", 7, ""},
      {"catalog table",
       7,
       {{0, {"SYSKEL  ", "SYSPLAN"}}},
       "SYSKEL.SYSPLAN\n",
       5,
       ""},
      {"first and last catalog table",
       7,
       {{0, {"SYSKEL", "SYSTABLES"}}},
       "SYSKEL.SYSTABLES\n",
       0,
       ""},
      {"last catalog table",
       7,
       {{0, {"SYSKEL", "SYSRELS"}}},
       "SYSKEL.SYSRELS\n",
       13,
       ""},
      {"longer creator starting with SYSKEL",
       7,
       {{0, {"SYSKELX ", "SYSINDEXES"}}},
       "SYSKELX.SYSINDEXES\n",
       2,
       ""},
      {"SYSKEL but no catalog table",
       7,
       {{0, {"SYSKEL  ", "ORDERS"}}},
       "SYSKEL.ORDERS\n",
       -1,
       ""},
      {"names compare case-sensitively",
       7,
       {{0, {"SYSKEL", "sysplan"}}},
       "SYSKEL.sysplan\n",
       -1,
       ""},
      {"other creator",
       7,
       {{0, {"APP     ", "SYSPLAN"}}},
       "APP.SYSPLAN\n",
       -1,
       ""},
      {"no row: console line, bare line end, index kept",
       7,
       {{100, {}}},
       "\n",
       7,
       "  File id 7 not found\n"},
      {"file id printed signed",
       0xFFFE,
       {{100, {}}},
       "\n",
       7,
       "  File id -2 not found\n"},
      {"other error: line end only", 7, {{-1024, {}}}, "\n", 7, ""},
  };
  for (const TableNameCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new engine for each case keeps unused answers and recorded calls of one case out of the
    // next.
    ScriptedEngine script;
    script.statementAnswers.assign(c.answers.begin(), c.answers.end());
    useEngine(&script);
    ConsoleCapture console;
    EXPECT_EQ(tableName(c.fileId), c.report);
    EXPECT_EQ(catalogIndex, c.catalogIndex);
    EXPECT_EQ(console.text(), c.console);
    if (c.fileId == 1) {
      EXPECT_TRUE(script.calls.empty());
    }
  }
}

TEST_F(CatalogTest, TableNameRunsSectionOne) {
  engine.statementAnswers = {{0, {"SYSKEL  ", "SYSPLAN"}}};
  tableName(7);
  EXPECT_EQ(engine.calls, kTableNameRun);
  EXPECT_EQ(engine.programId, &programId);
  EXPECT_EQ(engine.statementCa, &dbScan().queryCa);
}

TEST_F(CatalogTest, LockedDatabaseRunsAgainWithoutLimit) {
  // Three locked answers and then a row make four attempts, each with its own start and stop.
  engine.statementAnswers = {
      {-911, {}}, {-911, {}}, {-911, {}}, {0, {"APP", "ORDERS"}}};
  EXPECT_EQ(tableName(7), "APP.ORDERS\n");
  EXPECT_EQ(engine.calls, repeated(kTableNameRun, 4));
}

TEST_F(CatalogTest, MissingPackageIsBoundThenTheStatementRunsAgain) {
  engine.statementAnswers = {{-805, {}}, {0, {"APP", "ORDERS"}}};
  ConsoleCapture console;
  EXPECT_EQ(tableName(7), "APP.ORDERS\n");
  EXPECT_EQ(
      engine.calls,
      joined({kTableNameRun, {"DbGetInstallPath", kBindCall}, kTableNameRun}));
  EXPECT_EQ(dbScan().bindDone, 1);
  EXPECT_EQ(console.text(), "");
}

TEST_F(CatalogTest, DifferentPackageTokenIsBoundThenTheStatementRunsAgain) {
  engine.statementAnswers = {{-818, {}}, {0, {"APP", "ORDERS"}}};
  EXPECT_EQ(tableName(7), "APP.ORDERS\n");
  EXPECT_EQ(
      engine.calls,
      joined({kTableNameRun, {"DbGetInstallPath", kBindCall}, kTableNameRun}));
}

// After the run's first successful bind, every -805 or -818 still binds but
// fails the lookup.
TEST_F(CatalogTest, PackageStillMissingAfterTheBind) {
  // The first lookup takes two answers: the first -805 binds, sets bindDone and runs again, the
  // second binds once more but ends the lookup. The -818 is left for the second lookup below.
  engine.statementAnswers = {{-805, {}}, {-805, {}}, {-818, {}}};
  ConsoleCapture console;
  EXPECT_EQ(tableName(7), "\n");
  EXPECT_EQ(engine.calls, joined({kTableNameRun,
                                  {"DbGetInstallPath", kBindCall},
                                  kTableNameRun,
                                  {"DbGetInstallPath", kBindCall}}));
  EXPECT_EQ(console.text(), kUnableToBind);
  EXPECT_EQ(catalogIndex, 7);

  // Only the recorded calls are cleared. bindDone is still 1, so the next lookup gets one run and
  // one bind and no further attempt.
  engine.calls.clear();
  EXPECT_EQ(tableName(7), "\n");
  EXPECT_EQ(engine.calls,
            joined({kTableNameRun, {"DbGetInstallPath", kBindCall}}));
  // The same capture spans both lookups, so the message stands there once for each.
  EXPECT_EQ(console.text(), kUnableToBind + kUnableToBind);
}

// A bind that meets another process's lock stores nothing: the lookup runs
// again, binding again, until the bind gets through.
TEST_F(CatalogTest, BindMeetingALockRunsAgain) {
  engine.statementAnswers = {
      {-805, {}}, {-805, {}}, {-818, {}}, {0, {"APP", "ORDERS"}}};
  engine.bindAnswers = {{-1, -911}, {-1, -911}, {0, 0}};
  ConsoleCapture console;
  EXPECT_EQ(tableName(7), "APP.ORDERS\n");
  const Calls bind = {"DbGetInstallPath", kBindCall};
  EXPECT_EQ(engine.calls, joined({kTableNameRun, bind, kTableNameRun, bind,
                                  kTableNameRun, bind, kTableNameRun}));
  EXPECT_EQ(console.text(), "");
  EXPECT_EQ(dbScan().bindDone, 1);
}

// After the run's first successful bind, a bind that meets a lock fails the
// lookup as any later bind does.
TEST_F(CatalogTest, BindMeetingALockAfterTheFirstBind) {
  dbScan().bindDone = 1;
  engine.statementAnswers = {{-805, {}}};
  engine.bindAnswers = {{-1, -911}};
  ConsoleCapture console;
  EXPECT_EQ(tableName(7), "\n");
  EXPECT_EQ(engine.calls,
            joined({kTableNameRun, {"DbGetInstallPath", kBindCall}}));
  EXPECT_EQ(console.text(), kUnableToBind);
}

struct BindFailureCase {
  const char* name;
  int16_t installResult;
  std::string installPath;
  ScriptedEngine::BindAnswer bind;
  // Shows how far the attempt got: without a usable path the bind itself is never called.
  Calls bindCalls;
};

TEST_F(CatalogTest, FailedBindEndsTheLookup) {
  const BindFailureCase cases[] = {
      {"install directory not found", -1, "", {}, {"DbGetInstallPath"}},
      {"install directory without a parent",
       0,
       "bin",
       {},
       {"DbGetInstallPath"}},
      {"bind call fails",
       0,
       "/opt/orvane/bin",
       {-1, 0},
       {"DbGetInstallPath", kBindCall}},
      {"bind leaves an error code",
       0,
       "/opt/orvane/bin",
       {0, -1024},
       {"DbGetInstallPath", kBindCall}},
  };
  for (const BindFailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedEngine script;
    script.installResult = c.installResult;
    script.installPath = c.installPath;
    script.bindAnswers = {c.bind};
    script.statementAnswers = {{-805, {}}};
    useEngine(&script);
    ConsoleCapture console;
    EXPECT_EQ(tableName(7), "\n");
    EXPECT_EQ(script.calls, joined({kTableNameRun, c.bindCalls}));
    EXPECT_EQ(console.text(), kUnableToBind);
    EXPECT_EQ(dbScan().bindDone, 0);
  }
}

TEST_F(CatalogTest, CheckSqlResult) {
  const struct {
    int32_t sqlcode;
    int16_t fileId;
    int16_t result;
    std::string console;
  } cases[] = {
      {0, 7, 0, ""},
      {-911, 0, -1, ""},
      {0xFC71, 0, -1, ""},  // only the low 16 bits count: they are -911
      {100, 7, 100, "  File id 7 not found\n"},
      {100, 0, 100, ""},  // no file id, no console line
      {-1024, 7, -1024, ""},
      // A database without the catalog is told once.
      {-204, 0, -204,
       "<14>Database SAMPLE has no catalog tables: the report holds no names "
       "from it. Add them with the catalog script db/syskel_catalog.sql (see "
       "docs/DATABASE.md).\n<3>"},
      {-204, 7, -204, ""},
  };
  resetMissingCatalogNote();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sqlcode);
    dbScan().queryCa.sqlcode = c.sqlcode;
    ConsoleCapture console;
    EXPECT_EQ(checkSqlResult(c.fileId), c.result);
    EXPECT_EQ(console.text(), c.console);
  }
  EXPECT_TRUE(engine.calls.empty());
}

TEST_F(CatalogTest, BindFilePathIsBesideTheInstallDirectory) {
  char path[kPathBufferSize];
  EXPECT_EQ(buildBindFilePath(path, kBindFileName), 0);
  EXPECT_STREQ(path, "/opt/orvane/vornbind.bnd");

  // The failing utility's own result comes back unchanged.
  engine.installResult = -5;
  EXPECT_EQ(buildBindFilePath(path, kBindFileName), -5);
  std::string longName(kFileNameSize, 'n');
  // The install path works again, so the failure that follows can come only from the overlong
  // name.
  engine.installResult = 0;
  EXPECT_NE(buildBindFilePath(path, longName.c_str()), 0);
}

TEST_F(CatalogTest, StatementTextRunsSectionTwo) {
  engine.statementAnswers = {{-911, {}}, {0, {"SELECT 1"}}};
  // Both names have nine characters and are cut to eight, CREATOR9 and PLANNAME. The creator is
  // the first argument here but the second variable of the statement.
  StatementTextReply reply = lookupStatementText("CREATOR9X", "PLANNAME1", -3);
  EXPECT_EQ(reply.result, 0);
  EXPECT_EQ(reply.text, "SELECT 1");
  const Calls run = {
      "StmtRtStart",
      "StmtRtAllocDescriptor 1 3 3",
      "StmtRtSetVariable 1 0 460 9 ='PLANNAME'",
      "StmtRtSetVariable 1 1 460 9 ='CREATOR9'",
      "StmtRtSetVariable 1 2 500 2 =-3",
      "StmtRtAllocDescriptor 2 1 4",
      "StmtRtSetVariable 2 0 460 3900",
      "StmtRtCall 24 2 1 2",
      "StmtRtStop",
  };
  // The first answer is -911, so the same values must be set again for the second attempt.
  EXPECT_EQ(engine.calls, repeated(run, 2));
}

TEST_F(CatalogTest, StatementTextOfAFailedLookupIsNothing) {
  for (int32_t code : {100, -1024}) {
    ScriptedEngine script;
    script.statementAnswers = {{code, {}}};
    useEngine(&script);
    ConsoleCapture console;
    StatementTextReply reply = lookupStatementText("CREATOR", "PLAN", 3);
    EXPECT_EQ(reply.result, code);
    EXPECT_EQ(reply.text, "");
    EXPECT_EQ(console.text(), "");  // no file id: no console line
  }
}

TEST_F(CatalogTest, LookupIsolation) {
  // The row has two columns, and the reply carries the first one, R.
  engine.statementAnswers = {{0, {"R", "Y"}}, {-1024, {}}};
  IsolationReply first = lookupIsolation("CREATOR", "PLAN");
  IsolationReply second = lookupIsolation("CREATOR", "PLAN");
  EXPECT_EQ(first.result, 0);
  EXPECT_EQ(first.isolation, 'R');
  EXPECT_EQ(second.result, -1024);
  const Calls run = {
      "StmtRtStart",
      "StmtRtAllocDescriptor 1 2 5",
      "StmtRtSetVariable 1 0 460 9 ='PLAN'",
      "StmtRtSetVariable 1 1 460 9 ='CREATOR'",
      "StmtRtAllocDescriptor 2 2 6",
      "StmtRtSetVariable 2 0 452 1",
      "StmtRtSetVariable 2 1 452 1",
      "StmtRtCall 24 3 1 2",
      "StmtRtStop",
  };
  // The two lookups ask the same question, yet both reach the engine: no batch of reads is open,
  // so nothing comes from the lookup cache.
  EXPECT_EQ(engine.calls, repeated(run, 2));
}

TEST_F(CatalogTest, DatabaseTime) {
  engine.statementAnswers = {{0, {"1992-03-07-14.05.09.123456"}}};
  DatabaseTimeReply now = lookupDatabaseTime();
  EXPECT_EQ(now.result, 0);
  EXPECT_EQ(now.timestamp, "1992-03-07-14.05.09.123456");
  // This statement takes no input, so only the output descriptor 2 is allocated and the call
  // passes 0 where the other sections pass descriptor 1.
  EXPECT_EQ(engine.calls, (Calls{
                              "StmtRtStart",
                              "StmtRtAllocDescriptor 2 1 7",
                              "StmtRtSetVariable 2 0 460 27",
                              "StmtRtCall 24 4 0 2",
                              "StmtRtStop",
                          }));

  engine.statementAnswers = {{-1024, {}}};
  now = lookupDatabaseTime();
  EXPECT_EQ(now.result, -1024);
  // The failed reply holds no time, not the one delivered before.
  EXPECT_EQ(now.timestamp, "");
}

// The four lookups, each asking its own question n (another file id, plan
// or section), by their results.
struct LookupKind {
  const char* name;
  // A plain function pointer, so the lambdas in the table must capture nothing.
  int16_t (*ask)(int16_t n);
};

const LookupKind kLookupKinds[] = {
    {"table name", [](int16_t n) { return lookupTableName(7 + n).result; }},
    {"statement text",
     [](int16_t n) { return lookupStatementText("APPL", "PLAN", n).result; }},
    {"isolation",
     [](int16_t n) {
       // 0 asks for one plan and every other n for another, so the later lookups differ from the
       // one that failed.
       return lookupIsolation("APPL", n == 0 ? "PLAN" : "OTHER").result;
     }},
    {"database time", [](int16_t) { return lookupDatabaseTime().result; }},
};

// Without a database each section is asked until it first fails; every
// later lookup of the section, whatever it asks, gets that failure and the
// SQLCA it left, without a word on the console. The other sections are
// asked for themselves.
TEST_F(CatalogTest, WithoutADatabaseEachSectionsFirstFailureIsGivenAgain) {
  traceScan().config.noDatabase = 1;
  std::vector<SQLCA> left;
  for (const LookupKind& kind : kLookupKinds) {
    SCOPED_TRACE(kind.name);
    engine.calls.clear();
    engine.statementAnswers = {{-1024, {}}};
    EXPECT_EQ(kind.ask(0), -1024);
    EXPECT_FALSE(engine.calls.empty());
    left.push_back(dbScan().queryCa);
  }
  engine.calls.clear();
  engine.statementAnswers = {{0, {"APP", "ORDERS"}}};
  ConsoleCapture console;
  for (int16_t n = 1; n <= 2; ++n) {
    for (size_t k = 0; k < std::size(kLookupKinds); ++k) {
      SCOPED_TRACE(kLookupKinds[k].name);
      std::memset(&dbScan().queryCa, 0x5a,
                  sizeof dbScan().queryCa);  // a later call's leavings
      EXPECT_EQ(kLookupKinds[k].ask(n), -1024);
      EXPECT_EQ(
          std::memcmp(&dbScan().queryCa, &left[k], sizeof dbScan().queryCa), 0);
    }
  }
  EXPECT_TRUE(engine.calls.empty());
  EXPECT_EQ(console.text(), "");
}

struct KeptFailureCase {
  const char* name;
  int16_t noDatabase;
  std::vector<Answer> answers;
  ScriptedEngine::BindAnswer bind;
  int16_t result;
  bool kept;  // the next lookup gets the result without asking
  std::string console;
};

// Only a failure, settled as checkSqlResult settles it, in a run without a
// database is given again: an answer, and any failure with a database, is
// asked for again.
TEST_F(CatalogTest, WhatAFailedLookupWithoutADatabaseKeeps) {
  const KeptFailureCase cases[] = {
      {"no database", 1, {{-1024, {}}}, {}, -1024, true, ""},
      {"a lock waited out, then a failure",
       1,
       {{-911, {}}, {-1015, {}}},
       {},
       -1015,
       true,
       ""},
      {"a bind that failed", 1, {{-805, {}}}, {-1, 0}, -2, true, kUnableToBind},
      {"a row", 1, {{0, {"APP", "ORDERS"}}}, {}, 0, false, ""},
      {"no row", 1, {{100, {}}}, {}, 100, false, "  File id 7 not found\n"},
      {"a failure with a database", 0, {{-1024, {}}}, {}, -1024, false, ""},
  };
  resetMissingCatalogNote();
  for (const KeptFailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    startFreshScan();
    traceScan().config.noDatabase = c.noDatabase;
    ScriptedEngine script;
    script.statementAnswers.assign(c.answers.begin(), c.answers.end());
    script.bindAnswers = {c.bind};
    useEngine(&script);
    ConsoleCapture console;
    EXPECT_EQ(lookupTableName(7).result, c.result);
    EXPECT_EQ(console.text(), c.console);

    script.calls.clear();
    script.statementAnswers = {{-1024, {}}};
    EXPECT_EQ(lookupTableName(8).result, c.kept ? c.result : -1024);
    EXPECT_EQ(script.calls.empty(), c.kept);
    EXPECT_EQ(console.text(), c.console);
  }
}

// What a failure keeps is the thread's and the run's own: another thread,
// on its own connection, asks for itself, and so does the next run.
TEST_F(CatalogTest, AFailureIsKeptForOneThreadAndOneRun) {
  traceScan().config.noDatabase = 1;
  engine.statementAnswers = {{-1024, {}}};
  lookupIsolation("APPL", "PLAN");

  ScriptedEngine other;
  other.statementAnswers = {{0, {"R", "Y"}}};
  IsolationReply onOtherThread;
  std::thread thread([&] {
    std::unique_ptr<ScanState> state = newScanState();
    ScopedScan inScan(*state);
    traceScan().config.noDatabase = 1;
    useScanEngine(&other);
    onOtherThread = lookupIsolation("APPL", "PLAN");
    useScanEngine(nullptr);
  });
  thread.join();
  EXPECT_EQ(onOtherThread.result, 0);
  EXPECT_EQ(onOtherThread.isolation, 'R');

  startFreshScan();
  traceScan().config.noDatabase = 1;
  engine.calls.clear();
  engine.statementAnswers = {{0, {"C", "Y"}}};
  EXPECT_EQ(lookupIsolation("APPL", "PLAN").isolation, 'C');
  EXPECT_FALSE(engine.calls.empty());
}

}  // namespace
