/*
 * Checks the reading of ISO texts and the writing of local ones against fixed instants. Two tables
 * drive the reading tests, one of texts with the stretch expected and one of texts to refuse. Each
 * test sets TZ itself, so the results do not hang on the machine's zone.
 */
#include "report/local_time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/support/scoped_env.h"

namespace {

// Dec 21 2026 09:14:05 UTC, the example trace's first deadlock.
constexpr int64_t kExampleSeconds = 1797844445;
// Milliseconds in a second, to bring the seconds of the table to the unit of TimeStretch.
constexpr int64_t kMs = 1000;
// A POSIX rule, in which the sign counts west of UTC: "-1" is one hour east. Summer time runs from
// the last Sunday of March to the last Sunday of October. The rule is spelt out in full, so no
// zone database is needed.
constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";

// The start is the first millisecond of the stretch and the end the first one after it. The last
// member goes into the failure message.
struct ParseCase {
  const char* zone;
  const char* text;
  int64_t startMs;
  int64_t endMs;
  const char* why;
};

// Cases on the example's day are given as distances from its second. 09:14:05 is 5 seconds into
// its minute, 14 * 60 + 5 = 845 into its hour and 9 * 3600 + 845 = 33245 into its day. The spring
// day runs from 1774738800 to 1774821600, which is 82800 seconds or 23 hours.
const ParseCase kParsed[] = {
    {"UTC0", "2026-12-21T09:14:05", kExampleSeconds* kMs,
     (kExampleSeconds + 1) * kMs, "a second names that second"},
    {"UTC0", "2026-12-21 09:14:05", kExampleSeconds* kMs,
     (kExampleSeconds + 1) * kMs, "a blank may stand for the T"},
    {"UTC0", "2026-12-21T09:14", (kExampleSeconds - 5) * kMs,
     (kExampleSeconds + 55) * kMs, "a minute names the whole minute"},
    {"UTC0", "2026-12-21T09", (kExampleSeconds - 845) * kMs,
     (kExampleSeconds - 845 + 3600) * kMs, "an hour alone"},
    {"UTC0", "2026-12-21", (kExampleSeconds - 33245) * kMs,
     (kExampleSeconds - 33245 + 86400) * kMs, "a date is its whole day"},
    {"UTC0", "2026-12-21T09:14:05.250", kExampleSeconds* kMs + 250,
     kExampleSeconds* kMs + 251, "milliseconds"},
    {"UTC0", "2026-12-21T09:14:05.2509", kExampleSeconds* kMs + 250,
     kExampleSeconds* kMs + 251, "finer fractions are cut"},
    {kCentralEurope, "2026-12-21T10:14:05", kExampleSeconds* kMs,
     (kExampleSeconds + 1) * kMs, "local time follows TZ"},
    {kCentralEurope, "2026-12-21T09:14:05Z", kExampleSeconds* kMs,
     (kExampleSeconds + 1) * kMs, "Z is UTC whatever TZ says"},
    {"UTC0", "2026-12-21T10:14:05+01:00", kExampleSeconds* kMs,
     (kExampleSeconds + 1) * kMs, "an offset east"},
    {"UTC0", "2026-12-21T04:14:05-0500", kExampleSeconds* kMs,
     (kExampleSeconds + 1) * kMs, "an offset west without a colon"},
    {"UTC0", "2026-12-21T11:14:05+02", kExampleSeconds* kMs,
     (kExampleSeconds + 1) * kMs, "an offset in whole hours"},
    {kCentralEurope, "2026-03-29", 1774738800 * kMs, 1774821600 * kMs,
     "the day the clock springs forward has 23 hours"},
    {"UTC0", "2024-02-29", 1709164800 * kMs, 1709251200 * kMs, "a leap day"},
    {"UTC0", "1970-01-01T00:00:00Z", 0, kMs, "the epoch itself"},
};

TEST(ParseIsoTimeTest, ReadsTheStretchATextNames) {
  for (const ParseCase& c : kParsed) {
    // Set anew for each case, before the text is read, as the cases use different zones.
    ScopedTimeZone zone(c.zone);
    TimeStretch stretch;
    // Stops the test at a text that cannot be read, since the stretch would then hold only its
    // defaults. The two ends are checked without stopping, so a failure can show both.
    ASSERT_TRUE(parseIsoTime(c.text, &stretch)) << c.text << ": " << c.why;
    EXPECT_EQ(stretch.startMs, c.startMs) << c.text << ": " << c.why;
    EXPECT_EQ(stretch.endMs, c.endMs) << c.text << ": " << c.why;
  }
}

// Some of these fail at a less obvious place: in "2026-12-21 junk" the blank is taken as the T and
// the hour is then missing, and the wrong days and hours are read as digits and refused by the
// range checks.
const char* const kRefused[] = {
    "",                           // nothing
    "yesterday",                  // words
    "2026-12",                    // no day
    "26-12-21",                   // two-digit year
    "2026-13-01",                 // month 13
    "2026-02-29",                 // not a leap year
    "2026-04-31",                 // April has 30 days
    "2026-12-21T24:00",           // hour 24
    "2026-12-21T09:60",           // minute 60
    "2026-12-21T09:14:60",        // leap seconds are not traced
    "2026-12-21T9:14",            // one-digit hour
    "2026-12-21T",                // a T without a clock
    "2026-12-21T09:14:05.",       // a point without digits
    "2026-12-21T09:14:05+1",      // one-digit offset
    "2026-12-21T09:14:05+24:00",  // offset out of range
    "2026-12-21T09:14:05Zx",      // text after the zone
    "2026-12-21 junk",            // text after the date
    "2026/12/21",                 // other separators
};

TEST(ParseIsoTimeTest, RefusesWhatIsNotATime) {
  ScopedTimeZone zone("UTC0");
  // A text accepted by mistake does not end the loop, so one run names all such texts.
  for (const char* text : kRefused) {
    TimeStretch stretch;
    EXPECT_FALSE(parseIsoTime(text, &stretch)) << "'" << text << "'";
  }
}

// The instant is 09:14:05 UTC, and in December the zone is one hour ahead, hence 10:14:05. The
// short form cuts the seconds and does not round.
TEST(LocalTimeTextTest, ShowsLocalTimeUnderTz) {
  ScopedTimeZone zone(kCentralEurope);
  EXPECT_EQ(localTimeText(kExampleSeconds, true), "2026-12-21 10:14:05");
  EXPECT_EQ(localTimeText(kExampleSeconds, false), "2026-12-21 10:14");
}

}  // namespace
