#include "db/lookup_cache.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "db/catalog_queries.h"
#include "db/db_scan.h"
#include "tests/support/scripted_engine.h"

namespace {

class LookupCacheTest : public testing::Test {
 protected:
  void SetUp() override {
    clearLookupCache();
    // The clear before it forgot the version, so this records 1 as the version the answers are
    // kept under; asking for 1 again is then a no-op, and 2 clears.
    useLookupCacheAt(1);
  }
  void TearDown() override { clearLookupCache(); }

  // Leaves queryCa alone: for catalog answers the cache decides by reply.result whether to keep,
  // not by the SQLCODE in queryCa.
  static TableNameReply table(int16_t result, const char* name) {
    TableNameReply reply;
    reply.result = result;
    reply.creator = "APPL";
    reply.name = name;
    return reply;
  }
};

TEST_F(LookupCacheTest, KeepsAnswersWhileTheVersionHolds) {
  dbScan().queryCa.sqlcode = 0;
  keepTableName(12, table(0, "ORDERS"));
  dbScan().queryCa.sqlcode = kSqlNoRow;
  keepTableName(7, table(kSqlNoRow, ""));
  dbScan().queryCa.sqlcode = -12345;  // whatever a later call left there

  TableNameReply found;
  ASSERT_TRUE(findCachedTableName(12, &found));
  EXPECT_EQ(found.name, "ORDERS");
  // Copies: the packed SQLCA holds its code at any alignment.
  EXPECT_EQ(int32_t{dbScan().queryCa.sqlcode}, 0)
      << "the SQLCA as the answer left it";
  ASSERT_TRUE(findCachedTableName(7, &found));
  EXPECT_EQ(found.result, kSqlNoRow);
  EXPECT_EQ(int32_t{dbScan().queryCa.sqlcode}, kSqlNoRow);

  useLookupCacheAt(1);
  EXPECT_TRUE(findCachedTableName(12, &found));
  useLookupCacheAt(2);  // another process committed a change
  EXPECT_FALSE(findCachedTableName(12, &found));
  EXPECT_FALSE(findCachedTableName(7, &found));
}

// A thread of the scan on several cores scans one stretch after another,
// each a scan of its own on the thread's engine: what one kept serves the
// next while the version holds, and only a scan on the same engine.
TEST_F(LookupCacheTest, NextScanOnTheEngineTakesWhatTheLastKept) {
  ScriptedEngine engine;
  ScriptedEngine other;
  TableNameReply found;
  {
    DbScan stretch;
    stretch.engine = &engine;
    ScopedDbScan in(stretch);
    useLookupCacheAt(5);
    dbScan().queryCa.sqlcode = 0;
    keepTableName(12, table(0, "ORDERS"));
    keepLookupsForNextScan();
  }
  {
    DbScan onOther;
    onOther.engine = &other;
    ScopedDbScan in(onOther);
    useLookupCacheAt(5);
    EXPECT_FALSE(findCachedTableName(12, &found));
  }
  const struct {
    uint64_t version;
    bool kept;
  } cases[] = {{5, true}, {6, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    DbScan next;
    next.engine = &engine;
    ScopedDbScan in(next);
    useLookupCacheAt(c.version);
    EXPECT_EQ(findCachedTableName(12, &found), c.kept);
    if (c.kept) {
      EXPECT_EQ(found.name, "ORDERS");
    }
    keepLookupsForNextScan();
  }
}

TEST_F(LookupCacheTest, FailuresAreNeverKept) {
  TableNameReply found;
  // The int32_t{...} entries give the braced list one element type, without which the loop could
  // not deduce it.
  for (int32_t code : {kSqlObjectUndefined, int32_t{kLookupBindFailed},
                       kSqlLockTimeout, int32_t{-1}}) {
    auto result = static_cast<int16_t>(code);
    keepTableName(12, table(result, ""));
    EXPECT_FALSE(findCachedTableName(12, &found)) << result;
  }
  IsolationReply isolation;
  isolation.result = kSqlObjectUndefined;
  keepIsolation("APPL", "PLAN", isolation);
  EXPECT_FALSE(findCachedIsolation("APPL", "PLAN", &isolation));
}

TEST_F(LookupCacheTest, PlansCountUpToEightCharacters) {
  StatementTextReply text;
  text.text = "SELECT 1";
  keepStatementText("CREATOR1", "PLANNAME", 3, text);
  StatementTextReply found;
  // The lookups send 8 characters: longer names ask the same question.
  EXPECT_TRUE(findCachedStatementText("CREATOR1X", "PLANNAMEXY", 3, &found));
  EXPECT_EQ(found.text, "SELECT 1");
  // The section number ends the key, so 4 misses what was kept under 3.
  EXPECT_FALSE(findCachedStatementText("CREATOR1", "PLANNAME", 4, &found));
  EXPECT_FALSE(findCachedStatementText("CREATOR", "1PLANNAME", 3, &found));

  IsolationReply isolation;
  isolation.isolation = 'U';
  keepIsolation("APPL", "PLAN", isolation);
  IsolationReply foundIsolation;
  EXPECT_TRUE(findCachedIsolation("APPL", "PLAN", &foundIsolation));
  EXPECT_EQ(foundIsolation.isolation, 'U');
  // Run together, both pairs read APPLPLAN; only the zero byte after each name in the key tells
  // them apart.
  EXPECT_FALSE(findCachedIsolation("APP", "LPLAN", &foundIsolation));
}

TEST_F(LookupCacheTest, FullCacheStartsAgain) {
  for (size_t id = 0; id < kMaxCachedAnswers; ++id) {
    keepTableName(static_cast<uint16_t>(id), table(0, "T"));
  }
  TableNameReply found;
  EXPECT_TRUE(findCachedTableName(0, &found));
  keepTableName(static_cast<uint16_t>(kMaxCachedAnswers), table(0, "NEW"));
  EXPECT_FALSE(findCachedTableName(0, &found));
  EXPECT_TRUE(
      findCachedTableName(static_cast<uint16_t>(kMaxCachedAnswers), &found));
}

LockEntry rowLock(uint16_t fileId, uint32_t page, uint16_t row) {
  LockEntry lock = {};
  lock.lockName.fileId = fileId;
  lock.lockName.page = page;
  lock.lockName.row = row;
  lock.lockName.lockType = 'R';
  return lock;
}

// The service's answer for a row, as an engine would leave it.
SQLCA rowAnswer(int32_t code, const std::string& tokens, char warning) {
  SQLCA ca = {};
  std::memcpy(ca.sqlcaid, "SQLCA   ", 8);
  ca.sqlcabc = sizeof ca;
  ca.sqlcode = code;
  std::memcpy(ca.sqlerrp, "VKROWDAT", 8);
  // The token length leaves out byte 0: six token bytes give 5, and the cache keeps 5 + 1 of them.
  // The copy below has no bound, so tokens must fit sqlerrmc.
  ca.sqlerrml = static_cast<int16_t>(tokens.empty() ? 0 : tokens.size() - 1);
  std::memcpy(ca.sqlerrmc, tokens.data(), tokens.size());
  ca.sqlwarn[0] = ca.sqlwarn[1] = warning;
  std::memcpy(ca.sqlstate, code == 0 ? "00000" : "02000", 5);
  return ca;
}

// Rows found again give the SQLCA the service left, byte for byte, up to
// the tokens' end; the lock's type and modes are no part of the question.
TEST_F(LookupCacheTest, RowsGiveTheServicesAnswerAgain) {
  const struct {
    LockEntry lock;
    SQLCA answer;
  } kRows[] = {
      {rowLock(12, 230, 4), rowAnswer(0,
                                      std::string("\x02\x01\x02"
                                                  "ABC"),
                                      ' ')},
      {rowLock(12, 230, 5), rowAnswer(kSqlNoRow, "", ' ')},
      {rowLock(20, 1, 1), rowAnswer(0, "\x3c" + std::string(69, 'v'), 'W')},
      {rowLock(12, 231, 4), rowAnswer(0, std::string("\x00Z", 2), ' ')},
  };
  for (const auto& row : kRows) {
    dbScan().queryCa = row.answer;
    keepRowData(row.lock);
  }
  for (const auto& row : kRows) {
    std::memset(&dbScan().queryCa, 0x5a,
                sizeof dbScan().queryCa);  // a later call's leavings
    LockEntry asked = row.lock;
    asked.lockName.lockType = 'X';
    asked.heldMode = 5;
    ASSERT_TRUE(findCachedRowData(asked));
    size_t tokensEnd = offsetof(SQLCA, sqlerrmc) + row.answer.sqlerrml + 1;
    EXPECT_EQ(std::memcmp(&dbScan().queryCa, &row.answer, tokensEnd), 0);
    EXPECT_EQ(std::memcmp(dbScan().queryCa.sqlerrp, row.answer.sqlerrp,
                          sizeof dbScan().queryCa - offsetof(SQLCA, sqlerrp)),
              0);
  }
  EXPECT_FALSE(findCachedRowData(rowLock(13, 230, 4)));
  useLookupCacheAt(2);  // another process committed a change
  EXPECT_FALSE(findCachedRowData(kRows[0].lock));
}

// Failures are asked again, and so is an answer whose SQLCA differs from
// the others' in more than the row's own fields.
TEST_F(LookupCacheTest, RowsKeptOnlyAsAnsweredAlike) {
  for (int32_t code : {kSqlLockTimeout, kSqlObjectUndefined, int32_t{-1}}) {
    dbScan().queryCa = rowAnswer(code, "", ' ');
    keepRowData(rowLock(12, 1, 1));
    EXPECT_FALSE(findCachedRowData(rowLock(12, 1, 1))) << code;
  }
  dbScan().queryCa = rowAnswer(0, "\x01Q", ' ');
  keepRowData(rowLock(12, 1, 1));
  SQLCA odd = rowAnswer(0, "\x01R", ' ');
  odd.sqlerrd[2] = 7;
  dbScan().queryCa = odd;
  keepRowData(rowLock(12, 1, 2));
  EXPECT_TRUE(findCachedRowData(rowLock(12, 1, 1)));
  EXPECT_FALSE(findCachedRowData(rowLock(12, 1, 2)));
}

}  // namespace
