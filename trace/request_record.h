// The request record reader: the one place that reads the lines of a
// request record ("1.15.18.7"), for the unit-of-work tracker and the
// statement replay.
//
// A request record is a run of lines; fields are at data columns:
//   1  identification line, containing "1.15.18.7"; its position is the
//      record's position
//   2  header: the application id at data column 4, "tid" and "time" fields
//   3  not read
//   4  request name (8 characters at data column 3), plan creator (17),
//      plan name (26), section number (56)
//   5-7 not read
//   8- text lines, up to and including the first empty line; a record
//      whose closing empty line is missing ends before the first text line
//      that holds a record identifier ("1.4.35.5" or "1.15.18.7"), which
//      is the next record's first line and never statement text
//
// The reader works step by step on traceCursor.lineBuffer, so that a caller
// can stop after any step and go on with the line then in the buffer (the
// replay looks again at the header line of another application's record).
// Every step reads with readTraceLine, stores its status in *status and
// returns false when the input ended (the buffer then still holds the last
// line read).
#ifndef VORNKAPE_TRACE_REQUEST_RECORD_H_
#define VORNKAPE_TRACE_REQUEST_RECORD_H_

#include <cstdint>

#include "trace/deadlock_model.h"
#include "trace/field_decoders.h"
#include "trace/scan_state.h"
#include "trace/trace_reader.h"

// Data columns of the request record's fields.
constexpr int kColumnAppId = 4;
constexpr int kColumnRequestName = 3;
constexpr int kColumnPlanCreator = 17;
constexpr int kColumnPlanName = 26;
constexpr int kColumnSection = 56;
constexpr int kPlanFieldLength = 8;

// The thread and time fields of a header line.
struct RequestThread {
  int16_t tid = 0;       // 0 when the line has no "tid"
  bool hasTime = false;  // the line has a "time" field
  int32_t tick = 0;
};

// The fields of a request line.
struct RequestFields {
  int16_t kind = kRequestUnknown;
  // At most 8 characters each, ending before the first blank or the end of
  // the line; NUL-terminated.
  char planCreator[kPlanFieldLength + 1] = {};
  char planName[kPlanFieldLength + 1] = {};
  int16_t section = 0;
};

// Reads line 2, the header, after the identification line; *appId is its
// application id.
inline bool readRequestHeader(int16_t* appId, int16_t* status);

// The thread and time of the header line now in lineBuffer.
RequestThread decodeRequestThread();

// Reads lines 3 and 4 (line 3 passed over); *kind is the kind of the
// request line.
inline bool readRequestKind(int16_t* kind, int16_t* status);

// The fields of the request line now in lineBuffer.
RequestFields decodeRequestFields();

// The application id of a header line and the kind of a request line that
// lie in the reader's buffer (BufferedRecord, trace/trace_reader.h), length
// bytes with their line feed: what readRequestHeader and readRequestKind
// find in them once copied into lineBuffer.
int16_t bufferedHeaderAppId(const char* line, size_t length);
int16_t bufferedRequestKind(const char* line, size_t length);

// Receives a record's text lines. The line lies in lineBuffer and may be
// changed in place; it is gone after the call.
class RequestTextSink {
 public:
  virtual ~RequestTextSink() = default;
  virtual void textLine(char* line) = 0;
};

// Reads lines 5 to 8 and the record's text lines up to the line that ends
// them, handing each text line to sink. The text ends at an empty line,
// which belongs to the record (*status is then '\n'), or before a line
// that holds a record identifier: that line is then in lineBuffer, with
// its linePos and linePoints, for the caller to read as the record it
// begins (requestEndedAtRecord). Lines nothing looks at (3, 5 to 7, and
// plain text lines when sink is null) are passed over without being
// copied into lineBuffer (skipTraceLine); on a true return with a sink the
// ending line is in lineBuffer.
inline bool readRequestText(RequestTextSink* sink, int16_t* status);

// Counts the line now in lineBuffer in insideRecordMarks when it carries a
// record identifier though it was read inside a record rather than as a
// record's first line, and keeps hiddenRequestPos (trace/uow_records.h)
// when that identifier is a request's. The readers here call it for every line
// after a record's first; the scan calls it for the lines of a deadlock
// record.
inline void noteHiddenRequestLine() {
  if (traceScan().cursor.linePoints == 0) return;
  ++traceScan().insideRecordMarks;
  if ((traceScan().cursor.linePoints & kHasRequestPoint) &&
      traceScan().cursor.linePos > traceScan().hiddenRequestPos) {
    traceScan().hiddenRequestPos = traceScan().cursor.linePos;
  }
}

// After readRequestText returned true: the record ended before the line now
// in lineBuffer, which holds a record identifier and is the next record's
// first line.
inline bool requestEndedAtRecord(int16_t status) {
  return status != '\n' && traceScan().cursor.linePoints != 0;
}

// The readers are defined here, so that the scan's tracker, which reads
// every request record of the trace, runs them without calls.
namespace request_record_internal {

// Lines 5 to 8 of a request record follow its request line.
constexpr int kLinesBeforeText = 4;

inline bool readLines(int count, int16_t* status) {
  for (int i = 0; i < count; ++i) {
    *status = readTraceLine();
    if (*status == kEndOfInput) return false;
    noteHiddenRequestLine();
  }
  return true;
}

// Moves past count lines whose text nothing looks at, without copying a
// plain one; false at end of input.
inline bool passLines(int count, int16_t* status) {
  for (int i = 0; i < count; ++i) {
    *status = skipTraceLine();
    if (*status == kEndOfInput) return false;
    noteHiddenRequestLine();
  }
  return true;
}

inline const char* dataOf(const char* line) { return line + dataColumn(line); }

}  // namespace request_record_internal

inline bool readRequestHeader(int16_t* appId, int16_t* status) {
  using namespace request_record_internal;
  if (!readLines(1, status)) return false;
  *appId = static_cast<int16_t>(
      decimalField(dataOf(traceScan().cursor.lineBuffer) + kColumnAppId));
  return true;
}

inline bool readRequestKind(int16_t* kind, int16_t* status) {
  using namespace request_record_internal;
  if (!passLines(1, status) || !readLines(1, status)) return false;
  *kind = findRequestKind(dataOf(traceScan().cursor.lineBuffer) +
                          kColumnRequestName);
  return true;
}

inline bool readRequestText(RequestTextSink* sink, int16_t* status) {
  using namespace request_record_internal;
  // Without a sink nothing looks at lines 5 to 7 or the text: where they
  // are plain and buffered, they are passed over in one go.
  if (sink == nullptr && skipToRecordEnd(kLinesBeforeText - 1, status)) {
    return true;
  }
  if (!passLines(kLinesBeforeText - 1, status)) return false;  // lines 5 to 7
  // Without a sink nothing looks at the text lines: they are passed over
  // up to the empty line that ends the record.
  for (;;) {
    *status = sink != nullptr ? readTraceLine() : skipTraceLine();
    if (*status == kEndOfInput) return false;
    if (*status == '\n') return true;
    // A record identifier begins the next record: the empty line that
    // should have ended this one is missing.
    if (traceScan().cursor.linePoints != 0) return true;
    if (sink != nullptr) sink->textLine(traceScan().cursor.lineBuffer);
  }
}

#endif  // VORNKAPE_TRACE_REQUEST_RECORD_H_
