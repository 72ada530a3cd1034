#include "report/iso_time.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "tests/support/scoped_env.h"

namespace {

// The text as the system's local time and printf make it, each time
// asked afresh.
std::string systemText(int64_t seconds, int milliseconds) {
  std::tm local{};
  auto when = static_cast<std::time_t>(seconds);
  if (localtime_r(&when, &local) == nullptr) return "";
  int64_t year = static_cast<int64_t>(local.tm_year) + 1900;
  if (year < 0 || year > 9999) return "";
  long minutes = local.tm_gmtoff / 60;
  char sign = minutes < 0 ? '-' : '+';
  minutes = std::labs(minutes);
  char text[64];
  std::snprintf(text, sizeof text,
                "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02ld:%02ld",
                static_cast<int>(year), local.tm_mon + 1, local.tm_mday,
                local.tm_hour, local.tm_min, local.tm_sec, milliseconds, sign,
                minutes / 60, minutes % 60);
  return text;
}

// Each hour's offset is learnt once: every second around the changes of
// offset, in zones of whole, half and quarter hours, historic local mean
// times, a zone that counts leap seconds and times before 1970, is the
// system's own local time.
TEST(IsoLocalTimeTest, EveryTimeIsTheSystemsLocalTime) {
  const char* zones[] = {"UTC0",
                         "EST5EDT",
                         "Europe/Berlin",
                         "Europe/Amsterdam",
                         "America/St_Johns",
                         "Asia/Kolkata",
                         "Australia/Lord_Howe",
                         "Pacific/Chatham",
                         "right/UTC",
                         "<+0530>-5:30"};
  // Around offset changes (2026's in Berlin, 1937's in Amsterdam with its
  // local mean time of +00:19:32) and far from them, a second at a time
  // and in strides that cross hours.
  struct Span {
    int64_t from;
    int64_t seconds;
    int64_t stride;
  } spans[] = {
      {1774744200, 7200, 1},           // 2026-03-29 00:30 UTC
      {1792450800, 7200, 1},           // 2026-10-25 00:20 UTC
      {-1025745000, 7200, 1},          // 1937-07-01 in Amsterdam
      {-2208988800, 400000000, 4999},  // 1900 onwards
      {-86400 * 3, 86400 * 6, 7},      // around 1970
      {699804429, 86400 * 400, 3601},  // 1992-03-05 onwards
      {253402300000, 100000, 997},     // past 9999
  };
  for (const char* zone : zones) {
    ScopedTimeZone scoped(zone);
    for (const Span& span : spans) {
      for (int64_t s = span.from; s < span.from + span.seconds;
           s += span.stride) {
        int ms = static_cast<int>(s % 1000 + 1000) % 1000;
        ASSERT_EQ(isoLocalTime(s, ms), systemText(s, ms))
            << zone << " at " << s;
      }
    }
  }
}

// A change of TZ takes effect on the next call, within the same hour.
TEST(IsoLocalTimeTest, AChangedZoneCountsAtOnce) {
  {
    ScopedTimeZone zone("UTC0");
    EXPECT_EQ(isoLocalTime(699804429, 250), "1992-03-05T14:07:09.250+00:00");
  }
  {
    ScopedTimeZone zone("EST5EDT");
    EXPECT_EQ(isoLocalTime(699804430, 0), "1992-03-05T09:07:10.000-05:00");
  }
}

}  // namespace
