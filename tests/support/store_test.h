// The fixture of tests run once over each history store back end: the
// test's parameter names it ("sqlite" or "postgres"). SetUp makes the store
// and a work directory; a PostgreSQL store on a machine without the server
// programs skips the test, any other store that cannot be made fails it.
// A fixture that adds to SetUp calls StoreTest::SetUp first and returns
// when the test is skipped or has failed.
#ifndef VORNKAPE_TESTS_SUPPORT_STORE_TEST_H_
#define VORNKAPE_TESTS_SUPPORT_STORE_TEST_H_

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/store_targets.h"
#include "tests/support/test_files.h"

class StoreTest : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override;

  // The environment of a run into the store: what the store needs, no
  // colour, and more.
  std::vector<std::string> env(std::vector<std::string> more = {}) const;

  std::unique_ptr<StoreUnderTest> store_;
  TempDirectory work_;
};

#endif  // VORNKAPE_TESTS_SUPPORT_STORE_TEST_H_
