// The summary as text: a section at the end of the report (--summary) or a
// file of its own (--summary=FILE). It shows the totals and the time span,
// the ranked tables, statements, applications and victim applications, the
// shapes that recur, and a bar chart of the deadlocks over time. Times are
// local time under TZ, in the form --from and --to take.
//
// Texts from the trace and the database are shown byte by byte as the
// report shows such bytes (base/text.h shownText).
#ifndef VORNKAPE_REPORT_SUMMARY_TEXT_H_
#define VORNKAPE_REPORT_SUMMARY_TEXT_H_

#include <cstdio>
#include <memory>
#include <string>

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

// The summary in a file of its own (--summary=FILE): opened before the
// scan, written and closed at finish. "-" is standard output, which stays
// open.
class SummaryFile : public DeadlockWriter {
 public:
  // Opens path for writing; nullptr with *error a one-line message without
  // line feed when it cannot be opened.
  static std::unique_ptr<SummaryFile> open(const std::string& path,
                                           std::string* error);
  ~SummaryFile() override;
  SummaryFile(const SummaryFile&) = delete;
  SummaryFile& operator=(const SummaryFile&) = delete;

  bool write(const Deadlock&, const WaitAnalysis&) override { return true; }
  // Writes the section and closes the file; false when writing or closing
  // failed.
  bool finish(const Summary& summary) override;

 private:
  SummaryFile(FILE* out, bool owned) : out_(out), owned_(owned) {}
  FILE* out_;
  bool owned_;
};

#endif  // VORNKAPE_REPORT_SUMMARY_TEXT_H_
