#include "report/time_text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "base/number_text.h"
#include "trace/deadlock_model.h"

int64_t floorDivide(int64_t value, int64_t divisor) {
  int64_t quotient = value / divisor;
  if (value % divisor < 0) --quotient;
  return quotient;
}

namespace {

constexpr int64_t kMillisecondsPerSecond = 1000;
constexpr int kFirstYearShown = 0;
constexpr int kLastYearShown = 9999;
constexpr int kTmYearBase = 1900;
constexpr size_t kTimestampLength = 26;
// The longest TZ whose last conversion is kept.
constexpr size_t kCachedZoneSize = 256;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int64_t floorRemainder(int64_t value, int64_t divisor) {
  return value - divisor * floorDivide(value, divisor);
}

// The text of one second under one zone: "Mar 05 14:07:09" and the year's
// four digits, or that it cannot be shown.
struct SecondText {
  bool shown = false;
  char clock[15];
  char year[4];
};

// The texts of this many seconds are kept, each in the slot of its
// seconds modulo the count: a deadlock's replay goes back and forth over
// the few seconds before it, one application after another.
constexpr size_t kSecondsKept = 16;

struct KeptSecond {
  int64_t seconds = 0;
  bool kept = false;
  SecondText text;
};

// The text of seconds under zone, the TZ now in force: a kept one, or
// converted into *scratch. The texts are kept for one zone at a time;
// nullptr when the system cannot convert the seconds.
const SecondText* secondTextOf(const TimeZone& timeZone, int64_t seconds,
                               SecondText* scratch) {
  // Plain values only: a thread-local object with a destructor has the C
  // library register it, with an allocation whose failure aborts the run.
  static thread_local KeptSecond kept[kSecondsKept];
  static thread_local bool zoneKept = false;     // kept holds this zone's texts
  static thread_local bool keptHasZone = false;  // TZ was set
  static thread_local char keptZone[kCachedZoneSize];
  const char* zone = timeZone.name();
  // Only a zone that fits is kept, so a kept one compares whole.
  bool sameZone =
      zoneKept &&
      (zone == nullptr ? !keptHasZone
                       : keptHasZone && std::strcmp(keptZone, zone) == 0);
  KeptSecond& slot = kept[static_cast<uint64_t>(seconds) % kSecondsKept];
  if (sameZone && slot.kept && slot.seconds == seconds) return &slot.text;
  std::tm local{};
  auto when = static_cast<std::time_t>(seconds);
  if (static_cast<int64_t>(when) != seconds ||
      localtime_r(&when, &local) == nullptr) {
    return nullptr;
  }
  int64_t year = static_cast<int64_t>(local.tm_year) + kTmYearBase;
  scratch->shown = year >= kFirstYearShown && year <= kLastYearShown &&
                   local.tm_mon >= 0 && local.tm_mon <= 11;
  if (scratch->shown) {
    char* clock = scratch->clock;
    std::memcpy(clock, monthNames[local.tm_mon], 3);
    clock[3] = ' ';
    putZeroPadded(clock + 4, local.tm_mday, 2);
    clock[6] = ' ';
    putZeroPadded(clock + 7, local.tm_hour, 2);
    clock[9] = ':';
    putZeroPadded(clock + 10, local.tm_min, 2);
    clock[12] = ':';
    putZeroPadded(clock + 13, local.tm_sec, 2);
    putZeroPadded(scratch->year, static_cast<int>(year), 4);
  }
  if (!sameZone) {
    for (KeptSecond& k : kept) k.kept = false;
    // A zone too long to keep is converted every time.
    zoneKept = zone == nullptr || std::strlen(zone) < sizeof keptZone;
    keptHasZone = zone != nullptr;
    if (zone != nullptr && zoneKept) std::strcpy(keptZone, zone);
  }
  if (zoneKept) {
    slot.seconds = seconds;
    slot.kept = true;
    slot.text = *scratch;
  }
  return scratch;
}

}  // namespace

TimeZone TimeZone::current() { return TimeZone(std::getenv("TZ")); }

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

void formatEventTime(char* text, const TimeZone& zone, int64_t seconds,
                     int32_t deadlockTick, int32_t tick) {
  SecondText scratch;
  const SecondText* second = secondTextOf(zone, seconds, &scratch);
  if (second == nullptr || !second->shown) {
    std::memcpy(text, kUnknownTimeText, kTimeTextSize);
    return;
  }
  auto milliseconds = static_cast<int>(
      floorRemainder(ticksSince(deadlockTick, tick), kMillisecondsPerSecond));
  // "Mar 05 14:07:09.250 1992": the second's text and the milliseconds;
  // this runs for every replayed request.
  std::memcpy(text, second->clock, sizeof second->clock);
  text[15] = '.';
  text[16] = static_cast<char>('0' + milliseconds / 100);
  text[17] = static_cast<char>('0' + milliseconds / 10 % 10);
  text[18] = static_cast<char>('0' + milliseconds % 10);
  text[19] = ' ';
  std::memcpy(text + 20, second->year, sizeof second->year);
  text[kTimeTextLength] = '\0';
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
