// The time text of the report: when a deadlock happened and when each
// replayed SQL request was traced.
//
// The trace gives the deadlock's time as whole seconds since 1 January 1970
// (Deadlock::seconds) with the engine's millisecond tick at that moment
// (Deadlock::tick); a request record carries only its own tick. An event's time
// is the deadlock's time moved by the difference of the ticks.
//
// The text is 24 characters and a NUL, "Mar 05 14:07:09.250 1992": month,
// day, clock, milliseconds, year, in local time under TZ. It is built here
// field by field, with English month names whatever the locale.
#ifndef VORNKAPE_REPORT_TIME_TEXT_H_
#define VORNKAPE_REPORT_TIME_TEXT_H_

#include <cstdint>

#include "base/text.h"

// What the time text holds when the seconds cannot be shown as a calendar
// time with a four-digit year.
constexpr const char* kUnknownTimeText = "??? ?? ??:??:??.??? ????";

// TZ as the time texts read it, taken once for the many texts of one
// deadlock: finding TZ in the environment costs more than the rest of a
// text. A value holds on to the environment's string, so it is used before
// TZ is next changed.
class TimeZone {
 public:
  // TZ as it stands now.
  static TimeZone current();

  const char* name() const { return name_; }  // nullptr: TZ is not set

 private:
  explicit TimeZone(const char* name) : name_(name) {}
  const char* name_;
};

// value / divisor rounded towards minus infinity (divisor > 0), so that
// the remainder value - quotient * divisor is always 0 to divisor - 1.
int64_t floorDivide(int64_t value, int64_t divisor);

// The milliseconds an event with the given tick lies after the deadlock
// whose tick is deadlockTick (negative: before it). Ticks count on in 32
// bits and wrap, so the difference is taken modulo 2^32: an event up to
// about 24 days away from the deadlock is placed rightly even when the tick
// wrapped in between.
int32_t ticksSince(int32_t deadlockTick, int32_t tick);

// The whole seconds since 1970 of an event with the given tick: the
// deadlock's seconds plus the event's distance from it, rounded towards
// minus infinity (1 ms before the deadlock lies in the second before it).
int64_t eventSecondsOf(int32_t deadlockSeconds, int32_t deadlockTick,
                       int32_t tick);

// Writes the time text of the event with the given tick into text (at least
// kTimeTextSize bytes): seconds as local calendar time under zone, and the
// milliseconds that the tick lies past a whole second of the deadlock's
// time (0 to 999). Writes kUnknownTimeText when the conversion fails or the
// year is not 0 to 9999.
void formatEventTime(char* text, const TimeZone& zone, int64_t seconds,
                     int32_t deadlockTick, int32_t tick);

// The time text of a 26-character timestamp YYYY-MM-DD-HH.MM.SS.NNNNNN, as
// the database gives its current time, into text (kTimeTextSize bytes).
// Month digits that name no month (not 01 to 12) give "???" in place of the
// month's name.
void formatDatabaseTime(const char* timestamp, char* text);

#endif  // VORNKAPE_REPORT_TIME_TEXT_H_
