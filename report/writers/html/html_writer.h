// The HTML page: one self-contained file (styles and the script inline,
// nothing fetched) that opens quickly however many deadlocks it holds.
//
// The page shows at once its header (with the filters the run was given),
// the run's summary (html_summary.h) with the chart over time, and a list
// of the deadlocks that the page's script draws from a data block, a JSON
// array: one compact entry per deadlock with what the list, the search and
// the filters need (deadlockEntryJson), and after every
// kSectionsPerBlock entries a string, their details sections
// (html_deadlock.h) joined by U+001E, deflated (zlib format) and in
// base64. A section enters the document only when it is opened (a click
// on its row, its permalink #deadlock-N): the script then inflates its
// block (DecompressionStream, built into the browser). So a page of
// 100,000 deadlocks stays small and costs the browser little more than
// its list. When the trace could not be read to its end a banner says so
// first.
//
// Each deadlock's entry is written as it arrives and its section at the
// latest with its block, so the writer's memory stays flat: a block whose
// sections grow too long to wait for its end (a long replay) has its
// string written while it grows, and the block's later entries after it
// (the script takes entries and strings in their own orders). The summary,
// which comes last, follows the data block and the script moves it up. Every
// text from the trace or the database is escaped for HTML (html_text.h), and
// the data block escapes '<', '>' and
// '&' so that nothing in it can end its script element.
#ifndef VORNKAPE_REPORT_WRITERS_HTML_HTML_WRITER_H_
#define VORNKAPE_REPORT_WRITERS_HTML_HTML_WRITER_H_

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "report/analysis/summary.h"
#include "report/analysis/table_names.h"
#include "report/analysis/wait_graph.h"
#include "report/deadlock.h"
#include "report/writers/deadlock_writer.h"
#include "report/writers/html/html_text.h"

// Few enough that a block's sections wait whole in little memory before
// they are deflated (about 135 KB on a trace with a deadlock every 50 KiB
// and 30 locks a transaction), enough that the page stays small.
constexpr int kSectionsPerBlock = 16;

// Writes the page to out (not owned: the caller opens and closes it).
// title names the trace the page shows (8-bit, escaped here); filters
// names the filters the run was given ("--from=... --app=7"), empty for
// none. names (may be nullptr, stays the caller's) name the tables of the
// deadlocks' shapes as the summary names them.
class HtmlWriter : public DeadlockWriter {
 public:
  HtmlWriter(FILE* out, std::string title, std::string filters = "",
             const TableNames* names = nullptr);
  ~HtmlWriter() override;

  bool write(const Deadlock& deadlock, const WaitAnalysis& analysis) override;
  bool writeFormatted(const std::string& text) override;
  bool finish(const Summary& summary) override;

 private:
  struct Packer;  // deflates the blocks
  class Backlog;  // the thread that deflates and writes (several cores)

  bool start();
  std::string* entries();  // where the next entry goes, its comma put
  void addSection(std::string_view text);  // a section's bytes, or a piece
  bool sectionDone();  // the block out when full, else the entries when due
  bool endBlock();
  bool spill(bool always);  // pending_ to the file when full (or always)
  FILE* out_;
  std::string title_;
  std::string filters_;
  const TableNames* names_;
  bool started_ = false;  // the head and the data block's start are out
  bool ok_ = true;        // every write so far succeeded
  int64_t written_ = 0;   // deadlocks in the data block
  std::unique_ptr<Packer> packer_;
  int inBlock_ = 0;       // sections in the block being filled
  std::string section_;   // the section being made
  size_t inSection_ = 0;  // its bytes so far
  std::string pending_;   // the page's bytes not yet written
  PageTimes times_;
  std::string block_;  // the block's sections, while it is held whole
  bool open_ = false;  // the block's string is being written as it grows
  std::string after_;  // meanwhile, the entries that follow it
  std::unique_ptr<Backlog> backlog_;  // after packer_: ends before it
};

#endif  // VORNKAPE_REPORT_WRITERS_HTML_HTML_WRITER_H_
