#include "report/iso_time.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "report/time_text.h"

namespace {

constexpr int kTmYearBase = 1900;
constexpr int kLastYearShown = 9999;
constexpr int kSecondsPerMinute = 60;
constexpr int kMinutesPerHour = 60;
constexpr int64_t kMillisecondsPerSecond = 1000;

}  // namespace

std::string isoLocalTime(int64_t seconds, int milliseconds) {
  std::tm local{};
  auto when = static_cast<std::time_t>(seconds);
  if (static_cast<int64_t>(when) != seconds ||
      localtime_r(&when, &local) == nullptr) {
    return "";
  }
  int64_t year = static_cast<int64_t>(local.tm_year) + kTmYearBase;
  if (year < 0 || year > kLastYearShown) return "";
  long offsetMinutes = local.tm_gmtoff / kSecondsPerMinute;
  char sign = offsetMinutes < 0 ? '-' : '+';
  offsetMinutes = std::labs(offsetMinutes);
  char text[64];
  std::snprintf(
      text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02ld:%02ld",
      static_cast<int>(year), local.tm_mon + 1, local.tm_mday, local.tm_hour,
      local.tm_min, local.tm_sec, milliseconds, sign,
      offsetMinutes / kMinutesPerHour, offsetMinutes % kMinutesPerHour);
  return text;
}

EventTime eventTimeOf(int32_t deadlockSeconds, int32_t deadlockTick,
                      int32_t tick) {
  EventTime time;
  time.seconds = eventSecondsOf(deadlockSeconds, deadlockTick, tick);
  int64_t wholeMilliseconds =
      (time.seconds - deadlockSeconds) * kMillisecondsPerSecond;
  time.milliseconds =
      static_cast<int>(ticksSince(deadlockTick, tick) - wholeMilliseconds);
  return time;
}
