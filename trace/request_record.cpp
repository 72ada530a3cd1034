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
// Lines 5 to 8 of a request record follow its request line.
constexpr int kLinesBeforeText = 4;

bool readLines(int count, int16_t* status) {
  for (int i = 0; i < count; ++i) {
    *status = readTraceLine();
    if (*status == kEndOfInput) return false;
  }
  return true;
}

// Moves past count lines whose text nothing looks at, without copying a
// plain one; false at end of input.
bool passLines(int count, int16_t* status) {
  for (int i = 0; i < count; ++i) {
    *status = skipTraceLine();
    if (*status == kEndOfInput) return false;
  }
  return true;
}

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

bool readRequestHeader(int16_t* appId, int16_t* status) {
  if (!readLines(1, status)) return false;
  *appId = static_cast<int16_t>(
      decimalField(dataOf(traceCursor.lineBuffer) + kColumnAppId));
  return true;
}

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

bool readRequestKind(int16_t* kind, int16_t* status) {
  if (!passLines(1, status) || !readLines(1, status)) return false;
  *kind = findRequestKind(dataOf(traceCursor.lineBuffer) + kColumnRequestName);
  return true;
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

bool readRequestText(RequestTextSink* sink, int16_t* status) {
  if (!passLines(kLinesBeforeText - 1, status)) return false;  // lines 5 to 7
  // Without a sink nothing looks at the text lines: they are passed over
  // up to the empty line that ends the record.
  auto next = sink != nullptr ? readTraceLine : skipTraceLine;
  *status = next();  // line 8
  if (*status == kEndOfInput) return false;
  while (*status != '\n') {
    if (sink != nullptr) sink->textLine(traceCursor.lineBuffer);
    *status = next();
    if (*status == kEndOfInput) return false;
  }
  return true;
}
