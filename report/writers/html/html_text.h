// Texts of the HTML page: anything from the trace or the database, made
// safe to stand in HTML text and attribute values.
//
// Bytes are taken as Latin-1 (latin1.h). The characters HTML gives a
// meaning (& < > " ') become character references. Control bytes, which
// HTML does not allow in text, are shown by visible stand-ins: 0x00 to
// 0x1F as the Unicode control pictures (U+2400 to U+241F, NUL shows as
// "␀"), 0x7F as "␡", and 0x80 to 0x9F as U+FFFD. Tab and line feed stay.
#ifndef VORNKAPE_REPORT_WRITERS_HTML_HTML_TEXT_H_
#define VORNKAPE_REPORT_WRITERS_HTML_HTML_TEXT_H_

#include <cstdint>
#include <string>
#include <string_view>

// The escaped UTF-8 text of bytes, for HTML text or a quoted attribute.
std::string htmlText(std::string_view bytes);

// Appends htmlText(bytes) to *out.
void appendHtmlText(std::string* out, std::string_view bytes);

// text (UTF-8, as htmlText makes it) as a JSON string, quotes included,
// for the page's data block: besides what JSON escapes, '<', '>' and '&'
// become \u003c, \u003e and \u0026, so that the string cannot end or
// open an element around it; U+2028 and U+2029 are escaped too.
std::string pageJsonString(std::string_view text);

// The time of seconds since 1970 and milliseconds, in local time, as the
// page shows it: "1992-03-05 14:07:09 +00:00", with ".250" after the
// seconds when milliseconds is not 0. "unknown time" when the seconds
// cannot be shown as a calendar time.
std::string pageTime(int64_t seconds, int milliseconds);

// pageTime for many times in a row, most of them in the same second as the
// one before: each second's local time is reckoned once.
class PageTimes {
 public:
  // pageTime(seconds, milliseconds), valid until the next call.
  std::string_view text(int64_t seconds, int milliseconds);

 private:
  bool known_ = false;
  int64_t seconds_ = 0;
  std::string iso_;  // isoLocalTime of seconds_
  std::string shown_;
};

#endif  // VORNKAPE_REPORT_WRITERS_HTML_HTML_TEXT_H_
