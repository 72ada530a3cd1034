// The summary as text: a section at the end of the report (--summary) or a
// file of its own (--summary=FILE). It shows the totals and the time span,
// the ranked tables, statements, applications and victim applications, the
// shapes that recur, and a bar chart of the deadlocks over time. Times are
// local time under TZ, in the form --from and --to take.
//
// Texts from the trace and the database are shown byte by byte as the
// report shows such bytes (base/text.h shownText); a statement's first line
// is cut after 56 characters, with "..." after it.
#ifndef VORNKAPE_REPORT_WRITERS_SUMMARY_TEXT_H_
#define VORNKAPE_REPORT_WRITERS_SUMMARY_TEXT_H_

#include <cstdio>

#include "report/analysis/summary.h"
#include "report/writers/deadlock_writer.h"

// The widest bar of the chart, in characters.
constexpr int kSummaryBarWidth = 40;

// Writes the summary section to out. With tellIncomplete, a summary of a
// trace that could not be read to its end (summary.readError) has the line
// "*** This summary is incomplete: ... ***" (report/incomplete_text.h) and
// an empty line under its title; a summary that ends the report leaves
// that to the report's own closing line, which follows it.
void writeSummaryText(FILE* out, const Summary& summary,
                      bool tellIncomplete = true);

// A writer that shows nothing per deadlock and the summary section at the
// end, on a stream that stays the caller's: a file of its own, or the
// report's (endsReport).
class SummaryText : public DeadlockWriter {
 public:
  explicit SummaryText(FILE* out, bool endsReport = false)
      : out_(out), endsReport_(endsReport) {}
  bool write(const Deadlock&, const WaitAnalysis&) override { return true; }
  // Writes the section; false when the stream has failed.
  bool finish(const Summary& summary) override;

 private:
  FILE* out_;
  bool endsReport_;
};

#endif  // VORNKAPE_REPORT_WRITERS_SUMMARY_TEXT_H_
