#include "report/statement_replay.h"

#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/console.h"
#include "db/catalog_queries.h"
#include "report/deadlock_builder.h"
#include "report/report_scan.h"
#include "trace/deadlock_model.h"
#include "trace/request_record.h"
#include "trace/run_config.h"
#include "trace/scan_state.h"
#include "trace/trace_reader.h"

namespace {

constexpr std::string_view kStatementHandleText = "P1: Statement";

bool atEnd(int16_t status) { return status == kEndOfInput; }

// Keeps a record's text lines but the statement handle lines (those that
// hold "P1: Statement" anywhere before their end).
class KeptLines : public RequestTextSink {
 public:
  explicit KeptLines(RecordText* text) : text_(text) {}
  void textLine(char* line) override {
    std::string_view shown(line);
    if (shown.find(kStatementHandleText) == std::string_view::npos) {
      text_->append(shown);
    }
  }

 private:
  RecordText* text_;
};

// The plan fields of a listed request.
void takeRequestLine(ReplayedRequest* request) {
  RequestFields fields = decodeRequestFields();
  request->listed = true;
  request->planCreator = fields.planCreator;
  request->planName = fields.planName;
  request->section = fields.section;
}

// By a listed request's kind, its isolation level (OPEN, EXECUTE, EXECUTE
// IMMEDIATE) and, for static statements (OPEN, EXECUTE), its statement
// text, looked up in that order.
void askLookups(ReplayedRequest* request) {
  if (!request->listed) return;
  RequestFields fields;
  request->planCreator.copy(fields.planCreator, kPlanFieldLength);
  request->planName.copy(fields.planName, kPlanFieldLength);
  fields.section = request->section;
  int16_t kind = request->kind;
  bool staticStatement = kind == kRequestOpen || kind == kRequestExecute;
  if (staticStatement || kind == kRequestExecImmediate) {
    IsolationReply isolation =
        lookupIsolation(fields.planCreator, fields.planName);
    request->isolationAnswer = lookupAnswerOf(isolation.result);
    if (isolation.result == 0) request->isolation = isolation.isolation;
  }
  if (staticStatement) {
    StatementTextReply text = lookupStatementText(
        fields.planCreator, fields.planName, fields.section);
    request->textAnswer = lookupAnswerOf(text.result);
    request->statementText = std::move(text.text);
  }
}

// Reads the request record whose identification line is the current line,
// as replayRequest does, but asks no lookups.
bool readRequest(int16_t pid, ReplayedApplication* application, bool* mine) {
  TracePos recordPos = traceScan().cursor.linePos;
  *mine = false;
  int16_t status = 0;
  int16_t appId = 0;
  if (!readRequestHeader(&appId, &status)) return false;
  if (appId != pid) return true;
  *mine = true;
  application->requests.emplace_back();
  ReplayedRequest* request = &application->requests.back();
  request->offset = recordPos;
  RequestThread thread = decodeRequestThread();
  request->tid = thread.tid;
  request->hasTime = thread.hasTime;
  request->tick = thread.tick;

  int16_t kind = kRequestUnknown;
  if (!readRequestKind(&kind, &status)) return false;
  request->kind = kind;
  if (requestTable[kind].show == 0) return true;
  takeRequestLine(request);

  KeptLines lines(&request->textLines);
  return readRequestText(&lines, &status);
}

// Handles the request record whose identification line is the current line.
// Leaves in lineBuffer the line the scan goes on with (the header line of
// another application's record, the request line of a kind not listed, or
// the line that ended the record). Sets *mine when the record was the
// application's; it is then appended to application, with its lookups
// asked. Returns false at end of input.
bool replayRequest(int16_t pid, ReplayedApplication* application, bool* mine) {
  bool more = readRequest(pid, application, mine);
  if (*mine) askLookups(&application->requests.back());
  return more;
}

// The first entry of application pid in uowTable, or nullptr.
const UowEntry* findUnitOfWork(int16_t pid) {
  for (int32_t i = 0; i < traceScan().tracker.uowCount; ++i) {
    if (traceScan().uowTable[i].appId == pid) return &traceScan().uowTable[i];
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
  int16_t appId;
  TracePos startPos;   // the unit of work's start
  TracePos scanLimit;  // the deadlock start the scan went up to
  TracePos resumePos;  // the line at which that scan stopped
  bool reachedEnd;     // the scan met the end of the input
  std::vector<TracePos> records;
};

// What the replays of this run read of one application's unit of work at
// the tracker's positions: its first records, as read, before their
// lookups. The tracker's positions of a unit of work only grow at their
// end, so a later deadlock of the same unit of work lists these records
// again from here, asking their lookups again in the same order, and
// reads only the records after them from the trace.
struct ReadRecords {
  int16_t appId;
  TracePos startPos;  // the unit of work's start
  uint64_t lastUsed;
  std::vector<ReplayedRequest> requests;
};

}  // namespace

// The replay's state: its memos and the records it read, for one scan.
struct ReplayMemos {
  std::vector<ReplayMemo> memos;
  size_t memoPositions = 0;
  std::vector<ReadRecords> readRecords;
  size_t readRecordsHeld = 0;
  uint64_t readRecordsClock = 0;
};

void ReplayMemosDeleter::operator()(ReplayMemos* memos) const { delete memos; }

namespace {

// The scan's memos, made at their first use.
ReplayMemos& replayMemos() {
  ReportScan& scan = reportScan();
  if (!scan.replay) scan.replay.reset(new ReplayMemos);
  return *scan.replay;
}

// At most this many positions are kept in all (8 bytes each); an
// application whose unit of work holds more is replayed by scanning.
constexpr size_t kMemoCapacity = 256 * 1024;

void dropMemo(ReplayMemo* memo) {
  ReplayMemos& held = replayMemos();
  held.memoPositions -= memo->records.size();
  *memo = held.memos.back();
  held.memos.pop_back();
}

// The memo of application pid's unit of work starting at startPos; a
// fresh one when there is none, or the one there is belongs to another unit
// of work.
ReplayMemo* memoFor(int16_t pid, TracePos startPos) {
  ReplayMemos& held = replayMemos();
  for (size_t i = 0; i < held.memos.size();) {
    ReplayMemo& memo = held.memos[i];
    if (memo.appId == pid) {
      if (memo.startPos == startPos) return &memo;
      dropMemo(&memo);
      break;
    }
    ++i;
  }
  held.memos.push_back(
      ReplayMemo{pid, startPos, kNoPosition, startPos, false, {}});
  return &held.memos.back();
}

// Scans from the current line up to the deadlock's start, appending the
// records of application pid; adds their positions to memo when given.
// Returns false when the scan met the end of the input.
bool scanRequests(int16_t pid, ReplayMemo* memo,
                  ReplayedApplication* application) {
  while (traceScan().cursor.linePos < traceScan().collector.deadlockStartPos) {
    if (traceScan().cursor.linePoints & kHasRequestPoint) {
      // The line the record leaves current is looked at again.
      TracePos recordPos = traceScan().cursor.linePos;
      bool mine = false;
      bool more = replayRequest(pid, application, &mine);
      if (mine && memo != nullptr) {
        memo->records.push_back(recordPos);
        ++replayMemos().memoPositions;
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
bool listRemembered(int16_t pid, const ReplayMemo& memo,
                    ReplayedApplication* application) {
  application->requests.reserve(application->requests.size() +
                                memo.records.size());
  for (TracePos pos : memo.records) {
    if (pos >= traceScan().collector.deadlockStartPos) return false;
    bool mine = false;
    if (!seekTrace(traceScan().config.inputFile, pos) ||
        atEnd(readTraceLine()) || !replayRequest(pid, application, &mine)) {
      return false;
    }
  }
  return true;
}

// Whether the tracker's positions of uow's records give exactly the
// records the replay's scan from startPos would find: they start there,
// and no line inside a record after it carried a request identifier.
bool canListFromPositions(const UowEntry& uow, TracePos startPos) {
  return uow.startPos == startPos && uow.records.usable() &&
         uow.records.first() == startPos &&
         traceScan().hiddenRequestPos < startPos;
}

// At most this many records are kept in all; past it, the units of work
// used longest ago are forgotten, and one that alone holds more keeps only
// its first ones.
constexpr size_t kReadRecordsCapacity = 8 * 1024;
static_assert(kReadRecordsCapacity == kReplayRecordsKept, "the default");

// The records kept of application pid's unit of work starting at startPos;
// a fresh entry when none are, forgetting those of its earlier unit of
// work.
ReadRecords* readRecordsOf(int16_t pid, TracePos startPos) {
  ReplayMemos& held = replayMemos();
  for (ReadRecords& entry : held.readRecords) {
    if (entry.appId != pid) continue;
    if (entry.startPos != startPos) {
      held.readRecordsHeld -= entry.requests.size();
      entry.requests.clear();
      entry.startPos = startPos;
    }
    entry.lastUsed = ++held.readRecordsClock;
    return &entry;
  }
  held.readRecords.push_back(
      ReadRecords{pid, startPos, ++held.readRecordsClock, {}});
  return &held.readRecords.back();
}

// Makes room for one more record kept for keep: forgets the records of
// the units of work used longest ago; false when keep alone holds as many
// as may be kept.
bool roomToKeep(const ReadRecords* keep) {
  ReplayMemos& held = replayMemos();
  while (held.readRecordsHeld >= traceScan().options.replayRecordsKept) {
    ReadRecords* oldest = nullptr;
    for (ReadRecords& entry : held.readRecords) {
      if (&entry != keep && !entry.requests.empty() &&
          (oldest == nullptr || entry.lastUsed < oldest->lastUsed)) {
        oldest = &entry;
      }
    }
    if (oldest == nullptr) return false;
    held.readRecordsHeld -= oldest->requests.size();
    oldest->requests.clear();
    oldest->requests.shrink_to_fit();
  }
  return true;
}

// Lists the application's records at the tracker's positions, up to the
// deadlock's start: those read for an earlier deadlock as they were read,
// the rest from the trace.
void listFromPositions(int16_t pid, TracePos startPos,
                       const UowRecords& records,
                       ReplayedApplication* application) {
  // Room for all of them at once, rather than growing (and moving every
  // record read so far) as they come.
  size_t count = 0;
  records.forEachBefore(traceScan().collector.deadlockStartPos,
                        [&count](TracePos) {
                          ++count;
                          return true;
                        });
  application->requests.reserve(application->requests.size() + count);
  ReadRecords* kept =
      traceScan().options.replayMemos ? readRecordsOf(pid, startPos) : nullptr;
  size_t index = 0;
  TraceInput* input = traceScan().config.inputFile;
  records.forEachBefore(
      traceScan().collector.deadlockStartPos, [&](TracePos pos) {
        if (kept != nullptr && index < kept->requests.size()) {
          application->requests.push_back(kept->requests[index++]);
          askLookups(&application->requests.back());
          return true;
        }
        bool mine = false;
        if (!seekTrace(input, pos) || atEnd(readTraceLine())) return false;
        bool more = readRequest(pid, application, &mine);
        // Only a whole record of the application's own is kept, as the tracker
        // found it.
        if (kept != nullptr && more && mine && roomToKeep(kept)) {
          kept->requests.push_back(application->requests.back());
          ++replayMemos().readRecordsHeld;
          ++index;
        } else {
          kept = nullptr;  // the kept records stay the first ones
        }
        if (mine) askLookups(&application->requests.back());
        return more;
      });
}

}  // namespace

bool replayUnitOfWork(int16_t pid, TracePos startPos,
                      ReplayedApplication* application) {
  const RunConfig& s = traceScan().config;
  if (!seekTrace(s.inputFile, startPos)) return false;
  if (const UowEntry* uow = findUnitOfWork(pid);
      traceScan().options.replayFromPositions && uow != nullptr &&
      canListFromPositions(*uow, startPos)) {
    listFromPositions(pid, startPos, uow->records, application);
    return true;
  }
  if (!traceScan().options.replayMemos) {
    if (!atEnd(readTraceLine())) scanRequests(pid, nullptr, application);
    return true;
  }
  ReplayMemo* memo = memoFor(pid, startPos);
  if (!listRemembered(pid, *memo, application) || memo->reachedEnd ||
      memo->scanLimit >= traceScan().collector.deadlockStartPos) {
    return true;
  }
  // Scan on from where the last replay stopped.
  bool more = seekTrace(traceScan().config.inputFile, memo->resumePos) &&
              !atEnd(readTraceLine()) && scanRequests(pid, memo, application);
  memo->scanLimit = traceScan().collector.deadlockStartPos;
  memo->resumePos = traceScan().cursor.linePos;
  memo->reachedEnd = !more;
  if (replayMemos().memoPositions > kMemoCapacity) dropMemo(memo);
  return true;
}

void replayStatements(const TraceScan& scan, Deadlock* deadlock) {
  const CollectorState& s = scan.collector;
  for (int16_t i = 1; i <= s.transactionCount; ++i) {
    const TransactionEntry& t = scan.transactionTable[i];
    const UowEntry* uow = findUnitOfWork(t.pid);
    if (uow == nullptr || uow->startPos == kNoPosition) continue;
    deadlock->applications.emplace_back();
    ReplayedApplication& application = deadlock->applications.back();
    application.transaction = i - 1;
    application.unitOfWorkStart = uow->startPos;
    if (!replayUnitOfWork(t.pid, uow->startPos, &application)) {
      application.positioned = false;
      setConsoleColour(kColourError);
      consolePrint("\nError repositioning input file.\n");
    }
  }
}
