#include "trace/uow_tracker.h"

#include <cstring>
#include <string_view>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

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

char upperCase(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Whether the length bytes at text begin with word (upper case) in any
// case of its letters.
bool startsWithInAnyCase(const char* text, size_t length,
                         std::string_view word) {
  if (length < word.size()) return false;
  for (size_t k = 0; k < word.size(); ++k) {
    if (upperCase(text[k]) != word[k]) return false;
  }
  return true;
}

// An EXECUTE IMMEDIATE whose last text line names COMMIT or ROLLBACK (in
// any case) ends the unit of work: the line as lineBuffer shows it, up to
// its first NUL, as a search of it made upper case finds them. Only the
// last line is looked at, once the text has ended.
bool endsUnitOfWork(const char* line, size_t length) {
  length = strnlen(line, length);
#ifdef __SSE2__
  // Sixteen bytes at a time to each 'C' or 'R' of either case (a byte with
  // bit 5 set is 'c' only for 'C' and 'c', 'r' for 'R' and 'r'); the last
  // bytes from a copy, so that nothing past the line is read.
  const __m128i caseBit = _mm_set1_epi8(0x20);
  const __m128i c = _mm_set1_epi8('c');
  const __m128i r = _mm_set1_epi8('r');
  for (size_t i = 0; i < length; i += 16) {
    __m128i block;
    unsigned valid = 0xFFFF;
    if (i + 16 <= length) {
      block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + i));
    } else {
      char tail[16] = {};
      std::memcpy(tail, line + i, length - i);
      block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tail));
      valid = (1u << (length - i)) - 1;
    }
    __m128i lower = _mm_or_si128(block, caseBit);
    auto found = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
                     _mm_cmpeq_epi8(lower, c), _mm_cmpeq_epi8(lower, r)))) &
                 valid;
    for (; found != 0; found &= found - 1) {
      size_t at = i + static_cast<size_t>(__builtin_ctz(found));
      if (startsWithInAnyCase(line + at, length - at, "COMMIT") ||
          startsWithInAnyCase(line + at, length - at, "ROLLBACK")) {
        return true;
      }
    }
  }
  return false;
#else
  for (size_t i = 0; i < length; ++i) {
    char c = upperCase(line[i]);
    if ((c == 'C' && startsWithInAnyCase(line + i, length - i, "COMMIT")) ||
        (c == 'R' && startsWithInAnyCase(line + i, length - i, "ROLLBACK"))) {
      return true;
    }
  }
  return false;
#endif
}

// The last text line of an EXECUTE IMMEDIATE read line by line.
class ImmediateEndSink : public RequestTextSink {
 public:
  // Made for every request record the tracker reads: only the text's first
  // byte is set.
  ImmediateEndSink() { last_[0] = '\0'; }
  void textLine(char* line) override {
    length_ = std::strlen(line);
    std::memcpy(last_, line, length_ + 1);
  }
  bool ends() const { return endsUnitOfWork(last_, length_); }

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
      record.ends = lines.lastText != nullptr &&
                    endsUnitOfWork(lines.lastText, lines.lastTextLength);
    }
    // An EXECUTE IMMEDIATE's text lines are read, the empty line last.
    passBufferedRecord(lines, immediateKind);
    record.complete = true;
    record.status = '\n';
    return record;
  }
  copyUncopiedLine();  // the record is read line by line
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
