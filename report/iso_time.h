// Times of the machine-readable outputs: ISO 8601 in local time with the
// zone's offset, "1992-03-05T14:07:09.250-05:00", as the classic report's
// time texts are local time under TZ.
#ifndef VORNKAPE_REPORT_ISO_TIME_H_
#define VORNKAPE_REPORT_ISO_TIME_H_

#include <cstdint>
#include <string>

// The ISO 8601 text of seconds since 1970 plus milliseconds (0 to 999), in
// local time, always with three digits of milliseconds and the offset as
// "+HH:MM" or "-HH:MM" ("+00:00" for UTC). Empty when the seconds cannot be
// shown as a local calendar time with a year of 0 to 9999.
std::string isoLocalTime(int64_t seconds, int milliseconds);

// When an event with the given tick happened, reckoned from a deadlock's
// seconds and tick as the report's time texts reckon it (time_text.h): the
// tick difference modulo 2^32, split into whole seconds and milliseconds
// rounding towards minus infinity.
struct EventTime {
  int64_t seconds = 0;
  int milliseconds = 0;  // 0 to 999
};
EventTime eventTimeOf(int32_t deadlockSeconds, int32_t deadlockTick,
                      int32_t tick);

#endif  // VORNKAPE_REPORT_ISO_TIME_H_
