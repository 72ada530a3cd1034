#include "base/number_text.h"

#include <charconv>

namespace {

// Enough for the 20 digits of the largest 64-bit number and a sign.
constexpr int kDigitsSize = 24;

void appendAligned(std::string* text, const char* first, const char* last,
                   int width) {
  int length = static_cast<int>(last - first);
  if (width > length) text->append(static_cast<size_t>(width - length), ' ');
  text->append(first, last);
}

}  // namespace

void appendDecimal(std::string* text, int64_t value, int width) {
  char digits[kDigitsSize];
  char* last = std::to_chars(digits, digits + kDigitsSize, value).ptr;
  appendAligned(text, digits, last, width);
}

void appendUnsigned(std::string* text, uint64_t value, int width) {
  char digits[kDigitsSize];
  char* last = std::to_chars(digits, digits + kDigitsSize, value).ptr;
  appendAligned(text, digits, last, width);
}

void appendHex(std::string* text, uint64_t value, int digits) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  char buffer[kDigitsSize];
  char* end = buffer + kDigitsSize;
  char* first = end;
  do {
    *--first = kHexDigits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  int length = static_cast<int>(end - first);
  if (digits > length) text->append(static_cast<size_t>(digits - length), '0');
  text->append(first, end);
}
