/*
 * Maps raw bytes to UTF-8 text that a database column can hold, and maps that text back to bytes.
 */
#include "store/stored_text.h"

#include "report/latin1.h"

namespace {

constexpr char kNulSign[] = "\xE2\x90\x80";  // U+2400

}  // namespace

std::string storedText(const std::string& bytes) {
  std::string utf8 = latin1ToUtf8(bytes);
  if (utf8.find('\0') == std::string::npos) return utf8;
  std::string out;
  out.reserve(utf8.size() + 8);
  for (char c : utf8) {
    if (c == '\0') {
      out += kNulSign;
    } else {
      out += c;
    }
  }
  return out;
}

std::string bytesOfStoredText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if ((c == 0xC2 || c == 0xC3) && i + 1 < text.size() &&
        (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) {
      auto next = static_cast<unsigned char>(text[++i]);
      // The lead byte's low two bits become the top two of the result: C3 A9 gives C0 | 29, the
      // byte E9.
      out += static_cast<char>(((c & 0x03) << 6) | (next & 0x3F));
    } else if (c == 0xE2 && text.compare(i, 3, kNulSign) == 0) {
      out += '\0';
      // The loop's own step passes the sign's third byte.
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}
