// On random small graphs, the cycles the analysis finds are those a brute
// force search finds: every simple cycle, merged where cycles share a
// transaction. The graphs come from a fixed seed, so every run tests the
// same ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "report/analysis/wait_graph.h"
#include "report/writers/dot_writer.h"
#include "report/writers/explanation.h"
#include "tests/support/wait_fixture.h"

namespace {

constexpr uint8_t kIS = 1, kS = 3, kX = 5;
using Graph = std::vector<std::vector<bool>>;  // graph[waiter][holder]

// A deadlock whose wait-for graph is graph: transaction w waits for a row
// of its own, which each of its holders holds in X. Some transactions ask
// S through a conversion from IS, and some others hold their row in IS
// beside them, which is no edge.
Deadlock deadlockFor(const Graph& graph, std::mt19937& random) {
  size_t n = graph.size();
  std::vector<DeadlockTransaction> ts;
  std::bernoulli_distribution coin(0.5);
  std::vector<bool> asksS(n);
  for (size_t w = 0; w < n; ++w) asksS[w] = coin(random);
  for (size_t h = 0; h < n; ++h) {
    std::vector<DeadlockLock> locks;
    for (size_t w = 0; w < n; ++w) {
      LockLine lock = row(static_cast<uint16_t>(100 + w), 1, 1);
      if (w == h) {
        if (asksS[h]) locks.push_back(converting(lock, kIS, kS));
      } else if (graph[w][h]) {
        locks.push_back(held(lock, kX));
      } else if (asksS[w] && coin(random)) {
        locks.push_back(held(lock, kIS));
      }
    }
    ts.push_back(waiter(static_cast<int16_t>(h + 1), static_cast<int16_t>(h),
                        row(static_cast<uint16_t>(100 + h), 1, 1), locks));
  }
  return deadlockOf(0, ts);
}

// Every simple cycle, each as its transactions from the lowest on.
void simpleCycles(const Graph& g, size_t start, std::vector<size_t>& path,
                  std::vector<bool>& onPath,
                  std::vector<std::vector<size_t>>& found) {
  size_t v = path.back();
  for (size_t w = 0; w < g.size(); ++w) {
    if (!g[v][w]) continue;
    if (w == start && path.size() > 1) found.push_back(path);
    if (w <= start || onPath[w]) continue;
    path.push_back(w);
    onPath[w] = true;
    simpleCycles(g, start, path, onPath, found);
    onPath[w] = false;
    path.pop_back();
  }
}

TEST(WaitGraphPropertyTest, CyclesAreThoseOfABruteForceSearch) {
  std::mt19937 random(20261221);
  for (int round = 0; round < 2000; ++round) {
    size_t n = 1 + random() % 7;
    double density = 0.1 + 0.1 * static_cast<double>(random() % 5);
    std::bernoulli_distribution edge(density);
    Graph g(n, std::vector<bool>(n, false));
    for (size_t w = 0; w < n; ++w)
      for (size_t h = 0; h < n; ++h) g[w][h] = w != h && edge(random);
    Deadlock d = deadlockFor(g, random);
    WaitAnalysis a = analyseWaits(d);
    SCOPED_TRACE("round " + std::to_string(round));

    Graph edges(n, std::vector<bool>(n, false));
    for (const WaitEdge& e : a.edges) {
      edges[static_cast<size_t>(e.waiter)][static_cast<size_t>(e.holder)] =
          true;
    }
    ASSERT_EQ(edges, g);

    std::vector<std::vector<size_t>> cycles;
    for (size_t s = 0; s < n; ++s) {
      std::vector<size_t> path{s};
      std::vector<bool> onPath(n, false);
      onPath[s] = true;
      simpleCycles(g, s, path, onPath, cycles);
    }
    // Cycles that share a transaction are one component.
    std::vector<size_t> group(n);
    std::iota(group.begin(), group.end(), 0);
    auto root = [&](size_t v) {
      while (group[v] != v) v = group[v];
      return v;
    };
    std::vector<bool> inCycle(n, false);
    for (const auto& c : cycles) {
      for (size_t v : c) {
        inCycle[v] = true;
        group[root(v)] = root(c[0]);
      }
    }
    std::vector<std::set<int>> expected;
    for (size_t v = 0; v < n; ++v) {
      if (!inCycle[v]) continue;
      std::set<int> members;
      for (size_t w = 0; w < n; ++w)
        if (inCycle[w] && root(w) == root(v))
          members.insert(static_cast<int>(w));
      if (*members.begin() == static_cast<int>(v)) expected.push_back(members);
    }

    ASSERT_EQ(a.cycles.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      const WaitCycle& c = a.cycles[i];
      checkWalk(a, c);
      std::set<int> listed(c.transactions.begin(), c.transactions.end());
      EXPECT_EQ(listed, expected[i]);
      EXPECT_EQ(c.transactions.front(), *expected[i].begin());
      // Each edge inside the component is on the walk or beside it.
      std::set<int> taken(c.edges.begin(), c.edges.end());
      taken.insert(c.otherEdges.begin(), c.otherEdges.end());
      for (size_t e = 0; e < a.edges.size(); ++e) {
        bool inside = expected[i].count(a.edges[e].waiter) > 0 &&
                      expected[i].count(a.edges[e].holder) > 0;
        EXPECT_EQ(taken.count(static_cast<int>(e)) > 0, inside) << "edge " << e;
      }
      // A component that is one simple cycle is listed as that cycle.
      std::vector<std::vector<int>> inside;
      for (const auto& cycle : cycles)
        if (expected[i].count(static_cast<int>(cycle[0])))
          inside.emplace_back(cycle.begin(), cycle.end());
      if (inside.size() == 1) {
        EXPECT_EQ(c.transactions, inside[0]);
        EXPECT_TRUE(c.otherEdges.empty());
      }
      for (int v : expected[i])
        EXPECT_EQ(a.cycleOf[static_cast<size_t>(v)], static_cast<int>(i));
    }
    std::vector<int> bystanders;
    for (const Bystander& b : a.bystanders) bystanders.push_back(b.transaction);
    std::vector<int> outside;
    for (size_t v = 0; v < n; ++v)
      if (!inCycle[v]) outside.push_back(static_cast<int>(v));
    EXPECT_EQ(bystanders, outside);
  }
}

}  // namespace

namespace {

// Random lock lists over a few lock names, with every mode byte (named,
// 0 and unnamed), conversions, repeated lines and other lock types: each
// edge found must be one the rules allow, each pair without one must have
// no holding line that the rules count, and the writers must take the
// result.
TEST(WaitGraphPropertyTest, EdgesFollowTheRulesOnRandomLockLists) {
  std::mt19937 random(4711);
  const LockLine names[] = {
      row(1, 1, 1), row(1, 1, 2), table(1), {2, 0, 0, 'P'}, row(3, 7, 0)};
  auto pick = [&](int n) { return static_cast<int>(random() % n); };
  for (int round = 0; round < 2000; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<DeadlockTransaction> ts;
    size_t n = 1 + random() % 6;
    for (size_t i = 0; i < n; ++i) {
      std::vector<DeadlockLock> locks;
      for (int k = pick(5); k > 0; --k) {
        auto from = static_cast<uint8_t>(pick(11));
        auto to = static_cast<uint8_t>(pick(3) == 0 ? pick(11) : 0);
        locks.push_back(converting(names[pick(5)], from, to));
      }
      ts.push_back(waiter(static_cast<int16_t>(10 + i % 4),
                          static_cast<int16_t>(pick(3)), names[pick(5)],
                          locks));
    }
    Deadlock d = deadlockOf(1, ts);
    WaitAnalysis a = analyseWaits(d);

    auto same = [](const DeadlockTransaction& t, const DeadlockLock& l) {
      return l.fileId == t.waitFileId && l.page == t.waitPage &&
             l.row == t.waitRow && l.lockType == t.waitLockType;
    };
    // The mode each transaction asks: its converting line's target, else
    // its line's mode, else (no line, or mode 0) unknown.
    // The mode each transaction asks: its first converting line's target,
    // else its first line's mode, else (no line, or mode 0) unknown.
    auto asked = [&](const DeadlockTransaction& t) {
      const DeadlockLock* first = nullptr;
      for (const DeadlockLock& l : t.locks) {
        if (!same(t, l)) continue;
        if (l.convertMode != 0) return l.convertMode;
        if (first == nullptr) first = &l;
      }
      if (first == nullptr || first->heldMode == 0) return kUnknownMode;
      return first->heldMode;
    };
    std::set<std::pair<int, int>> found;
    for (const WaitEdge& e : a.edges) {
      ASSERT_NE(e.waiter, e.holder);
      const DeadlockTransaction& w =
          d.transactions[static_cast<size_t>(e.waiter)];
      const DeadlockTransaction& h =
          d.transactions[static_cast<size_t>(e.holder)];
      const DeadlockLock& line = h.locks.at(static_cast<size_t>(e.holderLock));
      EXPECT_TRUE(same(w, line));
      EXPECT_FALSE(same(h, line) && line.convertMode == 0);
      EXPECT_EQ(e.heldMode, line.heldMode);
      EXPECT_EQ(e.askedMode, asked(w));
      EXPECT_TRUE(lockModesConflict(line.heldMode, e.askedMode));
      EXPECT_TRUE(found.insert({e.waiter, e.holder}).second) << "one per pair";
    }
    for (size_t w = 0; w < n; ++w) {
      for (size_t h = 0; h < n; ++h) {
        if (w == h || found.count({static_cast<int>(w), static_cast<int>(h)})) {
          continue;
        }
        for (const DeadlockLock& line : d.transactions[h].locks) {
          if (!same(d.transactions[w], line)) continue;
          if (same(d.transactions[h], line) && line.convertMode == 0) continue;
          EXPECT_FALSE(
              lockModesConflict(line.heldMode, asked(d.transactions[w])))
              << "holder line in mode " << int(line.heldMode) << " and no edge";
        }
      }
    }
    for (const WaitCycle& c : a.cycles) checkWalk(a, c);
    std::string text = explanationText(d, a) + dotCluster(d, a, 1);
    EXPECT_FALSE(text.empty());
  }
}

}  // namespace
