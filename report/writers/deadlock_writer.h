// The seam between the run and its outputs. Every output of a run (the
// classic report, JSON Lines, DOT, the HTML page) is a DeadlockWriter: the
// run hands each one the deadlocks the filters kept, in trace order, and
// then the summary across the run.
#ifndef VORNKAPE_REPORT_WRITERS_DEADLOCK_WRITER_H_
#define VORNKAPE_REPORT_WRITERS_DEADLOCK_WRITER_H_

#include <string>

#include "report/deadlock.h"
#include "report/analysis/wait_graph.h"

struct Summary;  // report/analysis/summary.h

class DeadlockWriter {
 public:
  virtual ~DeadlockWriter() = default;

  // Writes one deadlock and its analysis. A refused deadlock (too large to
  // collect) comes here too, with an empty analysis. Returns false when
  // the output could not be written; the run then reports the failure.
  virtual bool write(const Deadlock& deadlock, const WaitAnalysis& analysis) = 0;

  // Called once after the last deadlock, with the summary of the kept
  // deadlocks (never null). Returns false when the output could not be
  // written or completed.
  virtual bool finish(const Summary& summary) = 0;

  // A writer whose bytes for a deadlock depend on the deadlock alone can
  // make them apart from its output, on any thread (prepare, const and
  // safe to call from several threads at once), and write them later, in
  // trace order (writePrepared): the scan on several cores has its threads
  // make them. writePrepared(prepare(d, a)) writes what write(d, a) writes.
  virtual bool preparesApart() const { return false; }
  virtual std::string prepare(const Deadlock& /*deadlock*/,
                              const WaitAnalysis& /*analysis*/) const {
    return std::string();
  }
  virtual bool writePrepared(const std::string& /*bytes*/) { return false; }
};

#endif  // VORNKAPE_REPORT_WRITERS_DEADLOCK_WRITER_H_
