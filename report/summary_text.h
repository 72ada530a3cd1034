// The summary as text: a section at the end of the report (--summary) or a
// file of its own (--summary=FILE). It shows the totals and the time span,
// the ranked tables, statements, applications and victim applications, the
// shapes that recur, and a bar chart of the deadlocks over time. Times are
// local time under TZ, in the form --from and --to take.
//
// Texts from the trace and the database are shown byte by byte as the
// report shows such bytes (base/text.h shownText); a statement's first line
// is cut after 56 characters, with "..." after it.
#ifndef VORNKAPE_REPORT_SUMMARY_TEXT_H_
#define VORNKAPE_REPORT_SUMMARY_TEXT_H_

#include <cstdio>

#include "report/deadlock_writer.h"
#include "report/summary.h"

// The widest bar of the chart, in characters.
constexpr int kSummaryBarWidth = 40;

// Writes the summary section to out.
void writeSummaryText(FILE* out, const Summary& summary);

// A writer that shows nothing per deadlock and the summary section at the
// end, on a stream that stays the caller's (the report's, or a file of its
// own).
class SummaryText : public DeadlockWriter {
 public:
  explicit SummaryText(FILE* out) : out_(out) {}
  bool write(const Deadlock&, const WaitAnalysis&) override { return true; }
  // Writes the section; false when the stream has failed.
  bool finish(const Summary& summary) override;

 private:
  FILE* out_;
};

#endif  // VORNKAPE_REPORT_SUMMARY_TEXT_H_
