/*
 * Writes a deadlock as fixed-column text: its time and victim, the locks of each transaction
 * shown, the explanation if asked for, and the replayed SQL. Control runs from
 * writeDeadlockSection down through one writer per transaction, lock line and request, all
 * printing to the stdio stream they are given. ClassicReport offers two ways in: write prints
 * straight to its own stream, while prepare builds the same text in memory for writePrepared to
 * send later. Hidden transactions are skipped when printing but keep their positions, because
 * locks and replays refer to transactions by index.
 */
#include "report/classic_report.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <cstring>
#include <string>

#include "base/text.h"
#include "report/explanation.h"
#include "report/row_key_text.h"
#include "report/statement_text.h"
#include "report/time_text.h"
#include "trace/deadlock_model.h"

namespace {

// 7 characters and a NUL for every named mode; a mode shown by its number
// may take one more.
constexpr int kModeTextSize = 9;
constexpr int kModeNameSize = 4;  // 3 characters and a NUL
constexpr uint32_t kLockCountMask = 0xFFFF;
constexpr uint8_t kRowLock = 'R';
constexpr uint8_t kTableLock = 'T';

constexpr const char* kSeparatorLine =
    "                   ---- -------- --- ----- -------\n";

// The three-character name of mode, or the mode's number when it has none.
void modeName(uint8_t mode, char* name) {
  // The copy takes four bytes whatever the name, so each entry of lockModeNames must be three
  // characters and a NUL.
  if (mode < kLockModeNames) {
    std::memcpy(name, lockModeNames[mode], kModeNameSize);
  } else {
    // A uint8_t has at most three digits, so even 255 fits with its NUL, and smaller numbers are
    // padded to the same width.
    std::snprintf(name, kModeNameSize, "%3u", static_cast<unsigned>(mode));
  }
}

// "  X    " for a lock held in X, " IS->IX" for IS converting to IX: the
// held mode (without its first character before a mode beginning with
// 'S'), "->" and the letters of the mode converted to.
void buildModeText(const DeadlockLock& lock, char* text) {
  char held[kModeNameSize];
  modeName(lock.heldMode, held);
  if (lock.convertMode == 0) {
    std::snprintf(text, kModeTextSize, "%s    ", held);
    return;
  }
  char target[kModeNameSize];
  modeName(lock.convertMode, target);
  // Dropping the first character makes room for a three-letter target: IX to SIX gives "IX->SIX",
  // seven characters like " IS->IX".
  const char* from = target[0] == 'S' ? held + 1 : held;
  int length = std::snprintf(text, kModeTextSize, "%s->", from);
  // Padding blanks in the target are skipped. The longest text is three characters held, the arrow
  // and a three-digit mode, 8 in all, which leaves the ninth byte for the NUL.
  for (const char* c = target; *c != '\0' && length < kModeTextSize - 1; ++c) {
    if (*c != ' ') text[length++] = *c;
  }
  text[length] = '\0';
}

// All four parts must agree, as the same row number on another page or in another file is another
// lock.
bool waitsFor(const DeadlockTransaction& t, const DeadlockLock& lock) {
  return t.waitFileId == lock.fileId && t.waitPage == lock.page &&
         t.waitRow == lock.row && t.waitLockType == lock.lockType;
}

// The 18-character left column: whether the transaction waits for or
// converts lock, or which other transaction (the first in the trace)
// waits for it.
void buildWaitMarker(const Deadlock& deadlock, int transaction,
                     const DeadlockLock& lock, char* marker) {
  // The empty list is tested first because the last branch reads waiters.front(). Each branch
  // yields exactly 18 characters, which keeps the columns after it in line.
  if (lock.waiters.empty()) {
    std::snprintf(marker, kWaitMarkerLength + 1, "%*s", kWaitMarkerLength, "");
  } else if (waitsFor(deadlock.transactions[transaction], lock)) {
    std::snprintf(
        marker, kWaitMarkerLength + 1, "%s",
        lock.convertMode != 0 ? "     Converting ->" : "     Waiting on ->");
  } else {
    // waiters holds positions in the transactions, not pids. The pid is widened without its sign,
    // so -2 prints as 65534, and it appears even when that transaction is itself hidden.
    int16_t pid = deadlock.transactions[lock.waiters.front()].pid;
    std::snprintf(marker, kWaitMarkerLength + 1, "     %10u ->",
                  static_cast<unsigned>(static_cast<uint16_t>(pid)));
  }
}

void writeRowKeyData(FILE* out, const RowKeyData& data) {
  if (!data.present) {
    std::fprintf(out, "\n");
    return;
  }
  // bytes only points into data, so data must outlive the call below.
  RowKeyBytes bytes;
  bytes.fixed = data.fixed.data();
  bytes.fixedLength = static_cast<int>(data.fixed.size());
  bytes.variable = data.variable.data();
  bytes.variableLength = static_cast<int>(data.variable.size());
  bytes.fixedCut = data.fixedCut;
  writeRowKeyText(out, bytes, data.catalogIndex);
}

void writeTableName(FILE* out, const TableName& table) {
  if (table.known) {
    // The catalog's bytes as answered, but never a control byte.
    std::fprintf(out, "%s.%s", shownText(table.creator).c_str(),
                 shownText(table.name).c_str());
  }
  // Ends the lock line whether or not the name is known.
  std::fprintf(out, "\n");
}

void writeTransaction(FILE* out, const Deadlock& deadlock, int index) {
  const DeadlockTransaction& t = deadlock.transactions[index];
  std::fprintf(out, " PID = %d   TID = %d   ", t.pid, t.tid);
  if (t.victim) std::fprintf(out, "-- Deadlock Victim --");
  std::fprintf(out, "\n");
  // Only the low 16 bits count, and they print as a signed number: 40000 shows as -25536.
  std::fprintf(out, "   Number of Locks = %d\n",
               static_cast<int16_t>(t.lockCount & kLockCountMask));
  // Compares the unsigned count, so a count that printed as negative above still compares as
  // 40000. The extra line appears only when fewer locks were read than counted.
  if ((t.lockCount & kLockCountMask) > t.locksRead) {
    std::fprintf(out, "   Locks in the trace = %u\n",
                 static_cast<unsigned>(t.locksRead));
  }
  std::fprintf(out, "   Locks:           FID     Page Row Type  Mode\n");
  // Carried from line to line by writeLockLine. Starting at 0 puts a separator above the first
  // lock unless its file id is 0.
  int16_t lastFileId = 0;
  for (const DeadlockLock& lock : t.locks) {
    writeLockLine(out, deadlock, index, lock, &lastFileId);
  }
  std::fprintf(out, "\n");
}

void writeThreadLine(FILE* out, const Deadlock& deadlock,
                     const ReplayedRequest& request) {
  char timeText[kTimeTextSize];
  if (!request.hasTime) {
    // Copies the full buffer size, so kUnknownTimeText must be that long, its NUL included.
    std::memcpy(timeText, kUnknownTimeText, kTimeTextSize);
  } else {
    formatEventTime(
        timeText, eventSecondsOf(deadlock.seconds, deadlock.tick, request.tick),
        deadlock.tick, request.tick);
  }
  std::fprintf(out, "   ThreadID=%d   %s\n", request.tid, timeText);
}

// The request line of a listed kind, the catalog's statement text and the
// record's text lines after it.
void writeRequest(FILE* out, const ReplayedRequest& request) {
  std::fprintf(out, "     Request=%s   ", requestTable[request.kind].name);
  std::fprintf(out, "Plan=%s.%s   Section=%d   ", request.planCreator.c_str(),
               request.planName.c_str(), request.section);
  // The isolation is printed only if the lookup was answered; otherwise the field is left out and
  // the line simply ends.
  if (request.isolationAnswer.outcome == LookupOutcome::kAnswered) {
    std::fprintf(out, "Isolation=%c",
                 shownByte(static_cast<unsigned char>(request.isolation)));
  }
  std::fprintf(out, "\n");
  if (request.textAnswer.outcome == LookupOutcome::kAnswered) {
    writeStatementText(out, shownText(request.statementText));
  }
  // The record's text block goes out in one write.
  const std::string& block = request.textLines.bytes();
  // The length is passed explicitly, so a NUL inside the block would not end the output early.
  std::fwrite(block.data(), 1, block.size(), out);
}

}  // namespace

bool ClassicReport::write(const Deadlock& deadlock,
                          const WaitAnalysis& analysis) {
  writeDeadlockSection(out_, deadlock, explain_ ? &analysis : nullptr);
  // The error flag of a stdio stream stays set until cleared, so one failed write makes later
  // calls return false as well.
  return std::ferror(out_) == 0;
}

// Leaves out_ untouched; the text reaches the report only through writePrepared.
std::string ClassicReport::prepare(const Deadlock& deadlock,
                                   const WaitAnalysis& analysis) const {
  char* bytes = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&bytes, &size);
  if (out == nullptr) throw std::bad_alloc();
  writeDeadlockSection(out, deadlock, explain_ ? &analysis : nullptr);
  // The pointer and size of a memory stream are settled only by a flush or close, so the close
  // must come before the string is built. Its result is kept and thrown on later, after the buffer
  // has been freed.
  bool sound = std::fclose(out) == 0;
  std::string text(bytes, size);
  std::free(bytes);
  if (!sound) throw std::bad_alloc();
  return text;
}

bool ClassicReport::writePrepared(const std::string& bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), out_);
  return std::ferror(out_) == 0;
}

// Prints nothing, as this report has no closing part; it only passes on whether the stream has
// failed so far.
bool ClassicReport::finish(const Summary& /*summary*/) {
  return std::ferror(out_) == 0;
}

// lastFileId is read and then updated, so one variable must serve all lines of a transaction, in
// order. With file ids 14, 14, 12 and a start of 0, separators go above the first and third lines.
void writeLockLine(FILE* out, const Deadlock& deadlock, int transaction,
                   const DeadlockLock& lock, int16_t* lastFileId) {
  if (static_cast<int16_t>(lock.fileId) != *lastFileId) {
    std::fputs(kSeparatorLine, out);
  }
  char marker[kWaitMarkerLength + 1];
  buildWaitMarker(deadlock, transaction, lock, marker);
  // The casts print the ids as signed numbers, so page 0xFFFFFFFF shows as -1. The separator test
  // above uses the same 16-bit form of the file id.
  std::fprintf(out, "%s%5d%9ld%4d ", marker, static_cast<int16_t>(lock.fileId),
               static_cast<long>(static_cast<int32_t>(lock.page)),
               static_cast<int16_t>(lock.row));
  char mode[kModeTextSize];
  buildModeText(lock, mode);
  if (lock.lockType == kRowLock) {
    std::fprintf(out, "Row   %s  ", mode);
    writeRowKeyData(out, lock.rowData);
  } else if (lock.lockType == kTableLock) {
    std::fprintf(out, "Table %s  ", mode);
    writeTableName(out, lock.table);
  } else {
    // The type byte as the trace gave it, but never a control byte.
    std::fprintf(out, "%c     %s\n", shownByte(lock.lockType), mode);
  }
  *lastFileId = static_cast<int16_t>(lock.fileId);
}

void writeStatementReplay(FILE* out, const Deadlock& deadlock) {
  // Only the replays of the transactions shown (--victims-only hides some).
  auto shown = [&deadlock](const ReplayedApplication& application) {
    return !deadlock.transactions[application.transaction].hidden;
  };
  // Also true for an empty list, so without a replay to show not even the headings are printed.
  if (std::none_of(deadlock.applications.begin(), deadlock.applications.end(),
                   shown)) {
    return;
  }
  std::fprintf(out, "------- Start of SQL Statements -----------------\n");
  std::fprintf(out, "------- for Transactions Involved in the Deadlock\n\n");
  for (const ReplayedApplication& application : deadlock.applications) {
    if (!shown(application)) continue;
    const DeadlockTransaction& t =
        deadlock.transactions[application.transaction];
    std::fprintf(out, " PID = %d   TID = %d\n", t.pid, t.tid);
    for (const ReplayedRequest& request : application.requests) {
      writeThreadLine(out, deadlock, request);
      // An unlisted request still gets its thread line above. For a listed one, kind must be a
      // valid index into requestTable.
      if (request.listed) writeRequest(out, request);
    }
    std::fprintf(out, "\n");
  }
  std::fprintf(out, "------- End of SQL Statements -------------------\n\n");
}

void writeDeadlockSection(FILE* out, const Deadlock& deadlock,
                          const WaitAnalysis* explained) {
  // A refused deadlock gets only this notice, with no locks, explanation or replay after it.
  if (deadlock.refused) {
    // The report stays complete about what the trace held.
    std::fprintf(out, "\n======= Deadlock not reported =================\n");
    std::fprintf(out, "%s\n", refusalText(deadlock).c_str());
    return;
  }
  std::fprintf(out, "======= Start of Deadlock =======================\n\n");
  char timeText[kTimeTextSize];
  // The deadlock is itself the event here, so its own tick is passed in both places.
  formatEventTime(timeText, deadlock.seconds, deadlock.tick, deadlock.tick);
  std::fprintf(out, "Time of Deadlock: %s\n", timeText);
  std::fprintf(out, "Deadlock Victim:  PID %d   TID %d\n\n",
               victimPid(deadlock), deadlock.victimTid);
  std::fprintf(out, "------- Start of Locks --------------------------\n");
  std::fprintf(out, "------- for Transactions Involved in the deadlock\n\n");
  // Loops by position because writeTransaction and the wait markers need the index in the full
  // list, hidden entries included.
  for (size_t i = 0; i < deadlock.transactions.size(); ++i) {
    if (deadlock.transactions[i].hidden) continue;
    writeTransaction(out, deadlock, static_cast<int>(i));
  }
  if (deadlock.cutShort) {
    // Where the reading stopped: what follows it was never traced.
    std::fprintf(out, "------- The trace ends inside this deadlock -----\n\n");
  }
  std::fprintf(out, "------- End of Locks ----------------------------\n\n");
  // A null pointer means no explanation was asked for; the rest of the section is the same either
  // way.
  if (explained != nullptr) writeExplanation(out, deadlock, *explained);
  writeStatementReplay(out, deadlock);
  std::fprintf(out, "======= End of Deadlock =========================\n\n");
}
