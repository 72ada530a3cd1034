#include "trace/uow_tracker.h"

#include <cstring>

#include "base/text.h"
#include "trace/deadlock_model.h"
#include "trace/request_record.h"
#include "trace/scan_state.h"
#include "trace/trace_reader.h"

namespace {

// The entry of application appId: its own when it has one, else a free
// slot, else a new one at the end. A taken slot starts with no unit of work.
int32_t takeUowEntry(int16_t appId) {
  TraceScan& scan = traceScan();
  TrackerState& s = scan.tracker;
  std::vector<UowEntry>& table = scan.uowTable;
  for (int32_t i = 0; i < s.uowCount; ++i) {
    if (table[i].appId == appId) return i;
  }
  int32_t slot = 0;
  while (slot < s.uowCount && table[slot].startPos != kNoPosition) ++slot;
  if (slot == s.uowCount) {
    if (static_cast<size_t>(s.uowCount) == table.size()) {
      table.push_back(UowEntry{0, kNoPosition, {}});
    }
    ++s.uowCount;
  }
  table[slot].appId = appId;
  table[slot].startPos = kNoPosition;
  table[slot].records.clear();
  return slot;
}

// An EXECUTE IMMEDIATE whose last text line names COMMIT or ROLLBACK (in
// any case) ends the unit of work. Only the last line is looked at, once
// the text has ended.
class ImmediateEndSink : public RequestTextSink {
 public:
  // Made for every request record the tracker reads: only the text's first
  // byte is set.
  ImmediateEndSink() { last_[0] = '\0'; }
  void textLine(char* line) override {
    length_ = std::strlen(line);
    std::memcpy(last_, line, length_ + 1);
  }
  // The text line of length bytes at line, as textLine would see it once
  // copied into lineBuffer.
  void bufferedLine(const char* line, size_t length) {
    length_ = strnlen(line, length);
    std::memcpy(last_, line, length_);
    last_[length_] = '\0';
  }
  bool ends() {
    upperCaseAscii(last_, length_);
    return std::strstr(last_, "COMMIT") != nullptr ||
           std::strstr(last_, "ROLLBACK") != nullptr;
  }

 private:
  char last_[kLineBufferSize];
  size_t length_ = 0;
};

}  // namespace

TrackedRecord readTrackedRecord() {
  TrackedRecord record;
  record.pos = traceScan().cursor.linePos;
  // Most records lie whole in the reader's buffer: read where they lie.
  BufferedRecord lines;
  if (traceScan().options.bufferedRecords && findBufferedRecord(&lines)) {
    record.headerRead = true;
    record.appId = bufferedHeaderAppId(lines.header, lines.headerLength);
    int16_t kind = bufferedRequestKind(lines.request, lines.requestLength);
    record.ends = kind == kRequestCommit || kind == kRequestRollback;
    bool immediateKind = kind == kRequestExecImmediate;
    if (immediateKind) {
      ImmediateEndSink immediate;
      if (lines.lastText != nullptr) {
        immediate.bufferedLine(lines.lastText, lines.lastTextLength);
      }
      record.ends = immediate.ends();
    }
    // An EXECUTE IMMEDIATE's text lines are read, the empty line last.
    passBufferedRecord(lines, immediateKind);
    record.complete = true;
    record.status = '\n';
    return record;
  }
  int16_t status = 0;
  if (!readRequestHeader(&record.appId, &status)) return record;
  record.headerRead = true;

  int16_t kind = kRequestUnknown;
  if (!readRequestKind(&kind, &status)) return record;
  record.ends = kind == kRequestCommit || kind == kRequestRollback;

  ImmediateEndSink immediate;
  bool immediateKind = kind == kRequestExecImmediate;
  if (!readRequestText(immediateKind ? &immediate : nullptr, &status)) {
    return record;
  }
  if (immediateKind) record.ends = immediate.ends();
  record.complete = true;
  record.status = status;
  return record;
}

void applyTrackedRecord(const TrackedRecord& record) {
  if (!record.headerRead) return;
  // The application's entry exists once its header was read, even when the
  // input ended inside the record; it then keeps its old start.
  int32_t entry = takeUowEntry(record.appId);
  if (!record.complete) return;
  UowEntry& uow = traceScan().uowTable[entry];
  applyToUnitOfWork(record, &uow.startPos, &uow.records);
}

void applyToUnitOfWork(const TrackedRecord& record, TracePos* startPos,
                       UowRecords* records) {
  if (record.ends) {
    *startPos = kNoPosition;
    records->clear();
    return;
  }
  if (*startPos == kNoPosition) {
    *startPos = record.pos;
    records->clear();
  }
  records->append(record.pos);
}

int16_t trackRequestRecord() {
  TrackedRecord record = readTrackedRecord();
  applyTrackedRecord(record);
  return record.complete ? record.status : kEndOfInput;
}
