// JSON Lines: one JSON object per deadlock, one line each, in trace order,
// for monitoring, spreadsheets and scripts (docs/JSON.md, and the JSON
// Schema docs/deadlock.schema.json).
//
// Every object carries "schema" (kJsonSchemaVersion) and "kind"
// ("deadlock", or "summary" for the last line, which finish writes). Field
// names stay stable: a later version adds fields and never renames or drops
// one. The summary of a trace that could not be read to its end has
// "complete": false and "incomplete_reason" (Summary::readError) after
// "kind"; a summary of a whole trace has neither. Texts from the trace and
// the database are 8-bit; each byte is written as the Latin-1 character of
// the same number (latin1.h), so every input gives valid UTF-8, and control
// bytes and NULs are JSON escapes.
#ifndef VORNKAPE_REPORT_WRITERS_JSON_WRITER_H_
#define VORNKAPE_REPORT_WRITERS_JSON_WRITER_H_

#include <cstdio>
#include <string>

#include "report/deadlock.h"
#include "report/writers/deadlock_writer.h"
#include "report/analysis/summary.h"
#include "report/analysis/wait_graph.h"

constexpr int kJsonSchemaVersion = 1;

// The object of one deadlock, without line feed. number is the deadlock's
// place among those written (from 1).
std::string deadlockJson(const Deadlock& deadlock, const WaitAnalysis& analysis,
                         int number);

// The summary object of the run: the last line of the output.
std::string summaryJson(const Summary& summary);

// Writes each deadlock's object as a line to out (not owned: the caller
// opens, flushes and closes it).
class JsonWriter : public DeadlockWriter {
 public:
  explicit JsonWriter(FILE* out) : out_(out) {}

  bool write(const Deadlock& deadlock, const WaitAnalysis& analysis) override;
  bool finish(const Summary& summary) override;

  // The line, made apart from the stream with number 0; writePrepared puts
  // in the writer's next number (DeadlockWriter).
  bool preparesApart() const override { return true; }
  std::string prepare(const Deadlock& deadlock,
                      const WaitAnalysis& analysis) const override;
  bool writePrepared(const std::string& bytes) override;

 private:
  bool writeLine(const std::string& line);

  FILE* out_;
  int written_ = 0;
};

#endif  // VORNKAPE_REPORT_WRITERS_JSON_WRITER_H_
