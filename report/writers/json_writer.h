// JSON Lines: one JSON object per deadlock, one line each, in trace order,
// for monitoring, spreadsheets and scripts (docs/JSON.md, and the JSON
// Schema docs/deadlock.schema.json).
//
// Every object carries "schema" (kJsonSchemaVersion) and "kind"
// ("deadlock", or "summary" for the last line, which finish writes). Field
// names stay stable: a later version adds fields and never renames or drops
// one. The summary of a trace that could not be read to its end has
// "complete": false and "incomplete_reason" (Summary::readError) after
// "kind"; a summary of a whole trace has neither. A run of several traces
// names each deadlock's trace ("trace", after "offset") and lists the
// traces in the summary ("traces", after those); a run of one has neither.
// Texts from the trace and
// the database are 8-bit; each byte is written as the Latin-1 character of
// the same number (latin1.h), so every input gives valid UTF-8, and control
// bytes (DEL and 0x80 to 0x9F among them) and NULs are JSON escapes.
#ifndef VORNKAPE_REPORT_WRITERS_JSON_WRITER_H_
#define VORNKAPE_REPORT_WRITERS_JSON_WRITER_H_

#include <cstdio>
#include <string>

#include "report/analysis/summary.h"
#include "report/analysis/table_names.h"
#include "report/analysis/wait_graph.h"
#include "report/deadlock.h"
#include "report/writers/deadlock_writer.h"

constexpr int kJsonSchemaVersion = 2;

// The object of one deadlock, without line feed. number is the deadlock's
// place among those written (from 1). names are the names the summary
// reckons shapes with (SummaryBuilder::useNames), so that the deadlock's
// "shape_key" is the one of its shape in the summary's "shapes".
std::string deadlockJson(const Deadlock& deadlock, const WaitAnalysis& analysis,
                         int number, const TableNames* names = nullptr);

// deadlockJson in two parts: the fields of the object after "number",
// which depend on the deadlock alone (from the first field's quote to the
// closing brace), and the line of a number and those fields.
std::string deadlockJsonFields(const Deadlock& deadlock,
                               const WaitAnalysis& analysis,
                               const TableNames* names = nullptr);
std::string numberedDeadlockJson(int number, const std::string& fields);

// The summary object of the run: the last line of the output.
std::string summaryJson(const Summary& summary);

// Writes each deadlock's object as a line to out (not owned: the caller
// opens, flushes and closes it).
class JsonWriter : public DeadlockWriter {
 public:
  // names (may be nullptr) stay the caller's: see deadlockJson.
  explicit JsonWriter(FILE* out, const TableNames* names = nullptr);

  bool write(const Deadlock& deadlock, const WaitAnalysis& analysis) override;
  // Writes the line of the fields the formatter made (deadlockJsonFields),
  // under the writer's next number.
  bool writeFormatted(const std::string& fields) override;
  bool finish(const Summary& summary) override;

  // How many deadlocks the writer has numbered; a follower started again
  // goes on numbering after those its earlier runs wrote.
  int written() const { return written_; }
  void setWritten(int written) { written_ = written; }

 private:
  bool writeLine(const std::string& line);

  FILE* out_;
  const TableNames* names_;
  int written_ = 0;
};

#endif  // VORNKAPE_REPORT_WRITERS_JSON_WRITER_H_
