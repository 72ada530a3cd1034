// The wait-for graphs as Graphviz DOT (--dot=FILE): one digraph for the
// run, one cluster per deadlock, inside it one cluster per cycle.
//
// A node is a transaction ("PID 1204", "TID 1"); the transactions on the
// victim's thread are red double octagons, marked "victim" (or "victim?"
// when the thread runs more than one of them). An edge runs from a waiter
// to a holder, labelled with the lock (report/wait_text.h) and the modes
// ("held S, asks X"); edges inside a cycle are drawn bold, the others
// dashed. Transactions in no cycle stand beside the cycles in their
// deadlock's cluster. A deadlock refused for its size is a cluster with a
// note that says so. A run whose trace could not be read to its end ends
// the digraph with a comment and a label of the root graph that say so and
// why (report/incomplete_text.h).
//
// Every text from the trace or the database goes through dotEscaped, so the
// file is ASCII whatever those bytes are and is accepted by `dot`.
#ifndef VORNKAPE_REPORT_WRITERS_DOT_WRITER_H_
#define VORNKAPE_REPORT_WRITERS_DOT_WRITER_H_

#include <cstdio>
#include <string>

#include "report/analysis/wait_graph.h"
#include "report/deadlock.h"
#include "report/writers/deadlock_writer.h"

// bytes as the inside of a DOT string: '"' as \", a backslash as \\\\ (it
// shows as \\), every byte below 0x20, 0x7F and every byte from 0x80 up
// as \\xHH (it shows as \xHH, two upper-case hex digits). Printable ASCII
// stays as it is.
std::string dotEscaped(const std::string& bytes);

// The cluster of the number-th deadlock (from 1), with a line feed after
// each statement, indented for the run's digraph.
std::string dotCluster(const Deadlock& deadlock, const WaitAnalysis& analysis,
                       int number);

class DotWriter : public DeadlockWriter {
 public:
  // Writes to out, which stays the caller's; the digraph begins with the
  // first write or finish and ends with finish.
  explicit DotWriter(FILE* out) : out_(out) {}

  // Both return false once the stream has failed.
  bool write(const Deadlock& deadlock, const WaitAnalysis& analysis) override;
  bool finish(const Summary& summary) override;

 private:
  void begin();

  FILE* out_;
  bool begun_ = false;
  int deadlocks_ = 0;
};

#endif  // VORNKAPE_REPORT_WRITERS_DOT_WRITER_H_
