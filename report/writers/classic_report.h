// The classic report: each deadlock's section of the report file, written
// from the deadlock value (report/deadlock.h).
//
// A section shows the time and the victim, then every transaction with its
// lock lines, then the replay of the involved applications' SQL requests.
// A lock line reads, from column 1: an 18-character wait marker, the file
// id, page and row, the lock type and the mode text; a table lock line ends
// with the table's name, a row lock line with the row's key data
// (report/row_key_text.h). A replayed request shows a thread line with its
// own thread id and time, for the kinds the replay lists a request line
// with plan, section and (as the catalog answered) the isolation level and
// statement text, and the record's text lines.
//
// Choices for data the engine is not expected to trace:
//  - no transaction has the victim's thread id: the victim line shows
//    PID 0, as no transaction's process can be named;
//  - a held or converting mode without a name (above 8): the mode number,
//    right-aligned in the three characters of a name;
//  - a lock count larger than the locks the trace gave the transaction:
//    only its own locks are shown, "Number of Locks" still shows the count
//    the trace gave, and the line "   Locks in the trace = M" below it the
//    number of locks read;
//  - a lock type other than 'R' and 'T': the type byte as a character, a
//    byte that is not printable (outside 0x20 to 0x7E) as '.';
//  - a request record without a time: the unknown time text (time_text.h).
// A deadlock the trace ends inside (cutShort) shows what was read and the
// line "------- The trace ends inside this deadlock -----" after its last
// transaction.
// A deadlock refused for its size leaves its mark where its section would
// have been: a line feed, "======= Deadlock not reported =================",
// and the console's warning line (refusalText). A hidden transaction
// (--victims-only) shows neither its locks nor its replay. A deadlock that
// names where it was read (Deadlock::source: one read back from a history
// store) has the line "Trace:            PATH on host HOST" under its
// victim line, or under the refused one's warning.
#ifndef VORNKAPE_REPORT_WRITERS_CLASSIC_REPORT_H_
#define VORNKAPE_REPORT_WRITERS_CLASSIC_REPORT_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "report/analysis/wait_graph.h"
#include "report/deadlock.h"
#include "report/writers/deadlock_writer.h"

// How much of a section is made before a long replay spills it.
constexpr size_t kSpilledReplayBytes = 64 * 1024;

// The width of a lock line's left column.
constexpr int kWaitMarkerLength = 18;

class ClassicReport : public DeadlockWriter {
 public:
  // Writes to out, which stays the caller's, each section with one write
  // (a long replay's in pieces of kSpilledReplayBytes or so).
  // With explain, each section holds the explanation block after its locks
  // (report/writers/explanation.h).
  explicit ClassicReport(FILE* out, bool explain = false);

  // Writes deadlock's section. Returns false when the stream has failed.
  bool write(const Deadlock& deadlock, const WaitAnalysis& analysis) override;
  // Writes a section the formatter made (appendDeadlockSection).
  bool writeFormatted(const std::string& section) override;
  bool finish(const Summary& summary) override;

 private:
  FILE* out_;
  bool explain_;
  std::string section_;  // the section write() makes, kept for the next
};

// Appends to *out the section of deadlock ("======= Start of Deadlock" to
// "End of Deadlock"); the mark of a refused one. With explained
// (deadlock's analysis), the explanation block follows the locks. With
// spill, a long replay goes on to spill as it is made: whenever *out
// holds kSpilledReplayBytes, it is written there and emptied.
void appendDeadlockSection(std::string* out, const Deadlock& deadlock,
                           const WaitAnalysis* explained = nullptr,
                           FILE* spill = nullptr);

// Appends to *out one lock line of transaction index transaction (in
// deadlock.transactions): a separator line first when the file id differs
// from *lastFileId, which is then set to it.
void appendLockLine(std::string* out, const Deadlock& deadlock, int transaction,
                    const DeadlockLock& lock, int16_t* lastFileId);

// Appends to *out the replay part of the section (nothing when no
// application was replayed), spilling as appendDeadlockSection does.
void appendStatementReplay(std::string* out, const Deadlock& deadlock,
                           FILE* spill = nullptr);

#endif  // VORNKAPE_REPORT_WRITERS_CLASSIC_REPORT_H_
