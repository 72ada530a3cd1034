// The HTML page: one self-contained file (styles and the little script
// inline, nothing fetched) that shows a run at a glance and prints well.
//
// At the top, when the trace could not be read to its end, a banner that
// says so and why (report/incomplete_text.h); then the run's summary
// (html_summary.h), then a table of contents,
// then each deadlock in a collapsible section: its time and victim, its
// wait-for graph, its lock table and the replayed statements of its
// applications (html_deadlock.h). With more than
// kOpenSectionsUpTo deadlocks the sections and the contents start closed,
// and sections off screen are not laid out until scrolled to, so that the
// page stays quick to open; the contents and "Open all" reach them.
// Every text from the trace or the database is escaped (html_text.h).
//
// The page needs the summary, which comes last, so write() keeps each
// deadlock's section in memory and finish() writes the page.
#ifndef VORNKAPE_REPORT_WRITERS_HTML_HTML_WRITER_H_
#define VORNKAPE_REPORT_WRITERS_HTML_HTML_WRITER_H_

#include <cstdio>
#include <string>
#include <vector>

#include "report/deadlock.h"
#include "report/writers/deadlock_writer.h"
#include "report/analysis/summary.h"
#include "report/analysis/wait_graph.h"

constexpr int kOpenSectionsUpTo = 50;

// Writes the page to out (not owned: the caller opens and closes it).
// title names the trace the page shows (8-bit, escaped here).
class HtmlWriter : public DeadlockWriter {
 public:
  HtmlWriter(FILE* out, std::string title)
      : out_(out), title_(std::move(title)) {}

  bool write(const Deadlock& deadlock, const WaitAnalysis& analysis) override;
  bool finish(const Summary& summary) override;

 private:
  struct Section {
    std::string html;
    size_t openAt;  // where " open" goes to open its details element
  };
  FILE* out_;
  std::string title_;
  std::vector<Section> sections_;
  std::string contents_;  // the rows of the table of contents
};

#endif  // VORNKAPE_REPORT_WRITERS_HTML_HTML_WRITER_H_
