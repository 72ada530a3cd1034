#include "base/civil_date.h"

// Both directions count in eras of 400 years (146,097 days), from a year
// that starts on 1 March so that the leap day is the last of its year.
namespace {

constexpr int64_t kDaysPerEra = 146097;
constexpr int64_t kYearsPerEra = 400;
// Days from 0000-03-01 to 1970-01-01.
constexpr int64_t kEpochShift = 719468;

}  // namespace

int64_t daysFromCivil(const CivilDate& date) {
  int64_t year = date.year - (date.month <= 2 ? 1 : 0);
  int64_t era = (year >= 0 ? year : year - (kYearsPerEra - 1)) / kYearsPerEra;
  int64_t yearOfEra = year - era * kYearsPerEra;
  int64_t dayOfYear =
      (153 * (date.month + (date.month > 2 ? -3 : 9)) + 2) / 5 + date.day - 1;
  int64_t dayOfEra =
      yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * kDaysPerEra + dayOfEra - kEpochShift;
}

CivilDate civilFromDays(int64_t days) {
  days += kEpochShift;
  int64_t era = (days >= 0 ? days : days - (kDaysPerEra - 1)) / kDaysPerEra;
  int64_t dayOfEra = days - era * kDaysPerEra;
  int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  int64_t dayOfYear =
      dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  int64_t monthIndex = (5 * dayOfYear + 2) / 153;
  CivilDate date;
  date.day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
  date.month =
      static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
  date.year = yearOfEra + era * kYearsPerEra + (date.month <= 2 ? 1 : 0);
  return date;
}
