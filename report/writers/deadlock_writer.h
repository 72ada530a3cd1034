// The seam between the run and its outputs. Every output of a run (the
// classic report, JSON Lines, DOT, the HTML page, the summary) is a
// DeadlockWriter: the run hands each one the deadlocks the filters kept, in
// trace order, and then the summary across the run, all on one thread.
//
// A writer knows nothing of how the run scans: what it shows of a deadlock
// comes from a pure formatter of the value (appendDeadlockSection,
// deadlockJson, ...), which any thread may call. A writer whose text of a
// deadlock is made from that deadlock alone names its formatter
// (formatter()); the scan on several cores then makes the texts on its
// threads and hands each to writeFormatted, in trace order.
#ifndef VORNKAPE_REPORT_WRITERS_DEADLOCK_WRITER_H_
#define VORNKAPE_REPORT_WRITERS_DEADLOCK_WRITER_H_

#include <functional>
#include <string>
#include <utility>

#include "report/analysis/wait_graph.h"
#include "report/deadlock.h"

struct Summary;  // report/analysis/summary.h

class DeadlockWriter {
 public:
  // The text of one deadlock, made from it and its analysis alone; const,
  // safe to call from several threads at once.
  using Formatter =
      std::function<std::string(const Deadlock&, const WaitAnalysis&)>;

  virtual ~DeadlockWriter() = default;

  // Writes one deadlock and its analysis. A refused deadlock (too large to
  // collect) comes here too, with an empty analysis. Returns false when
  // the output could not be written; the run then reports the failure.
  virtual bool write(const Deadlock& deadlock,
                     const WaitAnalysis& analysis) = 0;

  // Called once after the last deadlock, with the summary of the kept
  // deadlocks (never null). Returns false when the output could not be
  // written or completed.
  virtual bool finish(const Summary& summary) = 0;

  // For the scan on several cores: writes the text
  // formatter() made of the next deadlock, as write would have written
  // that deadlock (write(d, a) writes what writeFormatted(formatter()(d, a))
  // writes). Only a writer with a formatter is handed texts.
  virtual bool writeFormatted(const std::string& /*text*/) { return false; }

  // The writer's formatter; empty when what it writes of a deadlock needs
  // more than that deadlock (the DOT file's numbering,
  // the summary).
  const Formatter& formatter() const { return formatter_; }

  // True for a writer that keeps every deadlock the run reads (the
  // history store): it is handed the deadlocks the filters leave out too,
  // with their analysis, in the same trace order.
  bool takesEveryDeadlock() const { return takesEveryDeadlock_; }

 protected:
  void setFormatter(Formatter formatter) { formatter_ = std::move(formatter); }
  void setTakesEveryDeadlock() { takesEveryDeadlock_ = true; }

 private:
  Formatter formatter_;
  bool takesEveryDeadlock_ = false;
};

#endif  // VORNKAPE_REPORT_WRITERS_DEADLOCK_WRITER_H_
