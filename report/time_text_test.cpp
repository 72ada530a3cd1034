#include "report/time_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "tests/support/scoped_env.h"

namespace {

constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";
constexpr int32_t kDeadlockTick = 58203417;

// Times of events around one deadlock, given by its seconds and tick.
class TimeTextTest : public testing::Test {
 protected:
  void setDeadlock(int32_t seconds, int32_t tick) {
    seconds_ = seconds;
    tick_ = tick;
  }
  int32_t ticksSinceDeadlock(int32_t tick) const {
    return ticksSince(tick_, tick);
  }
  int64_t eventSeconds(int32_t tick) const {
    return eventSecondsOf(seconds_, tick_, tick);
  }
  void formatTraceTime(char* text, int64_t seconds, int32_t tick) const {
    formatEventTime(text, TimeZone::current(), seconds, tick_, tick);
  }
  std::string eventText(int32_t tick) const {
    char text[kTimeTextSize];
    std::memset(text, 'x', sizeof text);
    formatTraceTime(text, eventSeconds(tick), tick);
    EXPECT_EQ(text[kTimeTextLength], '\0');
    return std::string(text);
  }

 private:
  int32_t seconds_ = 0;
  int32_t tick_ = 0;
};

TEST_F(TimeTextTest, EventTimesAroundTheDeadlock) {
  ScopedTimeZone zone("UTC0");
  static const struct {
    int32_t offset;  // event tick minus the deadlock's tick
    const char* text;
  } cases[] = {
      {0, "Mar 05 14:07:09.000 1992"},      // the deadlock itself
      {-1, "Mar 05 14:07:08.999 1992"},     // the second before
      {-2500, "Mar 05 14:07:06.500 1992"},  // rounds towards minus infinity
      {-3000, "Mar 05 14:07:06.000 1992"},  // a whole number of seconds
      {1, "Mar 05 14:07:09.001 1992"},      // traced after the deadlock
      {999, "Mar 05 14:07:09.999 1992"},
      {1000, "Mar 05 14:07:10.000 1992"},
      {-1001, "Mar 05 14:07:07.999 1992"},
      {-50409000, "Mar 05 00:07:00.000 1992"},  // 14 h before
      {-86400000, "Mar 04 14:07:09.000 1992"},  // the day before
  };
  setDeadlock(699804429, kDeadlockTick);  // Mar 05 1992 14:07:09 UTC
  for (const auto& c : cases) {
    EXPECT_EQ(eventText(kDeadlockTick + c.offset), c.text) << c.offset;
  }
}

TEST_F(TimeTextTest, LocalTimeFollowsTz) {
  static const struct {
    const char* zone;
    int32_t seconds;
    const char* text;
  } cases[] = {
      // Single-digit day and hour keep their leading zero.
      {"UTC0", 699768429, "Mar 05 04:07:09.000 1992"},
      {kCentralEurope, 699768429, "Mar 05 05:07:09.000 1992"},
      // Summer time in the same zone (04:00 UTC).
      {kCentralEurope, 711000000, "Jul 13 06:00:00.000 1992"},
      // Five hours west of UTC, with the date going back a day.
      {"EST5EDT", 699768429, "Mar 04 23:07:09.000 1992"},
      // The start of the count itself, and the second before it.
      {"UTC0", 0, "Jan 01 00:00:00.000 1970"},
      {"UTC0", -1, "Dec 31 23:59:59.000 1969"},
  };
  for (const auto& c : cases) {
    ScopedTimeZone zone(c.zone);
    setDeadlock(c.seconds, kDeadlockTick);
    EXPECT_EQ(eventText(kDeadlockTick), c.text) << c.zone << " " << c.seconds;
  }
}

// The texts of recent seconds are kept: seconds that share a slot, come
// back in any order, or come again under another zone must each read as
// the system converts them then.
TEST_F(TimeTextTest, KeptSecondsReadAsConvertedAfresh) {
  const char* const zones[] = {"UTC0", kCentralEurope, "EST5EDT"};
  const int32_t base = 711000000;  // Jul 13 1992 04:00:00 UTC
  // Seconds 16 and 32 apart share a slot; 90000 is a day and an hour on.
  const int32_t offsets[] = {0, 16, 1, 32, 0, 90000, 17, 16, 3599, 3600, 0};
  uint32_t seed = 11;
  for (int round = 0; round < 300; ++round) {
    seed = seed * 1103515245u + 12345u;
    const char* zoneName = zones[(seed >> 16) % 3];
    int32_t seconds = base + offsets[(seed >> 8) % 11];
    ScopedTimeZone zone(zoneName);
    char text[kTimeTextSize];
    formatEventTime(text, TimeZone::current(), seconds, kDeadlockTick,
                    kDeadlockTick + 250);
    auto when = static_cast<std::time_t>(seconds);
    std::tm local{};
    ASSERT_NE(localtime_r(&when, &local), nullptr);
    char expected[64];
    std::strftime(expected, sizeof expected, "%b %d %H:%M:%S.250 %Y", &local);
    ASSERT_STREQ(text, expected) << zoneName << " " << seconds;
  }
}

TEST_F(TimeTextTest, MonthNamesAreEnglishAndPadded) {
  ScopedTimeZone zone("UTC0");
  static const char* const expected[12] = {
      "Jan 01", "Feb 01", "Mar 01", "Apr 01", "May 01", "Jun 01",
      "Jul 01", "Aug 01", "Sep 01", "Oct 01", "Nov 01", "Dec 01"};
  std::tm date{};
  date.tm_year = 2026 - 1900;
  date.tm_mday = 1;
  for (int month = 0; month < 12; ++month) {
    date.tm_mon = month;
    setDeadlock(static_cast<int32_t>(timegm(&date)), kDeadlockTick);
    EXPECT_EQ(eventText(kDeadlockTick).substr(0, 6), expected[month]);
  }
}

// The tick is a 32-bit counter: a difference across its wrap still gives
// the distance of the event, and no tick pair overflows the reckoning.
TEST_F(TimeTextTest, TicksAcrossTheCountersWrap) {
  ScopedTimeZone zone("UTC0");
  static const struct {
    int32_t deadlockTick;
    int32_t eventTick;
    int32_t milliseconds;  // event minus deadlock
    const char* text;
  } cases[] = {
      {INT32_MIN + 500, INT32_MAX - 499, -1000, "Mar 05 14:07:08.000 1992"},
      {INT32_MAX, INT32_MIN, 1, "Mar 05 14:07:09.001 1992"},
      {INT32_MIN, INT32_MAX, -1, "Mar 05 14:07:08.999 1992"},
      {0, INT32_MIN, INT32_MIN, "Feb 09 17:35:45.352 1992"},
      {-1, INT32_MAX, INT32_MIN, "Feb 09 17:35:45.352 1992"},
  };
  for (const auto& c : cases) {
    setDeadlock(699804429, c.deadlockTick);
    EXPECT_EQ(ticksSinceDeadlock(c.eventTick), c.milliseconds);
    EXPECT_EQ(eventText(c.eventTick), c.text) << c.deadlockTick;
  }
}

TEST_F(TimeTextTest, SecondsPastTheSigned32BitRange) {
  ScopedTimeZone zone("UTC0");
  setDeadlock(INT32_MAX, kDeadlockTick);  // Jan 19 2038 03:14:07 UTC
  EXPECT_EQ(eventSeconds(kDeadlockTick + 1000), int64_t{INT32_MAX} + 1);
  EXPECT_EQ(eventText(kDeadlockTick + 1000), "Jan 19 03:14:08.000 2038");
  setDeadlock(INT32_MIN, kDeadlockTick);
  EXPECT_EQ(eventSeconds(kDeadlockTick - 1), int64_t{INT32_MIN} - 1);
}

TEST_F(TimeTextTest, SecondsWithoutAFourDigitYearGiveTheUnknownText) {
  ScopedTimeZone zone("UTC0");
  setDeadlock(0, kDeadlockTick);
  static const int64_t cases[] = {
      253402300800,          // Jan 01 10000
      -62167219201,          // Dec 31 of the year -1
      INT64_MAX, INT64_MIN,  // beyond any calendar
  };
  for (int64_t seconds : cases) {
    char text[kTimeTextSize];
    std::memset(text, 'x', sizeof text);
    formatTraceTime(text, seconds, kDeadlockTick);
    EXPECT_STREQ(text, kUnknownTimeText) << seconds;
  }
  EXPECT_EQ(std::strlen(kUnknownTimeText), size_t{kTimeTextLength});
  char text[kTimeTextSize];
  formatTraceTime(text, 253402300799, kDeadlockTick);
  EXPECT_STREQ(text, "Dec 31 23:59:59.000 9999");
}

TEST(DatabaseTimeTextTest, TimeTextOfATimestamp) {
  const struct {
    const char* timestamp;
    const char* text;
  } cases[] = {
      {"1992-03-07-14.05.09.123456", "Mar 07 14:05:09.123 1992"},
      {"2024-01-31-00.00.00.999999", "Jan 31 00:00:00.999 2024"},
      {"2024-12-01-23.59.59.000001", "Dec 01 23:59:59.000 2024"},
      // Month digits that name no month.
      {"2024-00-01-23.59.59.000001", "??? 01 23:59:59.000 2024"},
      {"2024-13-01-23.59.59.000001", "??? 01 23:59:59.000 2024"},
      {"2024-99-01-23.59.59.000001", "??? 01 23:59:59.000 2024"},
      {"2024- 3-01-23.59.59.000001", "??? 01 23:59:59.000 2024"},
      {"2024-1a-01-23.59.59.000001", "??? 01 23:59:59.000 2024"},
  };
  for (const auto& c : cases) {
    char text[kTimeTextSize];
    formatDatabaseTime(c.timestamp, text);
    EXPECT_STREQ(text, c.text) << c.timestamp;
  }
}

}  // namespace
