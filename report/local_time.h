// Times as people type and read them: ISO 8601 texts for the --from and
// --to filters, and the short local texts of the summary.
//
// A time without an offset is local time under TZ; "Z" or an offset
// (+01:00, -0500, +02) fixes it. A time says as much as it gives: a date
// alone is that whole day, "2026-12-21T09:14" that whole minute. So a
// filter from a time takes the start of that stretch, a filter up to a time
// takes its end: --to=2026-12-21 keeps the deadlocks of the 21st.
#ifndef VORNKAPE_REPORT_LOCAL_TIME_H_
#define VORNKAPE_REPORT_LOCAL_TIME_H_

#include <cstdint>
#include <string>

// The stretch of time a text names, in milliseconds since 1970:
// start <= t < end.
struct TimeStretch {
  int64_t startMs = 0;
  int64_t endMs = 0;
};

// Reads text, one of
//   YYYY-MM-DD
//   YYYY-MM-DDThh[:mm[:ss[.fff]]]     (a blank may stand for the T)
// followed by nothing (local time), "Z", or an offset +hh, +hh:mm, +hhmm
// (or with -). Fields must lie in their ranges (month 1-12, a day the
// month has, hour 0-23, minute and second 0-59); fractions finer than a
// millisecond are cut. Returns false for anything else. A local time that
// the clock skips (a daylight-saving change) is read as the platform's
// local-time conversion places it.
bool parseIsoTime(const std::string& text, TimeStretch* stretch);

// The local time of seconds since 1970 as "2026-12-21 09:14:05"
// (withSeconds) or "2026-12-21 09:10"; "????-??-?? ??:??" style texts of
// the same length when it cannot be converted.
std::string localTimeText(int64_t seconds, bool withSeconds);

#endif  // VORNKAPE_REPORT_LOCAL_TIME_H_
