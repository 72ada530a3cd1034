#include "report/writers/classic_report.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "base/number_text.h"
#include "base/text.h"
#include "report/row_key_text.h"
#include "report/statement_text.h"
#include "report/time_text.h"
#include "report/vocabulary.h"
#include "report/writers/explanation.h"

namespace {

// 7 characters and a NUL for every named mode; a mode shown by its number
// may take one more.
constexpr int kModeTextSize = 9;
constexpr int kModeNameSize = 4;  // 3 characters and a NUL
// The section buffer a writer keeps between deadlocks; a larger one, left
// by a huge deadlock, is given back.
constexpr size_t kKeptSectionBytes = 1 << 20;

constexpr std::string_view kSeparatorLine =
    "                   ---- -------- --- ----- -------\n";

// A line of the section made in place and appended to it at once: the
// section's lines are short, and an append a line costs far less than one
// a field. What does not fit goes out as it comes, in order. The line
// reaches the section at flush, which may throw (the section grows), so
// every maker of a line flushes it; nothing is flushed on the way out of
// a scope left by an exception.
class LineText {
 public:
  explicit LineText(std::string* out) : out_(out) {}
  LineText(const LineText&) = delete;
  LineText& operator=(const LineText&) = delete;

  void add(std::string_view text) {
    if (text.size() > room()) {
      flush();
      if (text.size() > kRoom) {
        out_->append(text);
        return;
      }
    }
    std::memcpy(at_, text.data(), text.size());
    at_ += text.size();
  }
  void add(char c) {
    if (room() == 0) flush();
    *at_++ = c;
  }
  void blanks(size_t count) {
    if (count > room()) {
      flush();
      if (count > kRoom) {
        out_->append(count, ' ');
        return;
      }
    }
    std::memset(at_, ' ', count);
    at_ += count;
  }
  // As appendDecimal and appendUnsigned append them (width at most
  // kPutWidthLimit).
  void decimal(int64_t value, int width = 0) {
    if (room() < static_cast<size_t>(kPutWidthLimit)) flush();
    at_ = putDecimal(at_, value, width);
  }
  void number(uint64_t value, int width = 0) {
    if (room() < static_cast<size_t>(kPutWidthLimit)) flush();
    at_ = putUnsigned(at_, value, width);
  }
  // Hands the line so far to the section, before the section is appended
  // to directly.
  void flush() {
    out_->append(buffer_, static_cast<size_t>(at_ - buffer_));
    at_ = buffer_;
  }

 private:
  static constexpr size_t kRoom = 160;
  size_t room() const { return static_cast<size_t>(buffer_ + kRoom - at_); }

  std::string* out_;
  char buffer_[kRoom];
  char* at_ = buffer_;
};

// The three-character name of mode, or the mode's number, right-aligned in
// three characters, when it has none.
void modeName(uint8_t mode, char* name) {
  if (const char* named = lockModeName(mode)) {
    std::memcpy(name, named, kModeNameSize);
    return;
  }
  std::string number;
  appendUnsigned(&number, mode, kModeNameSize - 1);
  std::memcpy(name, number.c_str(), kModeNameSize);
}

// "  X    " for a lock held in X, " IS->IX" for IS converting to IX: the
// held mode (without its first character before a mode beginning with
// 'S'), "->" and the letters of the mode converted to.
void addModeText(LineText* line, const DeadlockLock& lock) {
  char held[kModeNameSize];
  modeName(lock.heldMode, held);
  if (lock.convertMode == 0) {
    line->add(std::string_view(held, kModeNameSize - 1));
    line->add("    ");
    return;
  }
  char target[kModeNameSize];
  modeName(lock.convertMode, target);
  const char* from = target[0] == 'S' ? held + 1 : held;
  char text[2 * kModeTextSize];
  size_t length = strnlen(from, kModeNameSize);
  std::memcpy(text, from, length);
  text[length++] = '-';
  text[length++] = '>';
  for (const char* c = target; *c != '\0'; ++c) {
    if (length >= kModeTextSize - 1) break;
    if (*c != ' ') text[length++] = *c;
  }
  line->add(std::string_view(text, length));
}

bool waitsFor(const DeadlockTransaction& t, const DeadlockLock& lock) {
  return t.waitFileId == lock.fileId && t.waitPage == lock.page &&
         t.waitRow == lock.row && t.waitLockType == lock.lockType;
}

// The 18-character left column: whether the transaction waits for or
// converts lock, or which other transaction (the first in the trace)
// waits for it.
void addWaitMarker(LineText* line, const Deadlock& deadlock, int transaction,
                   const DeadlockLock& lock) {
  if (lock.waiters.empty()) {
    line->blanks(kWaitMarkerLength);
  } else if (waitsFor(deadlock.transactions[transaction], lock)) {
    line->add(lock.convertMode != 0 ? "     Converting ->"
                                    : "     Waiting on ->");
  } else {
    int16_t pid = deadlock.transactions[lock.waiters.front()].pid;
    line->add("     ");
    line->number(static_cast<uint16_t>(pid), 10);
    line->add(" ->");
  }
}

void appendRowKeyData(std::string* out, const RowKeyData& data) {
  if (!data.present) {
    out->push_back('\n');
    return;
  }
  RowKeyBytes bytes;
  bytes.fixed = data.fixed.data();
  bytes.fixedLength = static_cast<int>(data.fixed.size());
  bytes.variable = data.variable.data();
  bytes.variableLength = static_cast<int>(data.variable.size());
  bytes.fixedCut = data.fixedCut;
  appendRowKeyText(out, bytes, data.catalogIndex);
}

// text as shownText shows it, without the copy.
void appendShown(std::string* out, const std::string& text) {
  for (char c : text) out->push_back(shownByte(static_cast<unsigned char>(c)));
}

void appendTableName(std::string* out, const TableName& table) {
  if (table.known) {
    // The catalog's bytes as answered, but never a control byte.
    appendShown(out, table.creator);
    out->push_back('.');
    appendShown(out, table.name);
  }
  out->push_back('\n');
}

void appendTransaction(std::string* out, const Deadlock& deadlock, int index) {
  const DeadlockTransaction& t = deadlock.transactions[index];
  out->append(" PID = ");
  appendDecimal(out, t.pid);
  out->append("   TID = ");
  appendDecimal(out, t.tid);
  out->append("   ");
  if (t.victim) out->append("-- Deadlock Victim --");
  out->append("\n   Number of Locks = ");
  appendDecimal(out, static_cast<int16_t>(t.lockCount & kLockCountMask));
  out->push_back('\n');
  if ((t.lockCount & kLockCountMask) > t.locksRead) {
    out->append("   Locks in the trace = ");
    appendUnsigned(out, t.locksRead);
    out->push_back('\n');
  }
  out->append("   Locks:           FID     Page Row Type  Mode\n");
  int16_t lastFileId = 0;
  for (const DeadlockLock& lock : t.locks) {
    appendLockLine(out, deadlock, index, lock, &lastFileId);
  }
  out->push_back('\n');
}

void appendThreadLine(std::string* out, const Deadlock& deadlock,
                      const TimeZone& zone, const ReplayedRequest& request) {
  char timeText[kTimeTextSize];
  // A request's time is reckoned from the deadlock's: without either there
  // is none.
  if (!request.hasTime || !deadlock.hasTime) {
    std::memcpy(timeText, kUnknownTimeText, kTimeTextSize);
  } else {
    formatEventTime(
        timeText, zone,
        eventSecondsOf(deadlock.seconds, deadlock.tick, request.tick),
        deadlock.tick, request.tick);
  }
  LineText line(out);
  line.add("   ThreadID=");
  line.decimal(request.tid);
  line.add("   ");
  line.add(std::string_view(timeText));
  line.add('\n');
  line.flush();
}

// The request line of a listed kind, the catalog's statement text and the
// record's text lines after it.
void appendRequest(std::string* out, const ReplayedRequest& request) {
  LineText line(out);
  line.add("     Request=");
  line.add(std::string_view(requestKindName(request.kind)));
  // Plan names as printf's "%s" showed them: as far as a NUL.
  line.add("   Plan=");
  line.add(std::string_view(request.planCreator.c_str()));
  line.add('.');
  line.add(std::string_view(request.planName.c_str()));
  line.add("   Section=");
  line.decimal(request.section);
  line.add("   ");
  if (request.isolationAnswer.outcome == LookupOutcome::kAnswered) {
    line.add("Isolation=");
    line.add(shownByte(static_cast<unsigned char>(request.isolation)));
  }
  line.add('\n');
  line.flush();
  if (request.textAnswer.outcome == LookupOutcome::kAnswered) {
    appendStatementText(out, shownText(request.statementText));
  }
  out->append(request.textLines.bytes());
}

// "Trace:            PATH on host HOST": where a deadlock of more than the
// run's own trace (read back from a history store) was read.
void appendSource(std::string* out, const DeadlockSource& source) {
  if (source.empty()) return;
  out->append("Trace:            ");
  appendShown(out, source.trace);
  out->append(" on host ");
  appendShown(out, source.host);
  out->push_back('\n');
}

void appendRefusal(std::string* out, const Deadlock& deadlock) {
  // The report stays complete about what the trace held.
  out->append("\n======= Deadlock not reported =================\n");
  out->append(refusalText(deadlock).c_str());
  out->push_back('\n');
  appendSource(out, deadlock.source);
}

void appendLocks(std::string* out, const Deadlock& deadlock) {
  out->append("------- Start of Locks --------------------------\n");
  out->append("------- for Transactions Involved in the deadlock\n\n");
  for (size_t i = 0; i < deadlock.transactions.size(); ++i) {
    if (deadlock.transactions[i].hidden) continue;
    appendTransaction(out, deadlock, static_cast<int>(i));
  }
  if (deadlock.cutShort) {
    // Where the reading stopped: what follows it was never traced.
    out->append("------- The trace ends inside this deadlock -----\n\n");
  }
  out->append("------- End of Locks ----------------------------\n\n");
}

}  // namespace

ClassicReport::ClassicReport(FILE* out, bool explain)
    : out_(out), explain_(explain) {
  setFormatter([explain](const Deadlock& deadlock,
                         const WaitAnalysis& analysis) {
    std::string section;
    appendDeadlockSection(&section, deadlock, explain ? &analysis : nullptr);
    // The section waits for its turn to be written, with many others: it
    // keeps no room it will not use.
    section.shrink_to_fit();
    return section;
  });
}

bool ClassicReport::writeFormatted(const std::string& section) {
  std::fwrite(section.data(), 1, section.size(), out_);
  return std::ferror(out_) == 0;
}

bool ClassicReport::write(const Deadlock& deadlock,
                          const WaitAnalysis& analysis) {
  section_.clear();
  appendDeadlockSection(&section_, deadlock, explain_ ? &analysis : nullptr,
                        out_);
  std::fwrite(section_.data(), 1, section_.size(), out_);
  if (section_.capacity() > kKeptSectionBytes) std::string().swap(section_);
  return std::ferror(out_) == 0;
}

bool ClassicReport::finish(const Summary& /*summary*/) {
  return std::ferror(out_) == 0;
}

void appendLockLine(std::string* out, const Deadlock& deadlock, int transaction,
                    const DeadlockLock& lock, int16_t* lastFileId) {
  LineText line(out);
  if (static_cast<int16_t>(lock.fileId) != *lastFileId) {
    line.add(kSeparatorLine);
  }
  addWaitMarker(&line, deadlock, transaction, lock);
  line.decimal(static_cast<int16_t>(lock.fileId), 5);
  line.decimal(static_cast<int32_t>(lock.page), 9);
  line.decimal(static_cast<int16_t>(lock.row), 4);
  line.add(' ');
  if (lock.lockType == kRowLock) {
    line.add("Row   ");
    addModeText(&line, lock);
    line.add("  ");
    line.flush();
    appendRowKeyData(out, lock.rowData);
  } else if (lock.lockType == kTableLock) {
    line.add("Table ");
    addModeText(&line, lock);
    line.add("  ");
    line.flush();
    appendTableName(out, lock.table);
  } else {
    // The type byte as the trace gave it, but never a control byte.
    line.add(shownByte(lock.lockType));
    line.add("     ");
    addModeText(&line, lock);
    line.add('\n');
    line.flush();
  }
  *lastFileId = static_cast<int16_t>(lock.fileId);
}

void appendStatementReplay(std::string* out, const Deadlock& deadlock,
                           FILE* spill) {
  // Only the replays of the transactions shown (--victims-only hides some).
  auto shown = [&deadlock](const ReplayedApplication& application) {
    return !deadlock.transactions[application.transaction].hidden;
  };
  if (std::none_of(deadlock.applications.begin(), deadlock.applications.end(),
                   shown)) {
    return;
  }
  out->append("------- Start of SQL Statements -----------------\n");
  out->append("------- for Transactions Involved in the Deadlock\n\n");
  TimeZone zone = TimeZone::current();
  for (const ReplayedApplication& application : deadlock.applications) {
    if (!shown(application)) continue;
    const DeadlockTransaction& t =
        deadlock.transactions[application.transaction];
    out->append(" PID = ");
    appendDecimal(out, t.pid);
    out->append("   TID = ");
    appendDecimal(out, t.tid);
    out->push_back('\n');
    for (const ReplayedRequest& request : application.requests) {
      appendThreadLine(out, deadlock, zone, request);
      if (request.listed) appendRequest(out, request);
      if (spill != nullptr && out->size() >= kSpilledReplayBytes) {
        std::fwrite(out->data(), 1, out->size(), spill);
        out->clear();
      }
    }
    out->push_back('\n');
  }
  out->append("------- End of SQL Statements -------------------\n\n");
}

void appendDeadlockSection(std::string* out, const Deadlock& deadlock,
                           const WaitAnalysis* explained, FILE* spill) {
  if (deadlock.refused) {
    appendRefusal(out, deadlock);
    return;
  }
  out->append("======= Start of Deadlock =======================\n\n");
  char timeText[kTimeTextSize];
  if (deadlock.hasTime) {
    formatEventTime(timeText, TimeZone::current(), deadlock.seconds,
                    deadlock.tick, deadlock.tick);
  } else {
    std::memcpy(timeText, kUnknownTimeText, kTimeTextSize);
  }
  out->append("Time of Deadlock: ");
  out->append(timeText);
  out->append("\nDeadlock Victim:  PID ");
  appendDecimal(out, victimPid(deadlock));
  out->append("   TID ");
  appendDecimal(out, deadlock.victimTid);
  out->push_back('\n');
  appendSource(out, deadlock.source);
  out->push_back('\n');
  appendLocks(out, deadlock);
  if (explained != nullptr) out->append(explanationText(deadlock, *explained));
  appendStatementReplay(out, deadlock, spill);
  out->append("======= End of Deadlock =========================\n\n");
}
