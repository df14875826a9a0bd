// Standard dates and times: calendar dates and times of day as plain
// integers, so that they can be stored, compared and subtracted like numbers.
//
// Standard date: a day count where 1 January 1801 is day 4 and 31 December
// 9999 is day 2,994,626 (kMaxDate); 0 means "no date". Gregorian calendar.
// Standard time: hundredths of a second since midnight plus one, so that
// 00:00:00.00 is 1 and 23:59:59.99 is 8,640,000 (kMaxTime); 0 means "no time".
//
// Two-digit years are completed with a century window W (0..99, default 80):
// the year lands in the 100-year span that starts W years before the current
// year. The current year is read from the local clock once and kept.
//
// Invalid input never stops anything: conversions return -1 (DateFromParts)
// or 0, AGE returns a row of asterisks. All functions are thread-safe.
#pragma once

#include <cstdint>
#include <string>

namespace sums {

inline constexpr int32_t kMinDate = 4;
inline constexpr int32_t kMaxDate = 2994626;
inline constexpr int32_t kMaxTime = 8640000;
inline constexpr int kDefaultCenturyWindow = 80;

struct DateParts {
  int32_t year = 0;
  uint8_t day = 0;
  uint8_t month = 0;
};

struct TimeParts {
  int hours = 0, minutes = 0, seconds = 0, hundredths = 0;
};

bool IsLeapYear(int64_t year);
// Days in `month` (1..12) of `year`; 0 for a month out of range.
int DaysInMonth(int64_t year, int month);

// The current year used to complete two-digit years. Read once from the
// local clock; a test may pin it with SetCurrentYearForTesting (0 unpins).
int CurrentYear();
void SetCurrentYearForTesting(int year);

// Completes a year below 100 with the century window `window` (0..99);
// other years are returned unchanged.
int64_t ExpandTwoDigitYear(int64_t year, int window = kDefaultCenturyWindow);

// DATE(month, day, year): completes a two-digit year with `window`, rolls a
// month above 12 into following years and a day beyond its month into
// following months, then returns the standard date, or -1 when no valid date
// (1801..9999, month and day at least 1) results.
int32_t DateFromParts(int64_t month, int64_t day, int64_t year, int window = kDefaultCenturyWindow);

// Splits a valid standard date (kMinDate..kMaxDate) into its parts. Returns
// false and sets all parts to 0 for any other value.
bool SplitDate(int64_t date, DateParts* parts);
bool IsValidDate(int64_t date);
// DAY, MONTH, YEAR: the part of a valid standard date, else 0.
int DayOf(int64_t date);
int MonthOf(int64_t date);
int YearOf(int64_t date);
// Day of the week of a valid standard date: 0 Sunday .. 6 Saturday; -1 for
// an invalid date.
int DayOfWeek(int64_t date);

// The standard time of the given parts, or 0 when a part is out of range
// (hours 0..23, minutes and seconds 0..59, hundredths 0..99).
int32_t TimeFromParts(int64_t hours, int64_t minutes, int64_t seconds, int64_t hundredths = 0);
bool IsValidTime(int64_t time);
// Splits a valid standard time (1..kMaxTime); false and zero parts otherwise.
bool SplitTime(int64_t time, TimeParts* parts);

// Packed DATE field (4 bytes): day, month, 16-bit little-endian year.
// Reading: a year above 9999 counts as 31 December 9999; parts that make no
// valid date give 0. Writing an invalid standard date stores four zero bytes.
int32_t DateFromPacked(const unsigned char packed[4]);
void PackDate(int64_t date, unsigned char packed[4]);
// Packed TIME field (4 bytes): hundredths, seconds, minutes, hours.
// Reading parts out of range gives 0; writing an invalid time stores zeros.
int32_t TimeFromPacked(const unsigned char packed[4]);
void PackTime(int64_t time, unsigned char packed[4]);

// TODAY() and CLOCK(): the local date and time as standard values.
int32_t Today();
int32_t Clock();

// AGE(birth, base): "N DAYS" below 61 days, "N MOS" up to 24 months within
// two calendar years, else "N YRS". A base before the birth date moves the
// birth date 100 years back; if that does not help, or either date is
// invalid, the result is 255 "*" characters.
std::string Age(int64_t birth, int64_t base);
std::string Age(int64_t birth);  // base = Today()

}  // namespace sums
