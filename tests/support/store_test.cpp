/*
 * Builds the parameter's store before each test body, and the environment that runs into it get.
 */
#include "tests/support/store_test.h"

void StoreTest::SetUp() {
  const std::string backEnd = GetParam();
  store_ = backEnd == "sqlite" ? sqliteStore() : postgresStore();
  if (!store_->ready()) {
    // Only a reason beginning with "no PostgreSQL" skips; any other, PostgreSQL's included, fails
    // the test.
    if (backEnd == "postgres" && store_->why().rfind("no PostgreSQL", 0) == 0) {
      GTEST_SKIP() << store_->why();
    }
    FAIL() << store_->name() << " store not ready: " << store_->why();
  }
  ASSERT_TRUE(work_.valid());
}

std::vector<std::string> StoreTest::env(std::vector<std::string> more) const {
  std::vector<std::string> all = store_->environment();
  all.push_back("NO_COLOR=1");
  all.insert(all.end(), more.begin(), more.end());
  return all;
}
