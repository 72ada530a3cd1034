/*
 * Builds one Graphviz digraph out of a run's deadlocks. Each write takes the next number, has
 * dotCluster make the whole cluster as text and sends it to the stream; finish closes the digraph,
 * so it has to come last. The cluster text depends only on the deadlock, its analysis and the
 * number, while the stream, the count and the begun flag stay in the writer.
 */
#include "report/writers/dot_writer.h"

#include <cstdio>
#include <cstring>

#include "report/analysis/summary.h"
#include "report/incomplete_text.h"
#include "report/time_text.h"
#include "report/wait_text.h"

namespace {

constexpr const char* kGraphStart =
    "digraph waits {\n"
    "  graph [fontname=\"Helvetica\", labeljust=l, rankdir=TB];\n"
    "  node [fontname=\"Helvetica\", shape=box, style=rounded];\n"
    "  edge [fontname=\"Helvetica\", fontsize=10];\n";
constexpr const char* kGraphEnd = "}\n";
// Starts with a comma because node() appends it behind the label; its shape and style override the
// node defaults in kGraphStart.
constexpr const char* kVictimStyle =
    ", shape=doubleoctagon, style=filled, color=red, fillcolor=\"#ffe0e0\"";

// Node names are shared by the whole digraph, so the deadlock's number keeps them apart:
// transaction 0 of deadlock 2 is d2_t0. An edge built with another number than its nodes would
// create new nodes.
std::string nodeId(int deadlock, int transaction) {
  return textAndNumber("d", deadlock) + textAndNumber("_t", transaction);
}

// Adds only the quotes: trace text must be escaped beforehand, so that the labels' own \n and \l
// still work as DOT line breaks.
std::string quoted(const std::string& text) { return "\"" + text + "\""; }

bool isVictim(const WaitAnalysis& a, int transaction) {
  for (int v : a.victims) {
    if (v == transaction) return true;
  }
  return false;
}

std::string node(const Deadlock& d, const WaitAnalysis& a, int number, int t,
                 const std::string& indent) {
  const DeadlockTransaction& tx = d.transactions[static_cast<size_t>(t)];
  std::string label =
      textAndNumber("PID ", tx.pid) + textAndNumber("\\nTID ", tx.tid);
  std::string style;
  if (isVictim(a, t)) {
    label += a.victimAmbiguous ? "\\nvictim?" : "\\nvictim";
    style = kVictimStyle;
  }
  return indent + nodeId(number, t) + " [label=" + quoted(label) + style +
         "];\n";
}

std::string edge(const Deadlock& d, const WaitAnalysis& a, int number, int e,
                 bool inCycle) {
  const WaitEdge& w = a.edges[static_cast<size_t>(e)];
  // The lock text is escaped before the \n is joined on, as escaping the finished label would turn
  // that line break into visible backslashes.
  std::string label = dotEscaped(lockText(d, w)) + "\\nheld " + heldText(d, w) +
                      ", asks " + modeText(w.askedMode);
  return "    " + nodeId(number, w.waiter) + " -> " + nodeId(number, w.holder) +
         " [label=" + quoted(label) +
         (inCycle ? ", style=bold" : ", style=dashed") + "];\n";
}

std::string clusterLabel(const Deadlock& d, int number) {
  std::string label = textAndNumber("Deadlock ", number);
  std::string offset = textAndNumber("at trace offset ", d.offset);
  // A deadlock read back from a history store names its trace too, and so
  // does one of a run of several traces.
  if (!d.source.empty()) {
    offset += " of " + dotEscaped(d.source.trace) + " on host " +
              dotEscaped(d.source.host);
  } else if (!d.traceName.empty()) {
    offset += " of " + dotEscaped(d.traceName);
  }
  if (d.refused) return label + "\\l" + offset + "\\l";
  char time[kTimeTextSize];
  if (d.hasTime) {
    formatEventTime(time, TimeZone::current(), d.seconds, d.tick, d.tick);
  } else {
    // Copies the full buffer size, terminator included, because time is appended below as a C
    // string.
    std::memcpy(time, kUnknownTimeText, kTimeTextSize);
  }
  return label + ", " + time + "\\l" + offset + ", victim's thread: TID " +
         std::to_string(d.victimTid) + "\\l";
}

}  // namespace

std::string dotEscaped(const std::string& bytes) {
  std::string text;
  for (char c : bytes) {
    // Where char is signed, byte 0xE9 would otherwise reach the %02X below as FFFFFFE9.
    auto byte = static_cast<unsigned char>(c);
    if (byte == '"') {
      text += "\\\"";
    } else if (byte == '\\') {
      // Shows as two backslashes, so a literal \x0A in the trace stays distinct from an escaped
      // line feed, which shows with one.
      text += "\\\\\\\\";
    } else if (byte < 0x20 || byte >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\\\x%02X", byte);
      text += hex;
    } else {
      text += c;
    }
  }
  return text;
}

std::string dotCluster(const Deadlock& deadlock, const WaitAnalysis& analysis,
                       int number) {
  std::string n = std::to_string(number);
  std::string text = "  subgraph cluster_d" + n +
                     " {\n    label=" + quoted(clusterLabel(deadlock, number)) +
                     ";\n";
  if (deadlock.refused) {
    return text + "    d" + n +
           "_refused [shape=note, label=\"too large to collect: not "
           "analysed\"];\n  }\n";
  }
  for (size_t c = 0; c < analysis.cycles.size(); ++c) {
    // Graphviz draws a box only around subgraphs whose name starts with "cluster"; the first cycle
    // of deadlock 2 is cluster_d2_c1.
    std::string id = "cluster_d" + n + textAndNumber("_c", c + 1);
    text += "    subgraph " + id + " {\n      label=\"Cycle " +
            std::to_string(c + 1) + "\";\n      style=dashed;\n";
    for (size_t t = 0; t < deadlock.transactions.size(); ++t) {
      if (analysis.cycleOf[t] == static_cast<int>(c)) {
        text += node(deadlock, analysis, number, static_cast<int>(t), "      ");
      }
    }
    text += "    }\n";
  }
  for (const Bystander& b : analysis.bystanders) {
    text += node(deadlock, analysis, number, b.transaction, "    ");
  }
  for (size_t e = 0; e < analysis.edges.size(); ++e) {
    const WaitEdge& w = analysis.edges[e];
    int cycle = analysis.cycleOf[static_cast<size_t>(w.waiter)];
    // Without the test for a negative cycle, two transactions that are both in no cycle would
    // compare equal and their edge would be drawn bold.
    bool inCycle =
        cycle >= 0 && cycle == analysis.cycleOf[static_cast<size_t>(w.holder)];
    text += edge(deadlock, analysis, number, static_cast<int>(e), inCycle);
  }
  return text + "  }\n";
}

void DotWriter::begin() {
  if (begun_) return;
  begun_ = true;
  std::fputs(kGraphStart, out_);
}

bool DotWriter::write(const Deadlock& deadlock, const WaitAnalysis& analysis) {
  begin();
  // Refused deadlocks take a number too.
  std::string cluster = dotCluster(deadlock, analysis, ++deadlocks_);
  std::fwrite(cluster.data(), 1, cluster.size(), out_);
  return std::ferror(out_) == 0;
}

bool DotWriter::finish(const Summary& summary) {
  // A run without deadlocks still gets its opening text here, so the file is a complete, empty
  // digraph.
  begin();
  if (!summary.readError.empty()) {
    std::string why =
        dotEscaped("This graph is incomplete: " +
                   unreadEndText(summary.traceName, summary.readError) + ".");
    // The label is the root graph's alone: every cluster above has its own.
    std::string lines =
        "  // " + why + "\n  label=" + quoted(why) + ";\n  labelloc=t;\n";
    std::fputs(lines.c_str(), out_);
  }
  std::fputs(kGraphEnd, out_);
  return std::fflush(out_) == 0 && std::ferror(out_) == 0;
}
