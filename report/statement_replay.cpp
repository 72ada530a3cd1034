#include "report/statement_replay.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "db/catalog_queries.h"
#include "base/console.h"
#include "report/time_text.h"
#include "trace/deadlock_model.h"
#include "trace/field_decoders.h"
#include "trace/trace_reader.h"
#include "trace/uow_tracker.h"

namespace {

constexpr int kPlanFieldLength = 8;
constexpr const char* kStatementHandleText = "P1: Statement";
// The value of a keyword field begins this many characters after the
// keyword's first character.
constexpr int kTidValueOffset = 4;
constexpr int kTimeValueOffset = 5;
// Lines 5 to 8 of a request record follow its request line.
constexpr int kLinesBeforeText = 4;

bool atEnd(int16_t status) { return status == kEndOfInput; }

bool isEmptyLine(const char* line) { return line[0] == '\n'; }

// At most 8 characters from p, ending before the first blank (or the end of
// the line), into field with a NUL.
void copyPlanField(const char* p, char* field) {
  int length = 0;
  while (length < kPlanFieldLength && p[length] != ' ' && p[length] != '\n' &&
         p[length] != '\0') {
    field[length] = p[length];
    ++length;
  }
  field[length] = '\0';
}

void writeThreadLine(const char* header) {
  auto tid = static_cast<int16_t>(keywordField(header, "tid", kTidValueOffset));
  char timeText[kTimeTextSize];
  if (std::strstr(header, "time") == nullptr) {
    std::memcpy(timeText, kUnknownTimeText, kTimeTextSize);
  } else {
    int32_t tick = keywordField(header, "time", kTimeValueOffset);
    formatTraceTime(timeText, eventSeconds(tick), tick);
  }
  std::fprintf(scanState.outputFile, "   ThreadID=%d   %s\n", tid, timeText);
}

// The request line of a listed kind and, for static statements, the
// catalog's statement text after it.
void writeRequestLine(int16_t kind, const char* requestLine) {
  FILE* out = scanState.outputFile;
  char creator[kPlanFieldLength + 1];
  char plan[kPlanFieldLength + 1];
  copyPlanField(requestLine + kColumnPlanCreator, creator);
  copyPlanField(requestLine + kColumnPlanName, plan);
  auto section =
      static_cast<int16_t>(decimalField(requestLine + kColumnSection));
  std::fprintf(out, "     Request=%s   ", requestTable[kind].name);
  std::fprintf(out, "Plan=%s.%s   Section=%d   ", creator, plan, section);
  bool staticStatement = kind == kRequestOpen || kind == kRequestExecute;
  if (staticStatement || kind == kRequestExecImmediate) {
    printIsolation(out, creator, plan);
  }
  std::fprintf(out, "\n");
  if (staticStatement) printStatementText(out, creator, plan, section);
}

// Handles the request record whose identification line is the current line.
// Leaves in lineBuffer the line the scan goes on with (the header line of
// another application's record, the request line of a kind not listed, or
// the line that ended the record). Sets *listed when the record was the
// application's. Returns false at end of input.
bool replayRequest(int16_t pid, bool* listed) {
  ScanState& s = scanState;
  const char* line = s.lineBuffer;
  *listed = false;
  if (atEnd(readTraceLine())) return false;  // line 2
  auto appId = static_cast<int16_t>(
      decimalField(line + dataColumn(line) + kColumnAppId));
  if (appId != pid) return true;
  *listed = true;
  writeThreadLine(line);

  if (atEnd(readTraceLine()) || atEnd(readTraceLine())) return false;
  const char* requestLine = line + dataColumn(line);  // line 4
  int16_t kind = findRequestKind(requestLine + kColumnRequestName);
  if (requestTable[kind].show == 0) return true;
  writeRequestLine(kind, requestLine);

  for (int i = 0; i < kLinesBeforeText; ++i) {
    if (atEnd(readTraceLine())) return false;
  }
  while (!isEmptyLine(line)) {
    if (std::strstr(line, kStatementHandleText) == nullptr) {
      std::fprintf(s.outputFile, "%s", line);
    }
    if (atEnd(readTraceLine())) return false;
  }
  return true;
}

// The first entry of application pid in uowTable, or nullptr.
const UowEntry* findUnitOfWork(int16_t pid) {
  for (int32_t i = 0; i < scanState.uowCount; ++i) {
    if (uowTable[i].appId == pid) return &uowTable[i];
  }
  return nullptr;
}

// What earlier replays of this run found for one application's unit of
// work: the positions of its request records from the unit of work's start
// up to scanLimit, and where that scan stopped. An application in many
// deadlocks is then replayed by listing its records again and scanning on
// only from where the last replay stopped, instead of reading its whole
// unit of work again each time. The listing is the same, byte for byte:
// the scan meets the same lines from the same start, and only where it
// stops moves on.
struct ReplayMemo {
  uint32_t run;  // scanState.runNumber when it was made
  int16_t appId;
  TracePos startPos;   // the unit of work's start
  TracePos scanLimit;  // the deadlock start the scan went up to
  TracePos resumePos;  // the line at which that scan stopped
  bool reachedEnd;     // the scan met the end of the input
  std::vector<TracePos> records;
};

// At most this many positions are kept in all (8 bytes each); an
// application whose unit of work holds more is replayed by scanning.
constexpr size_t kMemoCapacity = 256 * 1024;

std::vector<ReplayMemo> memos;
size_t memoPositions = 0;
bool memosEnabled = true;

void dropMemo(ReplayMemo* memo) {
  memoPositions -= memo->records.size();
  *memo = memos.back();
  memos.pop_back();
}

// The memo of application pid's unit of work starting at startPos; a
// fresh one when there is none, or the one there is belongs to an earlier
// run or another unit of work.
ReplayMemo* memoFor(int16_t pid, TracePos startPos) {
  for (size_t i = 0; i < memos.size();) {
    ReplayMemo& memo = memos[i];
    if (memo.run != scanState.runNumber) {
      dropMemo(&memo);
      continue;
    }
    if (memo.appId == pid) {
      if (memo.startPos == startPos) return &memo;
      dropMemo(&memo);
      break;
    }
    ++i;
  }
  memos.push_back(ReplayMemo{
      scanState.runNumber, pid, startPos, kNoPosition, startPos, false, {}});
  return &memos.back();
}

// Scans from the current line up to the deadlock's start, listing the
// records of application pid; adds their positions to memo when given.
// Returns false when the scan met the end of the input.
bool scanRequests(int16_t pid, ReplayMemo* memo) {
  const ScanState& s = scanState;
  while (s.linePos < s.deadlockStartPos) {
    if (s.linePoints & kHasRequestPoint) {
      // The line the record leaves current is looked at again.
      TracePos recordPos = s.linePos;
      bool listed = false;
      bool more = replayRequest(pid, &listed);
      if (listed && memo != nullptr) {
        memo->records.push_back(recordPos);
        ++memoPositions;
      }
      if (!more) return false;
    } else if (atEnd(readTraceLine())) {
      return false;
    }
  }
  return true;
}

// Lists again the records an earlier replay found, up to the deadlock's
// start. Returns false when the listing met the end of the input or the
// last record lay past the deadlock's start, so that nothing more follows.
bool listRemembered(int16_t pid, const ReplayMemo& memo) {
  const ScanState& s = scanState;
  for (TracePos pos : memo.records) {
    if (pos >= s.deadlockStartPos) return false;
    bool listed = false;
    if (!seekTrace(s.inputFile, pos) || atEnd(readTraceLine()) ||
        !replayRequest(pid, &listed)) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool replayUnitOfWork(int16_t pid, TracePos startPos) {
  const ScanState& s = scanState;
  if (!seekTrace(s.inputFile, startPos)) return false;
  if (!memosEnabled) {
    if (!atEnd(readTraceLine())) scanRequests(pid, nullptr);
    return true;
  }
  ReplayMemo* memo = memoFor(pid, startPos);
  if (!listRemembered(pid, *memo) || memo->reachedEnd ||
      memo->scanLimit >= s.deadlockStartPos) {
    return true;
  }
  // Scan on from where the last replay stopped.
  bool more = seekTrace(s.inputFile, memo->resumePos) &&
              !atEnd(readTraceLine()) && scanRequests(pid, memo);
  memo->scanLimit = s.deadlockStartPos;
  memo->resumePos = s.linePos;
  memo->reachedEnd = !more;
  if (memoPositions > kMemoCapacity) dropMemo(memo);
  return true;
}

void setReplayMemos(bool enabled) { memosEnabled = enabled; }

void writeStatementReplay() {
  const ScanState& s = scanState;
  FILE* out = s.outputFile;
  bool openingWritten = false;
  for (int16_t i = 1; i <= s.transactionCount; ++i) {
    const TransactionEntry& t = transactionTable[i];
    const UowEntry* uow = findUnitOfWork(t.pid);
    if (uow == nullptr || uow->startPos == kNoPosition) continue;
    if (!openingWritten) {
      std::fprintf(out, "------- Start of SQL Statements -----------------\n");
      std::fprintf(out,
                   "------- for Transactions Involved in the Deadlock\n\n");
      openingWritten = true;
    }
    std::fprintf(out, " PID = %d   TID = %d\n", t.pid, t.tid);
    if (!replayUnitOfWork(t.pid, uow->startPos)) {
      setConsoleColour(kColourError);
      consolePrint("\nError repositioning input file.\n");
    }
    std::fprintf(out, "\n");
  }
  if (openingWritten) {
    std::fprintf(out, "------- End of SQL Statements -------------------\n\n");
  }
}
