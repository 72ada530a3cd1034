// The wait-for analysis runs on every deadlock the scan completes, with or
// without --explain and --dot. These time it on deadlocks of 2 to 255
// transactions: a ring of waits (one cycle through all), and the same ring
// with every transaction also waiting for all others (one component that
// is no simple cycle, the most edges there can be).
#include <benchmark/benchmark.h>

#include "report/analysis/wait_graph.h"

namespace {

constexpr uint8_t kX = 5;

DeadlockLock rowLock(uint16_t fileId) {
  DeadlockLock lock;
  lock.fileId = fileId;
  lock.page = 1;
  lock.row = 1;
  lock.lockType = 'R';
  lock.heldMode = kX;
  return lock;
}

// Transaction i waits for row i; it holds row i - 1 (the ring), or every
// row but its own (dense).
Deadlock deadlockOf(int transactions, bool dense) {
  Deadlock d;
  d.victimTid = 1;
  for (int i = 0; i < transactions; ++i) {
    DeadlockTransaction t;
    t.pid = static_cast<int16_t>(1000 + i);
    t.tid = static_cast<int16_t>(i % 7);
    t.waitFileId = static_cast<uint16_t>(i);
    t.waitPage = 1;
    t.waitRow = 1;
    t.waitLockType = 'R';
    for (int j = 0; j < transactions; ++j) {
      bool holds = dense ? j != i : j == (i + transactions - 1) % transactions;
      if (holds) t.locks.push_back(rowLock(static_cast<uint16_t>(j)));
    }
    t.lockCount = static_cast<uint32_t>(t.locks.size());
    d.transactions.push_back(t);
  }
  return d;
}

void BM_AnalyseRing(benchmark::State& state) {
  Deadlock d = deadlockOf(static_cast<int>(state.range(0)), false);
  for (auto _ : state) benchmark::DoNotOptimize(analyseWaits(d));
}
BENCHMARK(BM_AnalyseRing)->Arg(2)->Arg(3)->Arg(16)->Arg(255);

void BM_AnalyseDense(benchmark::State& state) {
  Deadlock d = deadlockOf(static_cast<int>(state.range(0)), true);
  for (auto _ : state) benchmark::DoNotOptimize(analyseWaits(d));
}
BENCHMARK(BM_AnalyseDense)->Arg(3)->Arg(16)->Arg(64);

}  // namespace
