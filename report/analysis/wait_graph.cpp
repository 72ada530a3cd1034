#include "report/analysis/wait_graph.h"

#include <algorithm>
#include <deque>
#include <functional>

namespace {

// The modes by their index in lockModeNames.
enum Mode : uint8_t {
  kNone = 0,
  kIS = 1,
  kIX = 2,
  kS = 3,
  kSIX = 4,
  kX = 5,
  kIN = 6,
  kZ = 7,
  kU = 8,
};

// kCompatible[held][asked] for the named modes 1 to 8 (row and column 0
// unused): IN (intent none) goes with everything but Z, Z (super
// exclusive) with nothing, U (update) with IS and S but not another U.
// clang-format off
constexpr bool kCompatible[kLockModeNames][kLockModeNames] = {
    //       -  IS     IX     S      SIX    X      IN     Z      U
    /* - */ {},
    /*IS */ {0, true, true, true, true, false, true, false, true},
    /*IX */ {0, true, true, false, false, false, true, false, false},
    /* S */ {0, true, false, true, false, false, true, false, true},
    /*SIX*/ {0, true, false, false, false, false, true, false, false},
    /* X */ {0, false, false, false, false, false, true, false, false},
    /*IN */ {0, true, true, true, true, true, true, false, true},
    /* Z */ {0, false, false, false, false, false, false, false, false},
    /* U */ {0, true, false, true, false, false, true, false, false},
};
// clang-format on

bool named(uint8_t mode) { return mode > kNone && mode < kLockModeNames; }

bool waitsFor(const DeadlockTransaction& t, const DeadlockLock& lock) {
  return lock.fileId == t.waitFileId && lock.page == t.waitPage &&
         lock.row == t.waitRow && lock.lockType == t.waitLockType;
}

// The index of waiter's own line of its waited lock (a converting line
// first), or -1.
int ownLine(const DeadlockTransaction& waiter) {
  int own = -1;
  for (size_t j = 0; j < waiter.locks.size(); ++j) {
    const DeadlockLock& lock = waiter.locks[j];
    if (!waitsFor(waiter, lock)) continue;
    if (lock.convertMode != 0) return static_cast<int>(j);
    if (own < 0) own = static_cast<int>(j);
  }
  return own;
}

// The mode in which waiter asks for its waited lock, given its own line.
uint8_t askedMode(const DeadlockTransaction& waiter, int own) {
  if (own < 0) return kUnknownMode;
  const DeadlockLock& line = waiter.locks[static_cast<size_t>(own)];
  uint8_t mode = line.convertMode != 0 ? line.convertMode : line.heldMode;
  return mode == kNone ? kUnknownMode : mode;
}

// The first of holder's lines that holds waiter's waited lock in a mode
// conflicting with asked, or -1. A line of the lock holder waits for
// itself holds it only when it converts.
int conflictingLine(const DeadlockTransaction& waiter,
                    const DeadlockTransaction& holder, uint8_t asked) {
  for (size_t j = 0; j < holder.locks.size(); ++j) {
    const DeadlockLock& lock = holder.locks[j];
    if (!waitsFor(waiter, lock)) continue;
    if (waitsFor(holder, lock) && lock.convertMode == 0) continue;
    if (lockModesConflict(lock.heldMode, asked)) return static_cast<int>(j);
  }
  return -1;
}

std::vector<WaitEdge> findEdges(const Deadlock& deadlock) {
  std::vector<WaitEdge> edges;
  const auto& ts = deadlock.transactions;
  for (size_t w = 0; w < ts.size(); ++w) {
    int own = ownLine(ts[w]);
    uint8_t asked = askedMode(ts[w], own);
    for (size_t h = 0; h < ts.size(); ++h) {
      if (h == w) continue;
      int line = conflictingLine(ts[w], ts[h], asked);
      if (line < 0) continue;
      WaitEdge e;
      e.waiter = static_cast<int>(w);
      e.holder = static_cast<int>(h);
      e.fileId = ts[w].waitFileId;
      e.page = ts[w].waitPage;
      e.row = ts[w].waitRow;
      e.lockType = ts[w].waitLockType;
      e.holderLock = line;
      e.waiterLock = own;
      e.askedMode = asked;
      e.heldMode = ts[h].locks[static_cast<size_t>(line)].heldMode;
      edges.push_back(e);
    }
  }
  return edges;
}

// The graph as lists of edge indexes leaving each transaction, in edge
// order (so by holder).
std::vector<std::vector<int>> outEdges(size_t nodes,
                                       const std::vector<WaitEdge>& edges) {
  std::vector<std::vector<int>> out(nodes);
  for (size_t i = 0; i < edges.size(); ++i) {
    out[static_cast<size_t>(edges[i].waiter)].push_back(static_cast<int>(i));
  }
  return out;
}

// Tarjan's strongly connected components; component[v] numbers them.
std::vector<int> components(const std::vector<std::vector<int>>& out,
                            const std::vector<WaitEdge>& edges) {
  size_t n = out.size();
  std::vector<int> index(n, -1), low(n, 0), component(n, -1), stack;
  std::vector<bool> onStack(n, false);
  int nextIndex = 0, nextComponent = 0;
  std::function<void(int)> visit = [&](int v) {
    auto vs = static_cast<size_t>(v);
    index[vs] = low[vs] = nextIndex++;
    stack.push_back(v);
    onStack[vs] = true;
    for (int e : out[vs]) {
      auto w = static_cast<size_t>(edges[static_cast<size_t>(e)].holder);
      if (index[w] < 0) {
        visit(static_cast<int>(w));
        low[vs] = std::min(low[vs], low[w]);
      } else if (onStack[w]) {
        low[vs] = std::min(low[vs], index[w]);
      }
    }
    if (low[vs] != index[vs]) return;
    int w;
    do {
      w = stack.back();
      stack.pop_back();
      onStack[static_cast<size_t>(w)] = false;
      component[static_cast<size_t>(w)] = nextComponent;
    } while (w != v);
    ++nextComponent;
  };
  for (size_t v = 0; v < n; ++v) {
    if (index[v] < 0) visit(static_cast<int>(v));
  }
  return component;
}

// The edge indexes of the shortest way inside the component from from to
// the nearest transaction for which wanted holds (the first in trace order
// among equally near ones); empty when from itself is wanted or none is.
std::vector<int> shortestWay(const std::vector<std::vector<int>>& out,
                             const std::vector<WaitEdge>& edges,
                             const std::vector<int>& component, int from,
                             const std::function<bool(int)>& wanted) {
  size_t n = out.size();
  std::vector<int> distance(n, -1), via(n, -1);
  std::deque<int> queue{from};
  distance[static_cast<size_t>(from)] = 0;
  while (!queue.empty()) {
    int v = queue.front();
    queue.pop_front();
    for (int e : out[static_cast<size_t>(v)]) {
      int w = edges[static_cast<size_t>(e)].holder;
      auto ws = static_cast<size_t>(w);
      if (distance[ws] >= 0 ||
          component[ws] != component[static_cast<size_t>(from)]) {
        continue;
      }
      distance[ws] = distance[static_cast<size_t>(v)] + 1;
      via[ws] = e;
      queue.push_back(w);
    }
  }
  int target = -1;
  for (size_t v = 0; v < n; ++v) {
    if (distance[v] <= 0 || !wanted(static_cast<int>(v))) continue;
    if (target < 0 || distance[v] < distance[static_cast<size_t>(target)]) {
      target = static_cast<int>(v);
    }
  }
  std::vector<int> way;
  for (int v = target; v >= 0 && v != from;) {
    int e = via[static_cast<size_t>(v)];
    way.push_back(e);
    v = edges[static_cast<size_t>(e)].waiter;
  }
  std::reverse(way.begin(), way.end());
  return way;
}

// The listing of the component whose first transaction is start.
WaitCycle listCycle(const std::vector<std::vector<int>>& out,
                    const std::vector<WaitEdge>& edges,
                    const std::vector<int>& component, int start) {
  int c = component[static_cast<size_t>(start)];
  std::vector<bool> passed(out.size(), false);
  passed[static_cast<size_t>(start)] = true;
  WaitCycle cycle;
  int at = start;
  for (;;) {
    std::vector<int> way = shortestWay(out, edges, component, at, [&](int v) {
      return component[static_cast<size_t>(v)] == c &&
             !passed[static_cast<size_t>(v)];
    });
    if (way.empty()) break;
    for (int e : way) {
      cycle.edges.push_back(e);
      at = edges[static_cast<size_t>(e)].holder;
      passed[static_cast<size_t>(at)] = true;
    }
  }
  std::vector<int> back =
      shortestWay(out, edges, component, at, [&](int v) { return v == start; });
  cycle.edges.insert(cycle.edges.end(), back.begin(), back.end());
  for (int e : cycle.edges) {
    cycle.transactions.push_back(edges[static_cast<size_t>(e)].waiter);
  }
  for (size_t e = 0; e < edges.size(); ++e) {
    const WaitEdge& edge = edges[e];
    if (component[static_cast<size_t>(edge.waiter)] == c &&
        component[static_cast<size_t>(edge.holder)] == c &&
        std::find(cycle.edges.begin(), cycle.edges.end(),
                  static_cast<int>(e)) == cycle.edges.end()) {
      cycle.otherEdges.push_back(static_cast<int>(e));
    }
  }
  return cycle;
}

}  // namespace

bool lockModesConflict(uint8_t held, uint8_t asked) {
  if (held == kNone) return false;
  if (!named(held) || !named(asked)) return true;
  return !kCompatible[held][asked];
}

WaitAnalysis analyseWaits(const Deadlock& deadlock) {
  WaitAnalysis analysis;
  if (deadlock.refused) return analysis;
  const auto& ts = deadlock.transactions;
  analysis.edges = findEdges(deadlock);
  std::vector<std::vector<int>> out = outEdges(ts.size(), analysis.edges);
  std::vector<int> component = components(out, analysis.edges);
  std::vector<int> size(ts.size(), 0);
  for (int c : component) ++size[static_cast<size_t>(c)];

  analysis.cycleOf.assign(ts.size(), -1);
  std::vector<int> cycleOfComponent(ts.size(), -1);
  for (size_t v = 0; v < ts.size(); ++v) {
    auto c = static_cast<size_t>(component[v]);
    if (size[c] < 2) continue;
    if (cycleOfComponent[c] < 0) {
      cycleOfComponent[c] = static_cast<int>(analysis.cycles.size());
      analysis.cycles.push_back(
          listCycle(out, analysis.edges, component, static_cast<int>(v)));
    }
    analysis.cycleOf[v] = cycleOfComponent[c];
  }

  for (size_t v = 0; v < ts.size(); ++v) {
    bool onVictimThread = ts[v].tid == deadlock.victimTid;
    if (onVictimThread) analysis.victims.push_back(static_cast<int>(v));
    int cycle = analysis.cycleOf[v];
    if (cycle >= 0) {
      if (onVictimThread) {
        analysis.cycles[static_cast<size_t>(cycle)].victims.push_back(
            static_cast<int>(v));
      }
      continue;
    }
    Bystander bystander;
    bystander.transaction = static_cast<int>(v);
    bystander.edges = out[v];
    analysis.bystanders.push_back(bystander);
  }
  analysis.victimAmbiguous = analysis.victims.size() > 1;
  return analysis;
}
