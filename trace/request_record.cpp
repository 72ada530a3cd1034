#include "trace/request_record.h"

#include <cstring>

#include "trace/deadlock_model.h"
#include "trace/field_decoders.h"
#include "trace/scan_state.h"
#include "trace/trace_reader.h"

namespace {

// The value of a keyword field begins this many characters after the
// keyword's first character.
constexpr int kTidValueOffset = 4;
constexpr int kTimeValueOffset = 5;

const char* dataOf(const char* line) { return line + dataColumn(line); }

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

// The decimal field offset characters after the keyword at keyword (which
// may be nullptr); 0 when there is none or the line ends before it.
int32_t valueAfter(const char* keyword, int offset) {
  if (keyword == nullptr) return 0;
  for (int i = 0; i < offset; ++i) {
    if (keyword[i] == '\0') return 0;
  }
  return decimalField(keyword + offset);
}

}  // namespace

RequestThread decodeRequestThread() {
  // The first "tid" and the first "time" of the line, found in one pass
  // over its 't's rather than one search of the line each.
  const char* header = traceScan().cursor.lineBuffer;
  const char* tidAt = nullptr;
  const char* timeAt = nullptr;
  for (const char* p = std::strchr(header, 't');
       p != nullptr && (tidAt == nullptr || timeAt == nullptr);
       p = std::strchr(p + 1, 't')) {
    if (p[1] != 'i') continue;
    if (tidAt == nullptr && p[2] == 'd') tidAt = p;
    if (timeAt == nullptr && p[2] == 'm' && p[3] == 'e') timeAt = p;
  }
  RequestThread thread;
  thread.tid = static_cast<int16_t>(valueAfter(tidAt, kTidValueOffset));
  thread.hasTime = timeAt != nullptr;
  thread.tick = valueAfter(timeAt, kTimeValueOffset);
  return thread;
}

RequestFields decodeRequestFields() {
  const char* request = dataOf(traceScan().cursor.lineBuffer);
  RequestFields fields;
  fields.kind = findRequestKind(request + kColumnRequestName);
  copyPlanField(request + kColumnPlanCreator, fields.planCreator);
  copyPlanField(request + kColumnPlanName, fields.planName);
  fields.section = static_cast<int16_t>(decimalField(request + kColumnSection));
  return fields;
}

int16_t bufferedHeaderAppId(const char* line, size_t length) {
  // The field ends at the line feed at the latest, as it would at the NUL
  // after a copy of the line; one that begins past the line reads as 0.
  size_t at = static_cast<size_t>(dataColumn(line) + kColumnAppId);
  return static_cast<int16_t>(at < length ? decimalField(line + at) : 0);
}

int16_t bufferedRequestKind(const char* line, size_t length) {
  // The name's 8 characters, as lineBuffer holds them: past the line, NULs.
  size_t at = static_cast<size_t>(dataColumn(line) + kColumnRequestName);
  if (at + kPlanFieldLength <= length) return findRequestKind(line + at);
  char name[kPlanFieldLength] = {};
  for (size_t i = 0; at + i < length && i < kPlanFieldLength; ++i) {
    name[i] = line[at + i];
  }
  return findRequestKind(name);
}
