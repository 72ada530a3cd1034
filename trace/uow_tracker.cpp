#include "trace/uow_tracker.h"

#include <cstring>

#include "base/text.h"
#include "trace/deadlock_model.h"
#include "trace/field_decoders.h"
#include "trace/trace_reader.h"

namespace {

// The entry of application appId: its own when it has one, else a free
// slot, else a new one at the end. A taken slot starts with no unit of work.
int32_t takeUowEntry(int16_t appId) {
  ScanState& s = scanState;
  for (int32_t i = 0; i < s.uowCount; ++i) {
    if (uowTable[i].appId == appId) return i;
  }
  int32_t slot = 0;
  while (slot < s.uowCount && uowTable[slot].startPos != kNoPosition) ++slot;
  if (slot == s.uowCount) {
    if (static_cast<size_t>(s.uowCount) == uowTable.size()) {
      uowTable.push_back(UowEntry{0, kNoPosition});
    }
    ++s.uowCount;
  }
  uowTable[slot] = UowEntry{appId, kNoPosition};
  return slot;
}

// Reads count lines; false at end of input.
bool skipLines(int count, int16_t* status) {
  for (int i = 0; i < count; ++i) {
    *status = readTraceLine();
    if (*status == kEndOfInput) return false;
  }
  return true;
}

// Moves past count lines whose text nothing looks at; false at end of
// input.
bool passLines(int count, int16_t* status) {
  for (int i = 0; i < count; ++i) {
    *status = skipTraceLine();
    if (*status == kEndOfInput) return false;
  }
  return true;
}

}  // namespace

int16_t trackRequestRecord() {
  ScanState& s = scanState;
  const char* line = s.lineBuffer;
  TracePos recordPos = s.linePos;
  int16_t status = 0;

  if (!skipLines(1, &status)) return kEndOfInput;  // line 2
  auto appId = static_cast<int16_t>(
      decimalField(line + dataColumn(line) + kColumnAppId));
  int32_t entry = takeUowEntry(appId);

  if (!passLines(1, &status) || !skipLines(1, &status)) {  // lines 3 and 4
    return kEndOfInput;
  }
  int16_t kind = findRequestKind(line + dataColumn(line) + kColumnRequestName);
  bool ends = kind == kRequestCommit || kind == kRequestRollback;

  // Only an EXECUTE IMMEDIATE's text lines are looked at; the others are
  // passed over up to the empty line that ends the record.
  bool readText = kind == kRequestExecImmediate;
  if (!passLines(3, &status)) return kEndOfInput;  // lines 5 to 7
  status = readText ? readTraceLine() : skipTraceLine();  // line 8
  if (status == kEndOfInput) return kEndOfInput;
  while (status != '\n') {
    if (readText) {
      upperCaseAscii(s.lineBuffer, std::strlen(line));
      ends = std::strstr(line, "COMMIT") != nullptr ||
             std::strstr(line, "ROLLBACK") != nullptr;
    }
    status = readText ? readTraceLine() : skipTraceLine();
    if (status == kEndOfInput) return kEndOfInput;
  }

  if (ends) {
    uowTable[entry].startPos = kNoPosition;
  } else if (uowTable[entry].startPos == kNoPosition) {
    uowTable[entry].startPos = recordPos;
  }
  return status;
}
