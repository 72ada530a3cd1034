#include "base/civil_date.h"

#include <gtest/gtest.h>

namespace {

struct KnownDay {
  CivilDate date;
  int64_t days;
};

// Leap days of years divisible by 400 and not of those by 100 alone, the
// days either side of the epoch, and the ends of the years the outputs
// show.
const KnownDay kKnownDays[] = {
    {{1970, 1, 1}, 0},         {{1969, 12, 31}, -1},
    {{2000, 2, 29}, 11016},    {{2000, 3, 1}, 11017},
    {{1900, 2, 28}, -25509},   {{1900, 3, 1}, -25508},
    {{1600, 2, 29}, -135081},  {{1, 1, 1}, -719162},
    {{9999, 12, 31}, 2932896}, {{0, 3, 1}, -719468},
    {{-1, 12, 31}, -719529},
};

bool sameDate(const CivilDate& a, const CivilDate& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day;
}

}  // namespace

TEST(CivilDateTest, KnownDaysBothWays) {
  for (const KnownDay& known : kKnownDays) {
    SCOPED_TRACE(known.days);
    EXPECT_EQ(daysFromCivil(known.date), known.days);
    EXPECT_TRUE(sameDate(civilFromDays(known.days), known.date));
  }
}

// Each day's date follows the day before's, across eras and the year 0.
TEST(CivilDateTest, ConsecutiveDaysAreConsecutiveDates) {
  CivilDate previous = civilFromDays(-800000);
  for (int64_t days = -799999; days <= 800000; ++days) {
    CivilDate date = civilFromDays(days);
    ASSERT_EQ(daysFromCivil(date), days);
    bool sameMonth = date.year == previous.year && date.month == previous.month;
    bool nextDay = sameMonth && date.day == previous.day + 1;
    bool nextMonth = date.day == 1 && date.year == previous.year &&
                     date.month == previous.month + 1;
    bool nextYear = date.day == 1 && date.month == 1 && previous.month == 12 &&
                    date.year == previous.year + 1;
    ASSERT_TRUE(nextDay || nextMonth || nextYear) << days;
    previous = date;
  }
}
