#include "trace/request_record.h"

#include <cstring>

#include "trace/deadlock_model.h"
#include "trace/field_decoders.h"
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

}  // namespace

RequestThread decodeRequestThread() {
  const char* header = traceCursor.lineBuffer;
  RequestThread thread;
  thread.tid =
      static_cast<int16_t>(keywordField(header, "tid", kTidValueOffset));
  thread.hasTime = std::strstr(header, "time") != nullptr;
  if (thread.hasTime) {
    thread.tick = keywordField(header, "time", kTimeValueOffset);
  }
  return thread;
}

RequestFields decodeRequestFields() {
  const char* request = dataOf(traceCursor.lineBuffer);
  RequestFields fields;
  fields.kind = findRequestKind(request + kColumnRequestName);
  copyPlanField(request + kColumnPlanCreator, fields.planCreator);
  copyPlanField(request + kColumnPlanName, fields.planName);
  fields.section = static_cast<int16_t>(decimalField(request + kColumnSection));
  return fields;
}
