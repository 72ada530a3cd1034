#include "db/catalog_queries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "db/connection.h"
#include "db/package.h"
#include "tests/support/scripted_engine.h"
#include "tests/support/console_capture.h"
#include "trace/deadlock_model.h"

namespace {

using Calls = std::vector<std::string>;
using Answer = ScriptedEngine::StatementAnswer;

const std::string kUnableToBind = " Unable to bind VORNBIND.BND to database\n";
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

Calls repeated(const Calls& run, int times) {
  Calls all;
  for (int i = 0; i < times; ++i) all.insert(all.end(), run.begin(), run.end());
  return all;
}

Calls joined(std::initializer_list<Calls> parts) {
  Calls all;
  for (const Calls& part : parts)
    all.insert(all.end(), part.begin(), part.end());
  return all;
}

LockEntry tableLock(uint16_t fileId) {
  LockEntry lock = {};
  lock.lockName.fileId = fileId;
  lock.lockName.lockType = 'T';
  return lock;
}

class CatalogTest : public testing::Test {
 protected:
  void SetUp() override {
    resetScanState();
    setDatabaseName("SAMPLE");
    bindDone = 0;
    std::memset(&queryCa, 0, sizeof queryCa);
    useEngine(&engine);
  }
  void TearDown() override {
    useEngine(nullptr);
    bindDone = 0;
  }

  // Runs printTableName for fileId with catalogIndex starting at 7; returns
  // the report text.
  std::string tableName(uint16_t fileId) {
    MemoryStream report;
    LockEntry lock = tableLock(fileId);
    catalogIndex = 7;
    printTableName(report.stream(), &lock, &catalogIndex);
    return report.text();
  }

  ScriptedEngine engine;
  int16_t catalogIndex = 7;
};

struct TableNameCase {
  const char* name;
  uint16_t fileId;
  std::vector<Answer> answers;
  std::string report;
  int16_t catalogIndex;
  std::string console;
};

TEST_F(CatalogTest, PrintTableName) {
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
  EXPECT_EQ(engine.statementCa, &queryCa);
}

TEST_F(CatalogTest, LockedDatabaseRunsAgainWithoutLimit) {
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
  EXPECT_EQ(bindDone, 1);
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
  engine.statementAnswers = {{-805, {}}, {-805, {}}, {-818, {}}};
  ConsoleCapture console;
  EXPECT_EQ(tableName(7), "\n");
  EXPECT_EQ(engine.calls, joined({kTableNameRun,
                                  {"DbGetInstallPath", kBindCall},
                                  kTableNameRun,
                                  {"DbGetInstallPath", kBindCall}}));
  EXPECT_EQ(console.text(), kUnableToBind);
  EXPECT_EQ(catalogIndex, 7);

  engine.calls.clear();
  EXPECT_EQ(tableName(7), "\n");
  EXPECT_EQ(engine.calls,
            joined({kTableNameRun, {"DbGetInstallPath", kBindCall}}));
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
  EXPECT_EQ(bindDone, 1);
}

// After the run's first successful bind, a bind that meets a lock fails the
// lookup as any later bind does.
TEST_F(CatalogTest, BindMeetingALockAfterTheFirstBind) {
  bindDone = 1;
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
    EXPECT_EQ(bindDone, 0);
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
      {-204, 0, -204, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sqlcode);
    queryCa.sqlcode = c.sqlcode;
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

  engine.installResult = -5;
  EXPECT_EQ(buildBindFilePath(path, kBindFileName), -5);
  std::string longName(kFileNameSize, 'n');
  engine.installResult = 0;
  EXPECT_NE(buildBindFilePath(path, longName.c_str()), 0);
}

struct StatementCase {
  const char* name;
  std::string stored;
  std::vector<std::string> lines;
};

TEST_F(CatalogTest, StatementTextIsCutIntoLines) {
  const std::string letters68(68, 'a');
  const std::string letters67(67, 'b');
  const std::string letters80(80, 'c');
  const StatementCase cases[] = {
      {"two blanks break a line, the first stays",
       "SELECT A, B  FROM T",
       {"SELECT A, B ", "FROM T"}},
      {"68 characters, then a blank", letters68 + " z", {letters68, "z"}},
      {"blank as character 68", letters67 + " yz", {letters67, "yz"}},
      {"68 characters with a blank make one line",
       std::string(66, 'a') + " z",
       {std::string(66, 'a') + " z"}},
      {"69 characters break at the blank",
       std::string(66, 'a') + " zz",
       {std::string(66, 'a'), "zz"}},
      {"empty text", "", {}},
      {"all blanks", "     ", {}},
      {"no blank in 68 characters runs on to the next blank",
       letters80 + " d e",
       {letters80, "d e"}},
      {"no blank at all", letters80, {letters80}},
      {"leading blanks and a run of three", "   A   B", {"A ", "B"}},
      {"long words wrap at the last blank",
       std::string(40, 'x') + " " + std::string(40, 'y') + " " + "zz",
       {std::string(40, 'x'), std::string(40, 'y') + " zz"}},
  };
  for (const StatementCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedEngine script;
    script.statementAnswers = {{0, {c.stored}}};
    useEngine(&script);
    MemoryStream report;
    printStatementText(report.stream(), "CREATOR", "PLAN", 3);
    std::string expected;
    for (const std::string& line : c.lines) {
      expected += std::string(11, ' ') + line + "\n";
    }
    EXPECT_EQ(report.text(), expected);
  }
}

TEST_F(CatalogTest, StatementTextRunsSectionTwo) {
  engine.statementAnswers = {{-911, {}}, {0, {"SELECT 1"}}};
  MemoryStream report;
  printStatementText(report.stream(), "CREATOR9X", "PLANNAME1", -3);
  EXPECT_EQ(report.text(), "           SELECT 1\n");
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
  EXPECT_EQ(engine.calls, repeated(run, 2));
}

TEST_F(CatalogTest, StatementTextOfAFailedLookupIsNothing) {
  for (int32_t code : {100, -1024}) {
    ScriptedEngine script;
    script.statementAnswers = {{code, {}}};
    useEngine(&script);
    ConsoleCapture console;
    MemoryStream report;
    printStatementText(report.stream(), "CREATOR", "PLAN", 3);
    EXPECT_EQ(report.text(), "");
    EXPECT_EQ(console.text(), "");  // no file id: no console line
  }
}

TEST_F(CatalogTest, PrintIsolation) {
  engine.statementAnswers = {{0, {"R", "Y"}}, {-1024, {}}};
  MemoryStream report;
  printIsolation(report.stream(), "CREATOR", "PLAN");
  printIsolation(report.stream(), "CREATOR", "PLAN");
  EXPECT_EQ(report.text(), "Isolation=R");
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
  EXPECT_EQ(engine.calls, repeated(run, 2));
}

TEST_F(CatalogTest, DatabaseTime) {
  engine.statementAnswers = {{0, {"1992-03-07-14.05.09.123456"}}};
  char text[kTimeTextSize] = "unchanged";
  getDatabaseTime(text);
  EXPECT_STREQ(text, "Mar 07 14:05:09.123 1992");
  EXPECT_EQ(engine.calls, (Calls{
                              "StmtRtStart",
                              "StmtRtAllocDescriptor 2 1 7",
                              "StmtRtSetVariable 2 0 460 27",
                              "StmtRtCall 24 4 0 2",
                              "StmtRtStop",
                          }));

  engine.statementAnswers = {{-1024, {}}};
  getDatabaseTime(text);
  EXPECT_STREQ(text, "");
}

TEST_F(CatalogTest, TimeTextOfATimestamp) {
  const struct {
    const char* timestamp;
    const char* text;
  } cases[] = {
      {"1992-03-07-14.05.09.123456", "Mar 07 14:05:09.123 1992"},
      {"2024-01-31-00.00.00.999999", "Jan 31 00:00:00.999 2024"},
      {"2024-12-01-23.59.59.000001", "Dec 01 23:59:59.000 2024"},
      // Month digits that name no month.
      {"2024-00-01-23.59.59.000001", "??? 01 23:59:59.000 2024"},
      {"2024-13-01-23.59.59.000001", "??? 01 23:59:59.000 2024"},
      {"2024-99-01-23.59.59.000001", "??? 01 23:59:59.000 2024"},
      {"2024- 3-01-23.59.59.000001", "??? 01 23:59:59.000 2024"},
      {"2024-1a-01-23.59.59.000001", "??? 01 23:59:59.000 2024"},
  };
  for (const auto& c : cases) {
    char text[kTimeTextSize];
    formatDatabaseTime(c.timestamp, text);
    EXPECT_STREQ(text, c.text) << c.timestamp;
  }
}

}  // namespace
