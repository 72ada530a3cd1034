// Days counted from 1970-01-01 and the civil dates they stand for, in the
// proleptic Gregorian calendar, with no help from the C library: the
// machine-readable times write dates the system's calendar may not reach,
// and the time filters reckon a date with a fixed offset without a zone.
//
// daysFromCivil and civilFromDays are inverses for every date whose day
// count fits an int64_t with room for the era arithmetic (years of some
// hundred thousand million either side of 1970).
#ifndef VORNKAPE_BASE_CIVIL_DATE_H_
#define VORNKAPE_BASE_CIVIL_DATE_H_

#include <cstdint>

struct CivilDate {
  int64_t year = 1970;
  int month = 1;  // 1 to 12
  int day = 1;    // 1 to the month's last day
};

// Days from 1970-01-01 to date (negative before it).
int64_t daysFromCivil(const CivilDate& date);

// The civil date of days counted from 1970-01-01.
CivilDate civilFromDays(int64_t days);

#endif  // VORNKAPE_BASE_CIVIL_DATE_H_
