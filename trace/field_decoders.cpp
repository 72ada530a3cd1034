#include "trace/field_decoders.h"

#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

constexpr char kTab = '\t';

constexpr char kTracePoint[] = "trace_point";
constexpr size_t kTracePointLength = sizeof kTracePoint - 1;

// The digit value of every byte, looked up rather than computed: each lock
// line of a deadlock is a run of them. The line's end (its line feed, or
// the NUL after its last character; lineBuffer holds only NULs after it)
// has kLineEnd instead.
constexpr int16_t kLineEnd = 0x7FFF;

struct DigitValues {
  int16_t of[256];
};

constexpr DigitValues makeDigitValues() {
  DigitValues values{};
  for (int byte = 0; byte < 256; ++byte) {
    int code = byte < 128 ? byte : byte - 256;  // the byte as a signed char
    values.of[byte] = static_cast<int16_t>(
        (code >= 0 && code <= '9') ? code - '0' : code - ('a' - 10));
  }
  values.of[static_cast<unsigned char>('\0')] = kLineEnd;
  values.of[static_cast<unsigned char>('\n')] = kLineEnd;
  return values;
}

constexpr DigitValues kDigitValues = makeDigitValues();

int digitValue(char c) {
  return kDigitValues.of[static_cast<unsigned char>(c)];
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

const char* findKeyword(const char* line, const char* keyword) {
  const char first = keyword[0];
  if (first == '\0') return line;
  const char* rest = keyword + 1;
  const size_t restLength = std::strlen(rest);
  for (const char* p = std::strchr(line, first); p != nullptr;
       p = std::strchr(p + 1, first)) {
    if (std::strncmp(p + 1, rest, restLength) == 0) return p;
  }
  return nullptr;
}

int16_t hexByte(const char* p) {
  // A dump byte cut off by the line's end is not in the dump: it reads as 0
  // rather than as the codes of the line feed and the NULs after it.
  int high = digitValue(p[0]);
  int low = digitValue(p[1]);
  if (high == kLineEnd || low == kLineEnd) return 0;
  return static_cast<int16_t>(16 * high + low);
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
  name->row =
      static_cast<uint16_t>(p[17] == ' ' ? hexByte(p + 18) : hexByte(p + 17));
  name->lockType = static_cast<uint8_t>(hexByte(p + 20));
}

int32_t decimalField(const char* p) {
  uint32_t value = 0;  // unsigned: garbage wraps instead of overflowing
  for (; *p != '\0' && *p != ';' && *p != ' ' && *p != '\n'; ++p) {
    value =
        10u * value + static_cast<uint32_t>(static_cast<signed char>(*p) - '0');
  }
  return static_cast<int32_t>(value);
}

int16_t traceRecordNumber(const char* line) {
  // The trace tool writes the keyword at the data column, and no earlier
  // occurrence can begin in the one or eight characters before it: that
  // one would overlap this one, and the keyword overlaps a copy of itself
  // only in its last letter. Elsewhere it is sought.
  const char* keyword = line + dataColumn(line);
  if (std::memcmp(keyword, kTracePoint, kTracePointLength) != 0) {
    keyword = findKeyword(line, kTracePoint);
    if (keyword == nullptr) return 0;
  }
  // The value lies 12 characters after the keyword's first one, which the
  // line must reach.
  if (keyword[kTracePointLength] == '\0') return 0;
  const char* p = keyword + kTracePointLength + 1;
  while (*p == ' ' || *p == kTab) ++p;
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  uint32_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) value = 10u * value + (*p - '0');
  if (negative) value = 0u - value;
  return static_cast<int16_t>(value);
}

int32_t keywordField(const char* line, const char* keyword, int offset) {
  const char* found = findKeyword(line, keyword);
  if (found == nullptr) return 0;
  const char* p = fieldAt(found, offset);
  return p == nullptr ? 0 : decimalField(p);
}

namespace {

// The identifiers of both record kinds begin "1."; at a candidate position
// of that pair, compares the rest.
unsigned tracePointsAt(const char* p) {
  static const size_t deadlockRest = std::strlen(kDeadlockTracePoint + 2);
  static const size_t requestRest = std::strlen(kRequestTracePoint + 2);
  unsigned found = 0;
  if (std::strncmp(p + 2, kDeadlockTracePoint + 2, deadlockRest) == 0) {
    found |= kHasDeadlockPoint;
  }
  if (std::strncmp(p + 2, kRequestTracePoint + 2, requestRest) == 0) {
    found |= kHasRequestPoint;
  }
  return found;
}

}  // namespace

unsigned findTracePoints(const char* line) {
  unsigned found = 0;
#ifdef __SSE2__
  // Every line of the trace passes here: look at 16 bytes at a time for a
  // '1' directly followed by '.', up to the line's NUL. Reads stay within
  // lineBuffer's size, to which every caller's line belongs.
  static_assert(kLineBufferSize % 16 == 0, "whole 16-byte blocks");
  const __m128i ones = _mm_set1_epi8('1');
  const __m128i dots = _mm_set1_epi8('.');
  const __m128i nuls = _mm_setzero_si128();
  unsigned carry = 0;  // the previous block ended with a '1'
  for (int i = 0; i < kLineBufferSize; i += 16) {
    __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + i));
    unsigned one =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, ones)));
    unsigned dot =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, dots)));
    unsigned nul =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, nuls)));
    if (carry && (dot & 1)) found |= tracePointsAt(line + i - 1);
    unsigned pairs = one & (dot >> 1);        // bit j: "1." at i + j
    if (nul != 0) pairs &= (nul & -nul) - 1;  // only before the NUL
    for (; pairs != 0; pairs &= pairs - 1) {
      found |= tracePointsAt(line + i + __builtin_ctz(pairs));
    }
    if (nul != 0) break;
    carry = one >> 15;
  }
#else
  for (const char* p = line; *p != '\0'; ++p) {
    if (p[0] == '1' && p[1] == '.') found |= tracePointsAt(p);
  }
#endif
  return found;
}
