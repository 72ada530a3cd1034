/*
 * Puts the wait-for analysis of one deadlock into sentences. explanationText joins three parts
 * between a start and an end line: the cycles, the transactions that wait outside them, and the
 * victim. The parts read the same Deadlock and WaitAnalysis and change neither; the analysis
 * refers to transactions and edges by index, so it must have been made from that very deadlock.
 */
#include "report/writers/explanation.h"

#include <vector>

#include "base/text.h"
#include "report/wait_text.h"

namespace {

constexpr const char* kStartLine =
    "------- Start of Explanation --------------------\n\n";
constexpr const char* kEndLine =
    "------- End of Explanation ----------------------\n\n";
constexpr const char* kEdgeIndent = "   ";

std::string name(const Deadlock& d, int transaction) {
  return transactionName(d, transaction);
}

const WaitEdge& edgeAt(const WaitAnalysis& a, int e) {
  return a.edges[static_cast<size_t>(e)];
}

// "2051 waits for 1204 on APPL.STOCK page 91 row 7: asks X converting from
// S, 1204 holds S"
std::string edgeLine(const Deadlock& d, const WaitEdge& e) {
  std::string asked = askedText(d, e);
  return name(d, e.waiter) + " waits for " + name(d, e.holder) + " on " +
         shownText(lockText(d, e)) + ": " + asked + ", " + name(d, e.holder) +
         " holds " + heldText(d, e) + "\n";
}

std::string cyclesPart(const Deadlock& d, const WaitAnalysis& a) {
  if (a.cycles.empty()) {
    return "No cycle: no transaction waits, through the others, for "
           "itself.\n\n";
  }
  std::string text;
  for (size_t i = 0; i < a.cycles.size(); ++i) {
    const WaitCycle& c = a.cycles[i];
    text += textAndNumber("Cycle ", i + 1) + ":";
    // The walk is closed by naming its first transaction again: two transactions 2051 and 1204
    // give "2051 -> 1204 -> 2051". A cycle must therefore hold at least one transaction.
    for (int t : c.transactions) {
      text += ' ';
      text += name(d, t);
      text += " ->";
    }
    text += ' ';
    text += name(d, c.transactions.front());
    text += '\n';
    for (int e : c.edges) text += kEdgeIndent + edgeLine(d, edgeAt(a, e));
    for (int e : c.otherEdges) {
      text += std::string(kEdgeIndent) + "also " + edgeLine(d, edgeAt(a, e));
    }
    text += "\n";
  }
  return text;
}

// "Waiting, not in a cycle: 1590 on APPL.STOCK (held by 2051 in IX)"
std::string bystandersPart(const Deadlock& d, const WaitAnalysis& a) {
  std::string text;
  for (const Bystander& b : a.bystanders) {
    const DeadlockTransaction& t =
        d.transactions[static_cast<size_t>(b.transaction)];
    WaitEdge waited;  // the lock it waits for, as an edge would carry it
    waited.fileId = t.waitFileId;
    waited.page = t.waitPage;
    waited.row = t.waitRow;
    waited.lockType = t.waitLockType;
    text += "Waiting, not in a cycle: " + name(d, b.transaction) + " on " +
            shownText(lockText(d, waited));
    // A bystander can lack edges, for example when the lock it waits for has no holder in its way.
    // That is why the lock's text comes from the transaction's own wait fields and not from an
    // edge.
    if (b.edges.empty()) {
      text += " (held by no other transaction in a conflicting mode)\n";
      continue;
    }
    // A transaction has one wait, so the mode asked is taken from the first edge and named once
    // before the holders.
    const WaitEdge& first = edgeAt(a, b.edges.front());
    if (first.askedMode != kUnknownMode)
      text += ", asking " + modeText(first.askedMode);
    text += " (held by ";
    for (size_t i = 0; i < b.edges.size(); ++i) {
      const WaitEdge& e = edgeAt(a, b.edges[i]);
      if (i > 0) text += ", ";
      text += name(d, e.holder) + " in " + heldText(d, e);
    }
    text += ")\n";
  }
  // The blank line ends the group of bystanders; without any, the part stays empty and leaves no
  // stray line.
  return text.empty() ? text : text + "\n";
}

// cycleOf counts from 0 and is negative outside a cycle, while the text counts from 1: index 0
// reads "in cycle 1".
std::string whereText(const WaitAnalysis& a, int transaction) {
  int cycle = a.cycleOf[static_cast<size_t>(transaction)];
  return cycle < 0 ? "in no cycle" : textAndNumber("in cycle ", cycle + 1);
}

std::string victimPart(const Deadlock& d, const WaitAnalysis& a) {
  std::string tid = textAndNumber("TID ", d.victimTid);
  std::string text;
  if (a.victims.empty()) {
    text =
        "Victim: no transaction runs on the victim's thread (" + tid + ").\n";
  } else if (!a.victimAmbiguous) {
    int v = a.victims.front();
    // The thread is added unless the name already carries it, as it does for "10 (TID 1)", so that
    // it is not shown twice.
    text = "Victim: " + name(d, v) +
           (nameShowsThread(d, v) ? "" : " (" + tid + ")") + ", " +
           whereText(a, v) + ".\n";
  } else {
    text = "Victim: ambiguous: " + tid + " runs";
    for (size_t i = 0; i < a.victims.size(); ++i) {
      // Three victims read "10 (...), 30 (...) and 50 (...)": a space before the first, "and"
      // before the last, commas between.
      text += i == 0 ? " " : i + 1 == a.victims.size() ? " and " : ", ";
      text += name(d, a.victims[i]) + " (" + whereText(a, a.victims[i]) + ")";
    }
    text += "; the trace names the victim only by its thread.\n";
  }
  for (size_t i = 0; i < a.cycles.size(); ++i) {
    if (a.cycles[i].victims.empty()) {
      text += textAndNumber("No transaction of cycle ", i + 1) +
              " runs on the victim's thread.\n";
    }
  }
  return text + "\n";
}

}  // namespace

std::string explanationText(const Deadlock& deadlock,
                            const WaitAnalysis& analysis) {
  // Returns before the analysis is looked at, so a refused deadlock may come with an empty one.
  if (deadlock.refused) return "";
  return kStartLine + cyclesPart(deadlock, analysis) +
         bystandersPart(deadlock, analysis) + victimPart(deadlock, analysis) +
         kEndLine;
}

void writeExplanation(FILE* out, const Deadlock& deadlock,
                      const WaitAnalysis& analysis) {
  std::string text = explanationText(deadlock, analysis);
  std::fwrite(text.data(), 1, text.size(), out);
}
