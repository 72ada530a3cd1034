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
constexpr size_t kTimestampLength = 26;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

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

int32_t ticksSince(int32_t deadlockTick, int32_t tick) {
  uint32_t difference =
      static_cast<uint32_t>(tick) - static_cast<uint32_t>(deadlockTick);
  return static_cast<int32_t>(difference);
}

int64_t eventSecondsOf(int32_t deadlockSeconds, int32_t deadlockTick,
                       int32_t tick) {
  return static_cast<int64_t>(deadlockSeconds) +
         floorDivide(ticksSince(deadlockTick, tick), kMillisecondsPerSecond);
}

void formatEventTime(char* text, int64_t seconds, int32_t deadlockTick,
                     int32_t tick) {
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
  auto milliseconds = static_cast<int>(floorRemainder(
      ticksSince(deadlockTick, tick), kMillisecondsPerSecond));
  std::snprintf(text, kTimeTextSize, "%s %02d %02d:%02d:%02d.%03d %04d",
                monthNames[local.tm_mon], local.tm_mday, local.tm_hour,
                local.tm_min, local.tm_sec, milliseconds,
                static_cast<int>(year));
}

int32_t ticksSinceDeadlock(int32_t tick) {
  return ticksSince(collectorState.deadlockTick, tick);
}

int64_t eventSeconds(int32_t tick) {
  return eventSecondsOf(collectorState.deadlockTime,
                        collectorState.deadlockTick, tick);
}

void formatTraceTime(char* text, int64_t seconds, int32_t tick) {
  formatEventTime(text, seconds, collectorState.deadlockTick, tick);
}

void formatDatabaseTime(const char* timestamp, char* text) {
  // Columns of the timestamp beyond its end read as zero bytes.
  char t[kTimestampLength + 1] = {};
  std::memcpy(t, timestamp, strnlen(timestamp, kTimestampLength));
  const char* month = "???";
  if (isDigit(t[5]) && isDigit(t[6])) {
    int number = (t[5] - '0') * 10 + (t[6] - '0');
    if (number >= 1 && number <= 12) month = monthNames[number - 1];
  }
  const char layout[kTimeTextSize] = {
      month[0], month[1], month[2], ' ',  t[8],  t[9],  ' ',   t[11], t[12],
      ':',      t[14],    t[15],    ':',  t[17], t[18], t[19], t[20], t[21],
      t[22],    ' ',      t[0],     t[1], t[2],  t[3],  '\0'};
  std::memcpy(text, layout, kTimeTextSize);
}
