#include "report/statement_replay.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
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

// readRequest for a record whose lines lie whole in the reader's buffer
// (findBufferedRecord): the lines it copies are copied where they lie, the
// text lines kept without a copy into lineBuffer, and the reader is left as
// reading them one by one leaves it.
void readBufferedRequest(int16_t pid, const BufferedRecord& record,
                         TracePos recordPos, ReplayedRequest* request,
                         bool* mine) {
  using request_record_internal::dataOf;
  const char* line = traceScan().cursor.lineBuffer;
  readBufferedLine(record.header, record.headerLength);
  auto appId = static_cast<int16_t>(decimalField(dataOf(line) + kColumnAppId));
  if (appId != pid) return;
  *mine = true;
  request->offset = recordPos;
  RequestThread thread = decodeRequestThread();
  request->tid = thread.tid;
  request->hasTime = thread.hasTime;
  request->tick = thread.tick;
  readBufferedLine(record.request, record.requestLength);
  int16_t kind = findRequestKind(dataOf(line) + kColumnRequestName);
  request->kind = kind;
  if (requestTable[kind].show == 0) return;
  takeRequestLine(request);
  // Each text line as lineBuffer would show it: up to its first NUL.
  const char* text = record.text;
  const char* textEnd = record.text + record.textLength;
  while (text < textEnd) {
    const auto* lineFeed = static_cast<const char*>(
        std::memchr(text, '\n', static_cast<size_t>(textEnd - text)));
    const char* next = lineFeed + 1;
    std::string_view shown(text,
                           strnlen(text, static_cast<size_t>(next - text)));
    if (shown.find(kStatementHandleText) == std::string_view::npos) {
      request->textLines.append(shown);
    }
    text = next;
  }
  passBufferedRecord(record, true);
}

// Reads the request record whose identification line is the current line
// into *request, as replayRequest does, but asks no lookups. Leaves in
// lineBuffer the line the scan goes on with (the header line of another
// application's record, the request line of a kind not listed, or the line
// that ended the record). Sets *mine when the record was the application's;
// *request is filled only then. Returns false at end of input.
bool readRequest(int16_t pid, ReplayedRequest* request, bool* mine) {
  TracePos recordPos = traceScan().cursor.linePos;
  *mine = false;
  BufferedRecord record;
  if (traceScan().options.bufferedRecords && findBufferedRecord(&record)) {
    readBufferedRequest(pid, record, recordPos, request, mine);
    return true;
  }
  int16_t status = 0;
  int16_t appId = 0;
  if (!readRequestHeader(&appId, &status)) return false;
  if (appId != pid) return true;
  *mine = true;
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

// A varint for each position, the distance from the one before it: a
// unit of work's records mostly lie close together, two bytes each or so.
class PositionList {
 public:
  void add(TracePos pos) {
    auto delta = static_cast<uint64_t>(pos - last_);
    last_ = pos;
    while (delta >= 0x80) {
      bytes_.push_back(static_cast<unsigned char>(delta | 0x80));
      delta >>= 7;
    }
    bytes_.push_back(static_cast<unsigned char>(delta));
  }
  size_t bytes() const { return bytes_.size(); }
  void drop() {
    std::vector<unsigned char>().swap(bytes_);
    last_ = 0;
  }
  // The position after *last, decoded from the byte at *at.
  TracePos next(size_t* at, TracePos* last) const {
    uint64_t delta = 0;
    for (int shift = 0; *at < bytes_.size(); shift += 7) {
      unsigned char byte = bytes_[(*at)++];
      delta |= static_cast<uint64_t>(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) break;
    }
    *last += static_cast<TracePos>(delta);
    return *last;
  }

 private:
  std::vector<unsigned char> bytes_;
  TracePos last_ = 0;
};

// What the lookups of a listed request answered.
struct RequestAnswers {
  LookupAnswer isolationAnswer;
  char isolation = ' ';
  LookupAnswer textAnswer;
  std::string statementText;

  explicit RequestAnswers(const ReplayedRequest& r)
      : isolationAnswer(r.isolationAnswer),
        isolation(r.isolation),
        textAnswer(r.textAnswer),
        statementText(r.statementText) {}
  bool same(const ReplayedRequest& r) const {
    return isolationAnswer.outcome == r.isolationAnswer.outcome &&
           isolationAnswer.code == r.isolationAnswer.code &&
           isolation == r.isolation &&
           textAnswer.outcome == r.textAnswer.outcome &&
           textAnswer.code == r.textAnswer.code &&
           statementText == r.statementText;
  }
  void give(ReplayedRequest* r) const {
    r->isolationAnswer = isolationAnswer;
    r->isolation = isolation;
    r->textAnswer = textAnswer;
    r->statementText = statementText;
  }
};

// The replay of one application read again from the trace: the stretch
// its scan went through (from the unit of work's start up to the
// deadlock's), how many of its records it found there, and what their
// lookups answered when the value was built, kept once for each statement
// (its plan, section and kind) as long as the answer stays the same.
// Reading the records again asks the database nothing, and a database
// changed in between changes nothing. The records are found again at
// their positions while there are few enough of them to keep
// (ScanOptions::replayPositionBytes), else by the replay's own scan, which
// finds what every way of replaying finds: a unit of work that long lies mostly
// in one stretch of the trace.
class TraceReplay final : public ReplaySource,
                          public std::enable_shared_from_this<TraceReplay> {
 public:
  TraceReplay(const TraceInput* input, int16_t pid, TracePos start,
              TracePos end, size_t positionBytes)
      : pid_(pid), start_(start), end_(end), positionBytes_(positionBytes) {
    if (input->fd >= 0) {
      fd_ = fcntl(input->fd, F_DUPFD_CLOEXEC, 0);
    } else {
      memory_ = input->memory;
      memorySize_ = input->memorySize;
    }
  }
  ~TraceReplay() override {
    if (fd_ >= 0) close(fd_);
  }
  TraceReplay(const TraceReplay&) = delete;
  TraceReplay& operator=(const TraceReplay&) = delete;

  // Whether the trace can be read again (a file descriptor could be had).
  bool usable() const { return fd_ >= 0 || memory_ != nullptr; }

  // Adds the next request, its lookups asked.
  void add(const ReplayedRequest& request) {
    if (positioned_ && positions_.bytes() < positionBytes_) {
      positions_.add(request.offset);
    } else if (positioned_) {
      positioned_ = false;
      positions_.drop();
    }
    if (request.listed) {
      std::vector<Answered>& answered = answers_[keyOf(request)];
      if (answered.empty() || !answered.back().answers.same(request)) {
        answered.push_back({count_, RequestAnswers(request)});
      }
    }
    ++count_;
  }

  std::unique_ptr<ReplayReader> open() const override;

 private:
  friend class TraceReplayReader;
  using Key = std::tuple<std::string, std::string, int16_t, int16_t>;
  struct Answered {
    size_t from;  // the index of the first request it answered
    RequestAnswers answers;
  };
  static Key keyOf(const ReplayedRequest& r) {
    return Key{r.planCreator, r.planName, r.section, r.kind};
  }
  // Gives request index, a listed one, its answers.
  void answer(size_t index, ReplayedRequest* request) const {
    auto found = answers_.find(keyOf(*request));
    if (found == answers_.end()) return;
    const Answered* last = nullptr;
    for (const Answered& a : found->second) {
      if (a.from > index) break;
      last = &a;
    }
    if (last != nullptr) last->answers.give(request);
  }

  int16_t pid_;
  TracePos start_;
  TracePos end_;
  size_t positionBytes_;
  bool positioned_ = true;  // positions_ holds every record's
  PositionList positions_;
  int fd_ = -1;
  const unsigned char* memory_ = nullptr;
  size_t memorySize_ = 0;
  size_t count_ = 0;
  std::map<Key, std::vector<Answered>> answers_;
};

// Reads an application's records again, as the replay's scan found them,
// on a reader and a scan state of its own: the thread's scan (if any) is
// left as it is.
class TraceReplayReader final : public ReplayReader {
 public:
  explicit TraceReplayReader(std::shared_ptr<const TraceReplay> replay)
      : replay_(std::move(replay)), scan_(std::make_unique<TraceScan>()) {
    input_ =
        replay_->fd_ >= 0
            ? openForwardDescriptor(fcntl(replay_->fd_, F_DUPFD_CLOEXEC, 0))
            : openTraceMemory(replay_->memory_, replay_->memorySize_);
    scan_->config.inputFile = input_;
    if (replay_->positioned_) {
      more_ = input_ != nullptr;
      return;
    }
    ScopedTraceScan inScan(*scan_);
    more_ = input_ != nullptr && seekTrace(input_, replay_->start_) &&
            !atEnd(readTraceLine());
  }
  ~TraceReplayReader() override {
    if (input_ != nullptr) closeTrace(input_);
  }
  TraceReplayReader(const TraceReplayReader&) = delete;
  TraceReplayReader& operator=(const TraceReplayReader&) = delete;

  // As listRemembered goes, at the next position, or as scanRequests goes,
  // up to the next record of the application's.
  const ReplayedRequest* next() override {
    ScopedTraceScan inScan(*scan_);
    if (replay_->positioned_) {
      if (!more_ || index_ >= replay_->count_) return nullptr;
      TracePos pos = replay_->positions_.next(&at_, &last_);
      request_ = ReplayedRequest();
      bool mine = false;
      more_ = seekTrace(input_, pos) && !atEnd(readTraceLine()) &&
              readRequest(replay_->pid_, &request_, &mine);
      if (!mine) return nullptr;
      more_ = true;
      return settled();
    }
    while (more_ && index_ < replay_->count_ &&
           scan_->cursor.linePos < replay_->end_) {
      if (scan_->cursor.linePoints & kHasRequestPoint) {
        request_ = ReplayedRequest();
        bool mine = false;
        more_ = readRequest(replay_->pid_, &request_, &mine);
        if (mine) return settled();
        continue;
      }
      // Only lines with a record identifier matter to the scan.
      if (atEnd(readNextMarkedLine())) more_ = false;
    }
    return nullptr;
  }

 private:
  const ReplayedRequest* settled() {
    if (request_.listed) replay_->answer(index_, &request_);
    ++index_;
    return &request_;
  }

  std::shared_ptr<const TraceReplay> replay_;
  std::unique_ptr<TraceScan> scan_;
  TraceInput* input_ = nullptr;
  bool more_ = false;
  ReplayedRequest request_;
  size_t index_ = 0;
  size_t at_ = 0;  // in the positions
  TracePos last_ = 0;
};

std::unique_ptr<ReplayReader> TraceReplay::open() const {
  return std::make_unique<TraceReplayReader>(shared_from_this());
}

// The replay of one application as it is built: its requests go into the
// value until there are more than the scan lets a value hold
// (ScanOptions::replayRequestsHeld); from then on the value reads them
// again from the trace.
class Replaying {
 public:
  Replaying(ReplayedApplication* application, int16_t pid, TracePos startPos)
      : application_(application),
        pid_(pid),
        startPos_(startPos),
        // A value that already holds requests keeps holding them.
        mayStream_(application->requests.empty()) {}

  // Adds the next request, read but not yet asked about. The value gives
  // up the requests it holds before it would hold one more than it may.
  ReplayedRequest* add(ReplayedRequest request) {
    if (streamsNext()) startStreaming();
    std::vector<ReplayedRequest>& held = application_->requests.held();
    held.push_back(std::move(request));
    return &held.back();
  }
  bool streamed() const { return application_->requests.streamed(); }
  // Whether the value may give up its requests (it holds none of its own).
  bool mayStream() const { return mayStream_; }
  // The next request added is no longer held by the value.
  bool streamsNext() const {
    return mayStream_ && application_->requests.held().size() >=
                             traceScan().options.replayRequestsHeld;
  }
  void reserve(size_t more) {
    std::vector<ReplayedRequest>& held = application_->requests.held();
    if (!application_->requests.streamed() &&
        held.size() + more <= traceScan().options.replayRequestsHeld) {
      held.reserve(held.size() + more);
    }
  }

  // Asks the last request's lookups and settles it in the value.
  void settleLast() {
    ReplayRequests& requests = application_->requests;
    askLookups(&requests.held().back());
    if (stream_) {
      stream_->add(requests.held().back());
      requests.settleStreamed();
    }
  }

 private:
  // The value gives up the requests held so far: a source reads them, and
  // the ones to come, again from the trace.
  void startStreaming() {
    mayStream_ = false;
    stream_ = std::make_shared<TraceReplay>(
        traceScan().config.inputFile, pid_, startPos_,
        traceScan().collector.deadlockStartPos,
        traceScan().options.replayPositionBytes);
    if (!stream_->usable()) {
      stream_.reset();
      return;
    }
    ReplayRequests& requests = application_->requests;
    for (const ReplayedRequest& request : requests.held()) {
      stream_->add(request);
    }
    requests.streamFrom(stream_);
  }

  ReplayedApplication* application_;
  int16_t pid_;
  TracePos startPos_;
  bool mayStream_;
  std::shared_ptr<TraceReplay> stream_;
};

// Handles the request record whose identification line is the current line,
// as readRequest does; a record of the application's is added to it, with
// its lookups asked. Returns false at end of input.
bool replayRequest(int16_t pid, Replaying* replaying, bool* mine) {
  ReplayedRequest request;
  bool more = readRequest(pid, &request, mine);
  if (*mine) {
    replaying->add(std::move(request));
    replaying->settleLast();
  }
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
bool scanRequests(int16_t pid, ReplayMemo* memo, Replaying* replaying) {
  while (traceScan().cursor.linePos < traceScan().collector.deadlockStartPos) {
    if (traceScan().cursor.linePoints & kHasRequestPoint) {
      // The line the record leaves current is looked at again.
      TracePos recordPos = traceScan().cursor.linePos;
      bool mine = false;
      bool more = replayRequest(pid, replaying, &mine);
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
bool listRemembered(int16_t pid, const ReplayMemo& memo, Replaying* replaying) {
  replaying->reserve(memo.records.size());
  for (TracePos pos : memo.records) {
    if (pos >= traceScan().collector.deadlockStartPos) return false;
    bool mine = false;
    if (!seekTrace(traceScan().config.inputFile, pos) ||
        atEnd(readTraceLine()) || !replayRequest(pid, replaying, &mine)) {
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
                       const UowRecords& records, Replaying* replaying) {
  // Room for all of them at once, rather than growing (and moving every
  // record read so far) as they come.
  size_t count = 0;
  records.forEachBefore(traceScan().collector.deadlockStartPos,
                        [&count](TracePos) {
                          ++count;
                          return true;
                        });
  replaying->reserve(count);
  // A unit of work too long for the value keeps none of its records: each
  // output reads them again from the trace anyway. Those kept while it
  // was shorter are still listed.
  bool streaming =
      replaying->mayStream() && count > traceScan().options.replayRequestsHeld;
  ReadRecords* kept =
      traceScan().options.replayMemos ? readRecordsOf(pid, startPos) : nullptr;
  size_t index = 0;
  TraceInput* input = traceScan().config.inputFile;
  records.forEachBefore(
      traceScan().collector.deadlockStartPos, [&](TracePos pos) {
        if (kept != nullptr && index < kept->requests.size()) {
          replaying->add(kept->requests[index++]);
          replaying->settleLast();
          return true;
        }
        bool mine = false;
        if (!seekTrace(input, pos) || atEnd(readTraceLine())) return false;
        ReplayedRequest request;
        bool more = readRequest(pid, &request, &mine);
        // Only a whole record of the application's own is kept, as the tracker
        // found it.
        if (kept != nullptr && more && mine && !streaming && roomToKeep(kept)) {
          kept->requests.push_back(request);
          ++replayMemos().readRecordsHeld;
          ++index;
        } else {
          kept = nullptr;  // the kept records stay the first ones
        }
        if (mine) {
          replaying->add(std::move(request));
          replaying->settleLast();
        }
        return more;
      });
}

}  // namespace

bool replayUnitOfWork(int16_t pid, TracePos startPos,
                      ReplayedApplication* application) {
  const RunConfig& s = traceScan().config;
  if (!seekTrace(s.inputFile, startPos)) return false;
  Replaying replaying(application, pid, startPos);
  if (const UowEntry* uow = findUnitOfWork(pid);
      traceScan().options.replayFromPositions && uow != nullptr &&
      canListFromPositions(*uow, startPos)) {
    listFromPositions(pid, startPos, uow->records, &replaying);
    return true;
  }
  if (!traceScan().options.replayMemos) {
    if (!atEnd(readTraceLine())) scanRequests(pid, nullptr, &replaying);
    return true;
  }
  ReplayMemo* memo = memoFor(pid, startPos);
  if (!listRemembered(pid, *memo, &replaying) || memo->reachedEnd ||
      memo->scanLimit >= traceScan().collector.deadlockStartPos) {
    return true;
  }
  // Scan on from where the last replay stopped.
  bool more = seekTrace(traceScan().config.inputFile, memo->resumePos) &&
              !atEnd(readTraceLine()) && scanRequests(pid, memo, &replaying);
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
