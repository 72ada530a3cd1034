/*
 * Turns ISO 8601 texts into stretches of milliseconds since 1970, and seconds back into short
 * local texts. Reading goes in two steps: readFields walks the text with one shared position and
 * fills Fields, then toSeconds converts these, through calendar arithmetic if an offset was given
 * and through mktime under TZ if not. The precision noted while reading decides where the stretch
 * ends.
 */
#include "report/local_time.h"

#include <cstdio>
#include <ctime>

#include "base/civil_date.h"

namespace {

constexpr int64_t kMsPerSecond = 1000;
constexpr int64_t kSecondsPerMinute = 60;
constexpr int64_t kSecondsPerHour = 3600;
constexpr int64_t kSecondsPerDay = 86400;
constexpr int kTmYearBase = 1900;

// What a text gave last: the stretch it names is one of these.
enum class Precision { kDay, kHour, kMinute, kSecond, kMillisecond };

// Parts the text leaves out stay 0, so a shorter text names the start of its stretch:
// "2026-12-21T09" is read as 09:00:00.000 with a precision of an hour.
struct Fields {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int millisecond = 0;
  Precision precision = Precision::kDay;
  bool hasOffset = false;
  int offsetSeconds = 0;  // east of UTC
};

// Reads exactly count digits at *pos into *value.
bool readDigits(const std::string& text, size_t* pos, int count, int* value) {
  // Works on a local result, so that a failure leaves both *pos and *value as they were. Signs and
  // blanks are refused, and the value's range is left for the caller to check.
  int result = 0;
  for (int i = 0; i < count; ++i) {
    size_t at = *pos + static_cast<size_t>(i);
    if (at >= text.size() || text[at] < '0' || text[at] > '9') return false;
    result = result * 10 + (text[at] - '0');
  }
  *pos += static_cast<size_t>(count);
  *value = result;
  return true;
}

// Moves on only when the character matches, so callers can try one alternative after another at
// the same place.
bool accept(const std::string& text, size_t* pos, char c) {
  if (*pos < text.size() && text[*pos] == c) {
    ++*pos;
    return true;
  }
  return false;
}

// 2024 and 2000 are leap years, 1900 is not.
bool isLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month must be 1 to 12, as it indexes the table.
int daysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// Stops with success at the first missing separator and leaves the position there for readOffset:
// "09:14+01:00" ends at the plus with a precision of a minute. Once a separator is taken, its
// digits must follow.
bool readClock(const std::string& text, size_t* pos, Fields* f) {
  if (!readDigits(text, pos, 2, &f->hour)) return false;
  f->precision = Precision::kHour;
  if (!accept(text, pos, ':')) return true;
  if (!readDigits(text, pos, 2, &f->minute)) return false;
  f->precision = Precision::kMinute;
  if (!accept(text, pos, ':')) return true;
  if (!readDigits(text, pos, 2, &f->second)) return false;
  f->precision = Precision::kSecond;
  if (!accept(text, pos, '.') && !accept(text, pos, ',')) return true;
  // The first digit counts hundreds of milliseconds, the next tens, then ones: ".25" gives 200 +
  // 50 = 250. Later digits are passed over but add nothing.
  int digits = 0, scale = 100;
  while (*pos < text.size() && text[*pos] >= '0' && text[*pos] <= '9') {
    if (digits < 3) f->millisecond += (text[*pos] - '0') * scale;
    scale /= 10;
    ++digits;
    ++*pos;
  }
  f->precision = Precision::kMillisecond;
  return digits > 0;
}

// Must use up the rest of the text; anything left over makes the whole text invalid. With nothing
// to read, hasOffset stays false, which means local time.
bool readOffset(const std::string& text, size_t* pos, Fields* f) {
  if (*pos == text.size()) return true;
  if (accept(text, pos, 'Z') || accept(text, pos, 'z')) {
    f->hasOffset = true;
    return *pos == text.size();
  }
  int sign = accept(text, pos, '+') ? 1 : accept(text, pos, '-') ? -1 : 0;
  int hours = 0, minutes = 0;
  if (sign == 0 || !readDigits(text, pos, 2, &hours)) return false;
  // The colon is optional but the minutes after it are not: "+05:30" and "+0530" both give 19800
  // seconds, "+05:" is refused.
  if (*pos < text.size()) {
    accept(text, pos, ':');
    if (!readDigits(text, pos, 2, &minutes)) return false;
  }
  if (hours > 23 || minutes > 59 || *pos != text.size()) return false;
  f->hasOffset = true;
  f->offsetSeconds = sign * static_cast<int>(hours * kSecondsPerHour +
                                             minutes * kSecondsPerMinute);
  return true;
}

bool readFields(const std::string& text, Fields* f) {
  size_t pos = 0;
  if (!readDigits(text, &pos, 4, &f->year) || !accept(text, &pos, '-') ||
      !readDigits(text, &pos, 2, &f->month) || !accept(text, &pos, '-') ||
      !readDigits(text, &pos, 2, &f->day)) {
    return false;
  }
  // Taking a separator commits the text to a clock, so "2026-12-21T" fails. Without one an offset
  // may follow the date directly, which names that day in the given zone.
  if (accept(text, &pos, 'T') || accept(text, &pos, 't') ||
      accept(text, &pos, ' ')) {
    if (!readClock(text, &pos, f)) return false;
  }
  if (!readOffset(text, &pos, f)) return false;
  // The month is checked before daysInMonth uses it; the order of these tests matters.
  return f->month >= 1 && f->month <= 12 && f->day >= 1 &&
         f->day <= daysInMonth(f->year, f->month) && f->hour <= 23 &&
         f->minute <= 59 && f->second <= 59;
}

// Seconds since 1970 of a civil time; in local time unless an offset is
// given. dayAdd moves the date by whole days first (the end of a day
// stretch, which in local time need not be 24 hours later).
bool toSeconds(const Fields& f, int dayAdd, int64_t* seconds) {
  // East of UTC the clock is ahead, so the offset is subtracted: 10:14:05+01:00 is 09:14:05 UTC.
  // TZ plays no part here.
  if (f.hasOffset) {
    int64_t days = daysFromCivil({f.year, f.month, f.day}) + dayAdd;
    *seconds = days * kSecondsPerDay + f.hour * kSecondsPerHour +
               f.minute * kSecondsPerMinute + f.second - f.offsetSeconds;
    return true;
  }
  std::tm local{};
  local.tm_year = f.year - kTmYearBase;
  local.tm_mon = f.month - 1;
  // The day may run past the end of the month; mktime carries it over, so December 32 becomes
  // January 1.
  local.tm_mday = f.day + dayAdd;
  local.tm_hour = f.hour;
  local.tm_min = f.minute;
  local.tm_sec = f.second;
  // A negative value lets mktime find out itself whether daylight saving time holds on that date.
  local.tm_isdst = -1;
  std::time_t when = std::mktime(&local);
  if (when == static_cast<std::time_t>(-1) &&
      local.tm_year + kTmYearBase != 1969) {
    return false;
  }
  *seconds = static_cast<int64_t>(when);
  return true;
}

int64_t stretchLength(Precision precision) {
  switch (precision) {
    case Precision::kDay:
      return kSecondsPerDay * kMsPerSecond;
    case Precision::kHour:
      return kSecondsPerHour * kMsPerSecond;
    case Precision::kMinute:
      return kSecondsPerMinute * kMsPerSecond;
    case Precision::kSecond:
      return kMsPerSecond;
    case Precision::kMillisecond:
      return 1;
  }
  return 1;
}

}  // namespace

// *stretch is written only on success; a refused text leaves the caller's value alone.
bool parseIsoTime(const std::string& text, TimeStretch* stretch) {
  Fields f;
  int64_t start = 0;
  if (!readFields(text, &f) || !toSeconds(f, 0, &start)) return false;
  TimeStretch result;
  result.startMs = start * kMsPerSecond + f.millisecond;
  // The end of a day is the next midnight, converted on its own, because a local day with a clock
  // change is not 24 hours long. Shorter stretches have a fixed length.
  if (f.precision == Precision::kDay) {
    int64_t end = 0;
    if (!toSeconds(f, 1, &end)) return false;
    result.endMs = end * kMsPerSecond;
  } else {
    result.endMs = result.startMs + stretchLength(f.precision);
  }
  *stretch = result;
  return true;
}

std::string localTimeText(int64_t seconds, bool withSeconds) {
  std::tm local{};
  auto when = static_cast<std::time_t>(seconds);
  // Room for any value of the fields, though the year check below keeps
  // the text at 16 characters.
  char text[64];
  // The first test catches seconds that do not fit the platform's time_t. The years are held to 0
  // to 9999 so that "%04d" gives four digits; they are tested last, once localtime_r has filled
  // the fields.
  if (static_cast<int64_t>(when) != seconds ||
      localtime_r(&when, &local) == nullptr || local.tm_year < -kTmYearBase ||
      local.tm_year > 9999 - kTmYearBase) {
    // Escaped so that no question marks before a dash read as a trigraph.
    return withSeconds ? "???\?-?\?-?? ??:??:??" : "???\?-?\?-?? ??:??";
  }
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d",
                local.tm_year + kTmYearBase, local.tm_mon + 1, local.tm_mday,
                local.tm_hour, local.tm_min);
  std::string result = text;
  if (withSeconds) {
    std::snprintf(text, sizeof text, ":%02d", local.tm_sec);
    result += text;
  }
  return result;
}
