#include "report/time_text.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "trace/deadlock_model.h"

namespace {

constexpr int64_t kMillisecondsPerSecond = 1000;
constexpr int kFirstYearShown = 0;
constexpr int kLastYearShown = 9999;
constexpr int kTmYearBase = 1900;

// Quotient and remainder rounded towards minus infinity: the remainder is
// always 0 to divisor - 1.
int64_t floorDivide(int64_t value, int64_t divisor) {
  int64_t quotient = value / divisor;
  if (value % divisor < 0) --quotient;
  return quotient;
}

int64_t floorRemainder(int64_t value, int64_t divisor) {
  return value - divisor * floorDivide(value, divisor);
}

}  // namespace

int32_t ticksSinceDeadlock(int32_t tick) {
  uint32_t difference = static_cast<uint32_t>(tick) -
                        static_cast<uint32_t>(scanState.deadlockTick);
  return static_cast<int32_t>(difference);
}

int64_t eventSeconds(int32_t tick) {
  return static_cast<int64_t>(scanState.deadlockTime) +
         floorDivide(ticksSinceDeadlock(tick), kMillisecondsPerSecond);
}

void formatTraceTime(char* text, int64_t seconds, int32_t tick) {
  std::tm local{};
  auto when = static_cast<std::time_t>(seconds);
  bool converted = static_cast<int64_t>(when) == seconds &&
                   localtime_r(&when, &local) != nullptr;
  int64_t year = static_cast<int64_t>(local.tm_year) + kTmYearBase;
  if (!converted || year < kFirstYearShown || year > kLastYearShown ||
      local.tm_mon < 0 || local.tm_mon > 11) {
    std::memcpy(text, kUnknownTimeText, kTimeTextSize);
    return;
  }
  auto milliseconds = static_cast<int>(
      floorRemainder(ticksSinceDeadlock(tick), kMillisecondsPerSecond));
  std::snprintf(text, kTimeTextSize, "%s %02d %02d:%02d:%02d.%03d %04d",
                monthNames[local.tm_mon], local.tm_mday, local.tm_hour,
                local.tm_min, local.tm_sec, milliseconds,
                static_cast<int>(year));
}
