/*
 * Turns raw bytes and times into text for the page. htmlText and appendHtmlText read their input
 * as Latin-1 and write escaped UTF-8. pageJsonString quotes text for JSON but copies bytes from
 * 0x80 up unchanged, so it wants UTF-8 already, such as htmlText's result. pageTime and
 * PageTimes::text share appendShown, which cuts its pieces from isoLocalTime's fixed layout;
 * PageTimes keeps the last second's text between calls.
 */
#include "report/writers/html/html_text.h"

#include <array>
#include <cstdint>
#include <cstdio>

#include "report/iso_time.h"

namespace {

constexpr unsigned char kFirstPrintable = 0x20;
constexpr unsigned char kDelete = 0x7F;
constexpr unsigned char kFirstC1 = 0x80;
constexpr unsigned char kLastC1 = 0x9F;

// The bytes that stand for themselves in the page's text: printable ASCII
// but for the five HTML gives a meaning, and tab and line feed.
constexpr std::array<bool, 256> kPlainBytes = [] {
  // All entries start false, so bytes from 0x7F up are never plain. Tab and line feed lie below
  // the loop's range and are set after it.
  std::array<bool, 256> plain{};
  for (int byte = kFirstPrintable; byte < kDelete; ++byte) plain[byte] = true;
  for (char c : {'&', '<', '>', '"', '\''}) {
    plain[static_cast<unsigned char>(c)] = false;
  }
  plain['\t'] = true;
  plain['\n'] = true;
  return plain;
}();

// U+2400 + byte: the control picture of a C0 control byte.
void appendControlPicture(unsigned char byte, std::string* out) {
  // Code points in this range take three bytes of UTF-8: byte 0x01 gives U+2401, written E2 90 81.
  unsigned code = 0x2400 + byte;
  out->push_back(static_cast<char>(0xE0 | (code >> 12)));
  out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
  out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
}

// Expects a byte that kPlainBytes marks false; a plain letter would reach the last branch and come
// out as two wrong bytes.
void appendEscaped(unsigned char byte, std::string* out) {
  switch (byte) {
    case '&':
      *out += "&amp;";
      return;
    case '<':
      *out += "&lt;";
      return;
    case '>':
      *out += "&gt;";
      return;
    case '"':
      *out += "&quot;";
      return;
    case '\'':
      *out += "&#39;";
      return;
    default:
      break;
  }
  if (byte < kFirstPrintable) {
    appendControlPicture(byte, out);
  } else if (byte == kDelete) {
    *out += "\xE2\x90\xA1";  // U+2421
  } else if (byte >= kFirstC1 && byte <= kLastC1) {
    *out += "\xEF\xBF\xBD";  // U+FFFD
  } else {                   // a Latin-1 letter or sign: two bytes of UTF-8
    // The top two bits go into the first byte and the low six into the second: 0xE9 becomes C3 A9.
    out->push_back(static_cast<char>(0xC0 | (byte >> 6)));
    out->push_back(static_cast<char>(0x80 | (byte & 0x3F)));
  }
}

}  // namespace

// Copies plain stretches whole and stops only at bytes to escape: "a&b" appends "a", the entity,
// then "b" after the loop. Escaping a result again would escape its ampersands too.
void appendHtmlText(std::string* out, std::string_view bytes) {
  size_t run = 0;  // where the bytes not yet appended start
  for (size_t i = 0; i < bytes.size(); ++i) {
    auto byte = static_cast<unsigned char>(bytes[i]);
    if (kPlainBytes[byte]) continue;
    out->append(bytes.data() + run, i - run);
    appendEscaped(byte, out);
    run = i + 1;
  }
  out->append(bytes.data() + run, bytes.size() - run);
}

std::string htmlText(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  appendHtmlText(&out, bytes);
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
      // With the loop's own step this passes all three bytes of the separator.
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out + "\"";
}

namespace {

// The page's form of isoLocalTime's "1992-03-05T14:07:09.250+00:00".
void appendShown(std::string_view iso, int milliseconds, std::string* out) {
  if (iso.empty()) {
    *out += "unknown time";
    return;
  }
  // The pieces are cut by position: date at 0, time at 11, fraction at 19, zone offset at 23. A
  // text that is not empty must have this full layout, as substr throws when it starts past the
  // end.
  out->append(iso.substr(0, 10));
  out->push_back(' ');
  out->append(iso.substr(11, 8));
  if (milliseconds != 0) out->append(iso.substr(19, 4));
  out->push_back(' ');
  out->append(iso.substr(23));
}

}  // namespace

std::string pageTime(int64_t seconds, int milliseconds) {
  std::string shown;
  appendShown(isoLocalTime(seconds, milliseconds), milliseconds, &shown);
  return shown;
}

// The view points into shown_, so the next call overwrites it; copy the text to keep it.
std::string_view PageTimes::text(int64_t seconds, int milliseconds) {
  shown_.clear();
  // Such a value does not fit the three digits patched below, so it goes to isoLocalTime whole and
  // leaves the kept second alone.
  if (milliseconds < 0 || milliseconds > 999) {
    appendShown(isoLocalTime(seconds, milliseconds), milliseconds, &shown_);
    return shown_;
  }
  // known_ makes the first call fill iso_ whatever seconds_ holds.
  if (!known_ || seconds != seconds_) {
    iso_ = isoLocalTime(seconds, 0);
    seconds_ = seconds;
    known_ = true;
  }
  // "YYYY-MM-DDTHH:MM:SS.mmm+hh:mm": the milliseconds at 20 to 22.
  constexpr size_t kMilliseconds = 20;
  // All three digits are written on each call, so none stay from the one before: 7 gives 007. The
  // size check keeps an empty iso_ untouched for appendShown.
  if (iso_.size() > kMilliseconds + 2) {
    iso_[kMilliseconds] = static_cast<char>('0' + milliseconds / 100);
    iso_[kMilliseconds + 1] = static_cast<char>('0' + milliseconds / 10 % 10);
    iso_[kMilliseconds + 2] = static_cast<char>('0' + milliseconds % 10);
  }
  appendShown(iso_, milliseconds, &shown_);
  return shown_;
}
