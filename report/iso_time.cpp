#include "report/iso_time.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "base/civil_date.h"
#include "base/number_text.h"
#include "report/time_text.h"

namespace {

constexpr int kTmYearBase = 1900;
constexpr int kLastYearShown = 9999;
constexpr int kSecondsPerMinute = 60;
constexpr int kMinutesPerHour = 60;
constexpr int64_t kMillisecondsPerSecond = 1000;

}  // namespace

namespace {

constexpr int64_t kSecondsPerHour = 3600;
constexpr int64_t kSecondsPerDay = 86400;
// Times beyond this many seconds from 1970 (some 285 million years) are
// left to the system.
constexpr int64_t kReckonedLimit = int64_t{1} << 53;

struct LocalFields {
  int64_t year = 0;
  int month = 0, day = 0, hour = 0, minute = 0, second = 0;
  long offset = 0;  // seconds east of UTC
};

// The local time of seconds as UTC plus offset.
LocalFields shifted(int64_t seconds, long offset) {
  LocalFields f;
  int64_t local = seconds + offset;
  int64_t days = floorDivide(local, kSecondsPerDay);
  int64_t inDay = local - days * kSecondsPerDay;
  CivilDate date = civilFromDays(days);
  f.year = date.year;
  f.month = date.month;
  f.day = date.day;
  f.hour = static_cast<int>(inDay / kSecondsPerHour);
  f.minute = static_cast<int>(inDay / kSecondsPerMinute % kMinutesPerHour);
  f.second = static_cast<int>(inDay % kSecondsPerMinute);
  f.offset = offset;
  return f;
}

bool systemLocal(int64_t seconds, LocalFields* f) {
  std::tm local{};
  auto when = static_cast<std::time_t>(seconds);
  if (static_cast<int64_t>(when) != seconds ||
      localtime_r(&when, &local) == nullptr) {
    return false;
  }
  f->year = static_cast<int64_t>(local.tm_year) + kTmYearBase;
  f->month = local.tm_mon + 1;
  f->day = local.tm_mday;
  f->hour = local.tm_hour;
  f->minute = local.tm_min;
  f->second = local.tm_sec;
  f->offset = local.tm_gmtoff;
  return true;
}

bool sameFields(const LocalFields& a, const LocalFields& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day &&
         a.hour == b.hour && a.minute == b.minute && a.second == b.second &&
         a.offset == b.offset;
}

// The zone's offset through one hour of UTC, learnt from the system at
// the hour's first and last second: asking the system for every time
// costs more than the rest of a JSON line's times. An hour whose ends
// differ in offset, or where the system's time is not UTC plus the offset
// (a zone that counts leap seconds), is asked second by second. TZ is
// compared on each call, so that a change of it takes effect at once.
class ZoneHours {
 public:
  bool local(int64_t seconds, LocalFields* f) {
    // Far beyond any year the system can name: its own answer (a failure)
    // without reckoning an hour whose ends do not fit in 64 bits.
    if (seconds > kReckonedLimit || seconds < -kReckonedLimit) {
      return systemLocal(seconds, f);
    }
    int64_t hour = floorDivide(seconds, kSecondsPerHour);
    const char* tz = std::getenv("TZ");
    bool sameZone = tz == nullptr ? !hadZone_ : hadZone_ && zone_ == tz;
    if (!known_ || hour != hour_ || !sameZone) {
      known_ = true;
      hour_ = hour;
      hadZone_ = tz != nullptr;
      zone_ = tz == nullptr ? "" : tz;
      LocalFields first, last;
      int64_t start = hour * kSecondsPerHour;
      int64_t end = start + kSecondsPerHour - 1;
      uniform_ = systemLocal(start, &first) && systemLocal(end, &last) &&
                 first.offset == last.offset &&
                 sameFields(first, shifted(start, first.offset)) &&
                 sameFields(last, shifted(end, first.offset));
      offset_ = first.offset;
    }
    if (!uniform_) return systemLocal(seconds, f);
    *f = shifted(seconds, offset_);
    return true;
  }

 private:
  bool known_ = false;
  int64_t hour_ = 0;
  bool hadZone_ = false;
  std::string zone_;
  bool uniform_ = false;
  long offset_ = 0;
};

}  // namespace

std::string isoLocalTime(int64_t seconds, int milliseconds) {
  thread_local ZoneHours zones;
  LocalFields f;
  if (!zones.local(seconds, &f)) return "";
  if (f.year < 0 || f.year > kLastYearShown) return "";
  long offsetMinutes = f.offset / kSecondsPerMinute;
  char sign = offsetMinutes < 0 ? '-' : '+';
  offsetMinutes = std::labs(offsetMinutes);
  if (milliseconds < 0 || milliseconds > 999 ||
      offsetMinutes / kMinutesPerHour > 99) {
    char text[64];
    std::snprintf(text, sizeof text,
                  "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02ld:%02ld",
                  static_cast<int>(f.year), f.month, f.day, f.hour, f.minute,
                  f.second, milliseconds, sign, offsetMinutes / kMinutesPerHour,
                  offsetMinutes % kMinutesPerHour);
    return text;
  }
  // "YYYY-MM-DDTHH:MM:SS.mmm+hh:mm"
  std::string text(29, '-');
  char* at = text.data();
  putZeroPadded(at, f.year, 4);
  putZeroPadded(at + 5, f.month, 2);
  at[7] = '-';
  putZeroPadded(at + 8, f.day, 2);
  at[10] = 'T';
  putZeroPadded(at + 11, f.hour, 2);
  at[13] = ':';
  putZeroPadded(at + 14, f.minute, 2);
  at[16] = ':';
  putZeroPadded(at + 17, f.second, 2);
  at[19] = '.';
  putZeroPadded(at + 20, milliseconds, 3);
  at[23] = sign;
  putZeroPadded(at + 24, offsetMinutes / kMinutesPerHour, 2);
  at[26] = ':';
  putZeroPadded(at + 27, offsetMinutes % kMinutesPerHour, 2);
  return text;
}

EventTime eventTimeOf(int32_t deadlockSeconds, int32_t deadlockTick,
                      int32_t tick) {
  EventTime time;
  time.seconds = eventSecondsOf(deadlockSeconds, deadlockTick, tick);
  int64_t wholeMilliseconds =
      (time.seconds - deadlockSeconds) * kMillisecondsPerSecond;
  // For a tick 2500 before the deadlock, seconds is 3 less, and -2500 - (-3000) leaves 500.
  time.milliseconds =
      static_cast<int>(ticksSince(deadlockTick, tick) - wholeMilliseconds);
  return time;
}
