#include "base/number_text.h"

#include <charconv>
#include <cstring>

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

namespace {

constexpr char kPutBlanks[] = "                        ";
static_assert(sizeof kPutBlanks == kPutWidthLimit + 1, "a blank a column");

// length digits (and sign) at digits, right-aligned in width columns at to.
char* putAligned(char* to, const char* digits, int length, int width) {
  // The blanks for every width at once, as one store; the digits after.
  std::memcpy(to, kPutBlanks, kPutWidthLimit);
  if (width > kPutWidthLimit) width = kPutWidthLimit;
  int pad = width > length ? width - length : 0;
  std::memcpy(to + pad, digits, static_cast<size_t>(length));
  return to + pad + length;
}

}  // namespace

char* putUnsigned(char* to, uint64_t value, int width) {
  char digits[kDigitsRoom];
  char* last = std::to_chars(digits, digits + kDigitsRoom, value).ptr;
  return putAligned(to, digits, static_cast<int>(last - digits), width);
}

char* putDecimal(char* to, int64_t value, int width) {
  char digits[kDigitsRoom];
  char* last = std::to_chars(digits, digits + kDigitsRoom, value).ptr;
  return putAligned(to, digits, static_cast<int>(last - digits), width);
}

void putZeroPadded(char* to, int64_t value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    to[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}
