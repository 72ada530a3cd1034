/*
 * Gives every test its own scan: a listener, appended to gtest during static initialisation,
 * enters a fresh state before each test and drops it afterwards.
 */
#include "tests/support/fresh_scan.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "base/console.h"

namespace {

std::unique_ptr<ScanState> state;
std::optional<ScopedScan> scope;

class FreshScanListener : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { startFreshScan(); }
  void OnTestEnd(const ::testing::TestInfo&) override {
    // The scope was opened on the state, so it must end first.
    scope.reset();
    state.reset();
  }
};

const bool kListening = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new FreshScanListener);
  return true;
}();

}  // namespace

void startFreshScan() {
  scope.reset();
  state = newScanState();
  scope.emplace(*state);
  // The console reads NO_COLOR again, as a run's first colour does.
  reloadColourSetting();
}

ScanState& testScan() { return *state; }
