#include "report/writers/html/html_text.h"

#include <cstdint>
#include <cstdio>

#include "report/iso_time.h"
#include "report/latin1.h"

namespace {

constexpr unsigned char kFirstPrintable = 0x20;
constexpr unsigned char kDelete = 0x7F;
constexpr unsigned char kFirstC1 = 0x80;
constexpr unsigned char kLastC1 = 0x9F;

// U+2400 + byte: the control picture of a C0 control byte.
void appendControlPicture(unsigned char byte, std::string* out) {
  unsigned code = 0x2400 + byte;
  out->push_back(static_cast<char>(0xE0 | (code >> 12)));
  out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
  out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
}

}  // namespace

std::string htmlText(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '&':
        out += "&amp;";
        continue;
      case '<':
        out += "&lt;";
        continue;
      case '>':
        out += "&gt;";
        continue;
      case '"':
        out += "&quot;";
        continue;
      case '\'':
        out += "&#39;";
        continue;
      case '\t':
      case '\n':
        out.push_back(c);
        continue;
      default:
        break;
    }
    if (byte < kFirstPrintable) {
      appendControlPicture(byte, &out);
    } else if (byte == kDelete) {
      out += "\xE2\x90\xA1";  // U+2421
    } else if (byte >= kFirstC1 && byte <= kLastC1) {
      out += "\xEF\xBF\xBD";  // U+FFFD
    } else {
      out += latin1ToUtf8(std::string_view(&c, 1));
    }
  }
  return out;
}

std::string pageJsonString(std::string_view text) {
  std::string out = "\"";
  out.reserve(text.size() + 2);
  char code[8];
  for (size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    switch (text[i]) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '<':
        out += "\\u003c";
        continue;
      case '>':
        out += "\\u003e";
        continue;
      case '&':
        out += "\\u0026";
        continue;
      default:
        break;
    }
    if (byte < kFirstPrintable) {
      std::snprintf(code, sizeof code, "\\u%04x", byte);
      out += code;
    } else if (byte == 0xE2 && i + 2 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028"
                                                             : "\\u2029";
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out + "\"";
}

std::string pageTime(int64_t seconds, int milliseconds) {
  // "1992-03-05T14:07:09.250+00:00" from isoLocalTime.
  std::string iso = isoLocalTime(seconds, milliseconds);
  if (iso.empty()) return "unknown time";
  std::string shown = iso.substr(0, 10) + " " + iso.substr(11, 8);
  if (milliseconds != 0) shown += iso.substr(19, 4);
  return shown + " " + iso.substr(23);
}
