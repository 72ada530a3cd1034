#include "base/number_text.h"

#include <charconv>

namespace {

// Room for the blanks of the widths the report uses before the digits, and
// for the 20 digits of the largest 64-bit number and a sign.
constexpr int kPadRoom = 16;
constexpr int kDigitsRoom = 24;

// The digits are written at buffer + kPadRoom, up to last; they go out with
// the blanks before them in one append.
void appendAligned(std::string* text, char* buffer, const char* last,
                   int width) {
  char* first = buffer + kPadRoom;
  int pad = width - static_cast<int>(last - first);
  if (pad > kPadRoom) {
    text->append(static_cast<size_t>(pad - kPadRoom), ' ');
    pad = kPadRoom;
  }
  for (; pad > 0; --pad) *--first = ' ';
  text->append(first, static_cast<size_t>(last - first));
}

}  // namespace

void appendDecimal(std::string* text, int64_t value, int width) {
  char buffer[kPadRoom + kDigitsRoom];
  char* last =
      std::to_chars(buffer + kPadRoom, buffer + sizeof buffer, value).ptr;
  appendAligned(text, buffer, last, width);
}

void appendUnsigned(std::string* text, uint64_t value, int width) {
  char buffer[kPadRoom + kDigitsRoom];
  char* last =
      std::to_chars(buffer + kPadRoom, buffer + sizeof buffer, value).ptr;
  appendAligned(text, buffer, last, width);
}

void appendHex(std::string* text, uint64_t value, int digits) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  char buffer[kDigitsRoom];
  char* end = buffer + kDigitsRoom;
  char* first = end;
  do {
    *--first = kHexDigits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  int length = static_cast<int>(end - first);
  if (digits > length) text->append(static_cast<size_t>(digits - length), '0');
  text->append(first, end);
}

void putZeroPadded(char* to, int64_t value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    to[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}
