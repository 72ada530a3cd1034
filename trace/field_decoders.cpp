#include "trace/field_decoders.h"

#include <cstring>

namespace {

constexpr char kTab = '\t';

int digitValue(char c) {
  int code = static_cast<signed char>(c);
  return (code >= 0 && code <= '9') ? code - '0' : code - ('a' - 10);
}

// The field that begins offset characters after start, or nullptr when the
// line ends before it.
const char* fieldAt(const char* start, int offset) {
  for (int i = 0; i < offset; ++i) {
    if (start[i] == '\0') return nullptr;
  }
  return start + offset;
}

}  // namespace

int dataColumn(const char* line) { return line[0] == kTab ? 1 : 8; }

int16_t hexByte(const char* p) {
  return static_cast<int16_t>(16 * digitValue(p[0]) + digitValue(p[1]));
}

uint16_t hexWord(const char* p) {
  int low = hexByte(p);
  int high = p[2] == ' ' ? hexByte(p + 3) : hexByte(p + 2);
  return static_cast<uint16_t>(low + 256 * (high & 0xFF));
}

uint32_t hex24(const char* p) {
  return hexWord(p) + 65536u * static_cast<uint32_t>(hexByte(p + 5));
}

uint32_t hexDword(const char* p) {
  return hexWord(p) + 65536u * static_cast<uint32_t>(hexWord(p + 5));
}

void decodeLockName(const char* p, LockName* name) {
  name->fileId = hexWord(p);
  name->page = hex24(p + 10);
  name->row = static_cast<uint16_t>(p[17] == ' ' ? hexByte(p + 18)
                                                 : hexByte(p + 17));
  name->lockType = static_cast<uint8_t>(hexByte(p + 20));
}

int32_t decimalField(const char* p) {
  uint32_t value = 0;  // unsigned: garbage wraps instead of overflowing
  for (; *p != '\0' && *p != ';' && *p != ' ' && *p != '\n'; ++p) {
    value = 10u * value +
            static_cast<uint32_t>(static_cast<signed char>(*p) - '0');
  }
  return static_cast<int32_t>(value);
}

int16_t traceRecordNumber(const char* line) {
  const char* keyword = std::strstr(line, "trace_point");
  if (keyword == nullptr) return 0;
  const char* p = fieldAt(keyword, 12);
  if (p == nullptr) return 0;
  while (*p == ' ' || *p == kTab) ++p;
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  uint32_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) value = 10u * value + (*p - '0');
  if (negative) value = 0u - value;
  return static_cast<int16_t>(value);
}

int32_t keywordField(const char* line, const char* keyword, int offset) {
  const char* found = std::strstr(line, keyword);
  if (found == nullptr) return 0;
  const char* p = fieldAt(found, offset);
  return p == nullptr ? 0 : decimalField(p);
}

unsigned findTracePoints(const char* line) {
  // Both identifiers are "1." and more; search on the dot, compare the rest.
  static const size_t deadlockRest = std::strlen(kDeadlockTracePoint + 1);
  static const size_t requestRest = std::strlen(kRequestTracePoint + 1);
  unsigned found = 0;
  if (line[0] == '\0') return found;
  for (const char* p = line + 1; (p = std::strchr(p, '.')); ++p) {
    if (p[-1] != '1') continue;
    if (std::strncmp(p, kDeadlockTracePoint + 1, deadlockRest) == 0) {
      found |= kHasDeadlockPoint;
    }
    if (std::strncmp(p, kRequestTracePoint + 1, requestRest) == 0) {
      found |= kHasRequestPoint;
    }
  }
  return found;
}
