#include "db/lookup_cache.h"

#include <gtest/gtest.h>

#include <cstring>

#include "db/catalog_queries.h"

namespace {

class LookupCacheTest : public testing::Test {
 protected:
  void SetUp() override {
    clearLookupCache();
    useLookupCacheAt(1);
  }
  void TearDown() override { clearLookupCache(); }

  static TableNameReply table(int16_t result, const char* name) {
    TableNameReply reply;
    reply.result = result;
    reply.creator = "APPL";
    reply.name = name;
    return reply;
  }
};

TEST_F(LookupCacheTest, KeepsAnswersWhileTheVersionHolds) {
  queryCa.sqlcode = 0;
  keepTableName(12, table(0, "ORDERS"));
  queryCa.sqlcode = kSqlNoRow;
  keepTableName(7, table(kSqlNoRow, ""));
  queryCa.sqlcode = -12345;  // whatever a later call left there

  TableNameReply found;
  ASSERT_TRUE(findCachedTableName(12, &found));
  EXPECT_EQ(found.name, "ORDERS");
  EXPECT_EQ(queryCa.sqlcode, 0) << "the SQLCA as the answer left it";
  ASSERT_TRUE(findCachedTableName(7, &found));
  EXPECT_EQ(found.result, kSqlNoRow);
  EXPECT_EQ(queryCa.sqlcode, kSqlNoRow);

  useLookupCacheAt(1);
  EXPECT_TRUE(findCachedTableName(12, &found));
  useLookupCacheAt(2);  // another process committed a change
  EXPECT_FALSE(findCachedTableName(12, &found));
  EXPECT_FALSE(findCachedTableName(7, &found));
}

TEST_F(LookupCacheTest, FailuresAreNeverKept) {
  TableNameReply found;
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
  EXPECT_FALSE(findCachedStatementText("CREATOR1", "PLANNAME", 4, &found));
  EXPECT_FALSE(findCachedStatementText("CREATOR", "1PLANNAME", 3, &found));

  IsolationReply isolation;
  isolation.isolation = 'U';
  keepIsolation("APPL", "PLAN", isolation);
  IsolationReply foundIsolation;
  EXPECT_TRUE(findCachedIsolation("APPL", "PLAN", &foundIsolation));
  EXPECT_EQ(foundIsolation.isolation, 'U');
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
  EXPECT_TRUE(findCachedTableName(static_cast<uint16_t>(kMaxCachedAnswers),
                                  &found));
}

}  // namespace
