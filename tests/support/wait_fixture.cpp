/*
 * Turns the indices of a wait-for analysis into text: edges, cycles and bystanders name
 * transactions by position in the deadlock's list, which pid() looks up and joined() strings
 * together. checkWalk compares the positions themselves, so it needs no deadlock.
 */
#include "tests/support/wait_fixture.h"

#include <gtest/gtest.h>

namespace {

// A negative index becomes huge in the cast, so at() throws for it as for one past the end.
std::string pid(const Deadlock& d, int transaction) {
  return std::to_string(
      d.transactions.at(static_cast<size_t>(transaction)).pid);
}

std::string joined(const std::vector<std::string>& parts,
                   const std::string& separator) {
  std::string text;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) text += separator;
    text += parts[i];
  }
  return text;
}

}  // namespace

std::string edgeText(const Deadlock& d, const WaitEdge& edge) {
  return pid(d, edge.waiter) + ">" + pid(d, edge.holder);
}

std::string edgesText(const Deadlock& d, const WaitAnalysis& a) {
  std::vector<std::string> parts;
  for (const WaitEdge& e : a.edges) parts.push_back(edgeText(d, e));
  return joined(parts, " ");
}

std::string pidsText(const Deadlock& d, const std::vector<int>& transactions) {
  std::vector<std::string> parts;
  for (int t : transactions) parts.push_back(pid(d, t));
  return joined(parts, " ");
}

std::string cyclesText(const Deadlock& d, const WaitAnalysis& a) {
  std::vector<std::string> parts;
  for (const WaitCycle& c : a.cycles)
    parts.push_back(pidsText(d, c.transactions));
  return joined(parts, " | ");
}

std::string bystandersText(const Deadlock& d, const WaitAnalysis& a) {
  std::vector<std::string> parts;
  for (const Bystander& b : a.bystanders) {
    std::vector<std::string> holders;
    for (int e : b.edges) {
      const WaitEdge& edge = a.edges.at(static_cast<size_t>(e));
      // A bystander's edges are positions in a.edges, and each must start at the bystander itself;
      // a mismatch is reported but the text is still finished.
      EXPECT_EQ(edge.waiter, b.transaction);
      holders.push_back(pid(d, edge.holder));
    }
    std::string text = pid(d, b.transaction);
    if (!holders.empty()) text += ">" + joined(holders, ",");
    parts.push_back(text);
  }
  return joined(parts, " ");
}

std::string cycleVictimsText(const Deadlock& d, const WaitAnalysis& a) {
  std::vector<std::string> parts;
  for (const WaitCycle& c : a.cycles) {
    // The "-" keeps a cycle without victims in its place, so entries line up with those of
    // cyclesText.
    parts.push_back(c.victims.empty() ? "-" : pidsText(d, c.victims));
  }
  return joined(parts, " | ");
}

void checkWalk(const WaitAnalysis& a, const WaitCycle& cycle) {
  size_t n = cycle.transactions.size();
  ASSERT_GE(n, 2u);
  // Stops here on unequal sizes, since the loop indexes both lists by i.
  ASSERT_EQ(cycle.edges.size(), n);
  for (size_t i = 0; i < n; ++i) {
    const WaitEdge& e = a.edges.at(static_cast<size_t>(cycle.edges[i]));
    EXPECT_EQ(e.waiter, cycle.transactions[i]) << "step " << i;
    // The remainder closes the walk: with n = 3, step 2 expects transactions[0] as holder.
    EXPECT_EQ(e.holder, cycle.transactions[(i + 1) % n]) << "step " << i;
  }
}
