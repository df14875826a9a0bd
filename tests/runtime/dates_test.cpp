/*
 * Checks the day-number calendar: counting month, day and year into a day number (with
 * normalisation and two-digit years), splitting numbers back into parts, time values, the
 * four-byte packed date and time layouts, the age text, and the current date and clock. PinYear
 * fixes the year that two-digit expansion works from for the life of a test, so any case passing a
 * year below 100 needs one.
 */
#include "runtime/dates.h"

#include <gtest/gtest.h>

namespace {

using namespace sums;

// Pins the current year on construction and passes 0 on destruction. A second instance nested in
// the same test takes over until both end.
struct PinYear {
  explicit PinYear(int y) { SetCurrentYearForTesting(y); }
  ~PinYear() { SetCurrentYearForTesting(0); }
};

TEST(Dates, DateFromPartsCountsAndNormalises) {
  PinYear pin(2001);
  struct Case {
    int64_t m, d, y;
    int32_t want;
  } cases[] = {
      {1, 1, 1801, 4},
      {10, 5, 2001, 73330},
      {2, 29, 2000, 72746},
      {3, 1, 2000, 72747},
      {12, 31, 9999, 2994626},
      {1, 1, 1900, 36163},
      {13, 1, 2000, 73053},
      {1, 32, 2001, 73084},
      {2, 29, 2001, 73112},
      {25, 1, 1999, 73053},
      {1, 366, 2000, 73052},
      {1, 1, 1800, -1},
      {0, 1, 2001, -1},
      {1, 0, 2001, -1},
      {1, 1, 10000, -1},
      {12, 32, 9999, -1},
      {1, 400, 1800, 38},
      {-1, 1, 2001, -1},
      {10, 5, 1, 73330},
      {1, 1, 21, DateFromParts(1, 1, 1921)},
      {1, 1, 20, DateFromParts(1, 1, 2020)},
      {INT32_MAX, INT32_MAX, INT32_MAX, -1},
  };
  // Out-of-range months and days roll into later months and years before the range check. For
  // example, {1, 400, 1800} gives 38: day 400 of the 365-day year 1800 is 4 February 1801, which
  // is 34 days after 1 January 1801 (day 4). Only a result outside 1801..9999, or a negative part,
  // gives -1.
  for (const auto& c : cases)
    EXPECT_EQ(DateFromParts(c.m, c.d, c.y), c.want) << c.m << "/" << c.d << "/" << c.y;
  EXPECT_EQ(DateFromParts(13, 1, 2000), DateFromParts(1, 1, 2001));
  EXPECT_EQ(DateFromParts(1, 32, 2001), DateFromParts(2, 1, 2001));
  EXPECT_EQ(DateFromParts(2, 29, 2001), DateFromParts(3, 1, 2001));
}

// With 2001 pinned, the default places two-digit years in 1921..2020. The second argument moves
// the hundred-year span, whose first year is the current year minus the window. Years above 99
// pass through unchanged, and pinning 2099 shifts the default span to 2019..2118.
TEST(Dates, TwoDigitYearWindow) {
  PinYear pin(2001);
  EXPECT_EQ(ExpandTwoDigitYear(21), 1921);
  EXPECT_EQ(ExpandTwoDigitYear(20), 2020);
  EXPECT_EQ(ExpandTwoDigitYear(1), 2001);
  EXPECT_EQ(ExpandTwoDigitYear(99, 0), 2099);  // window 0: span 2001..2100
  EXPECT_EQ(ExpandTwoDigitYear(0, 0), 2100);
  EXPECT_EQ(ExpandTwoDigitYear(1, 99), 2001);  // span 1902..2001
  EXPECT_EQ(ExpandTwoDigitYear(2, 99), 1902);
  EXPECT_EQ(ExpandTwoDigitYear(1999), 1999);
  PinYear late(2099);
  EXPECT_EQ(ExpandTwoDigitYear(0), 2100);
  EXPECT_EQ(ExpandTwoDigitYear(19), 2019);
}

// Every valid day splits into parts that count back to the same day.
TEST(Dates, SplitDateRoundTripsTheWholeRange) {
  DateParts p;
  int32_t prev_day = 0;
  // A day of 1 starts a new month; otherwise the day must be one more than before, so no date in
  // the range is skipped or repeated.
  for (int32_t d = kMinDate; d <= kMaxDate; ++d) {
    ASSERT_TRUE(SplitDate(d, &p));
    ASSERT_EQ(DateFromParts(p.month, p.day, p.year), d);
    if (p.day != 1) {
      ASSERT_EQ(p.day, prev_day + 1) << d;
    }
    prev_day = p.day;
  }
  // Day 3 fails like 0 because it lies below the first valid day, which is 4. Each part accessor
  // returns 0 for an invalid number.
  for (int64_t bad : {int64_t{0}, int64_t{3}, int64_t{-5}, int64_t{kMaxDate} + 1}) {
    EXPECT_FALSE(SplitDate(bad, &p));
    EXPECT_EQ(DayOf(bad) + MonthOf(bad) + YearOf(bad), 0);
  }
  EXPECT_EQ(DayOf(73330), 5);
  EXPECT_EQ(MonthOf(73330), 10);
  EXPECT_EQ(YearOf(73330), 2001);
  EXPECT_EQ(DayOfWeek(73330), 5);  // a Friday
}

TEST(Dates, TimesAndPackedFields) {
  // A valid time is never 0: midnight is 1, and any out-of-range part yields 0.
  EXPECT_EQ(TimeFromParts(0, 0, 0, 0), 1);
  EXPECT_EQ(TimeFromParts(23, 59, 59, 99), kMaxTime);
  EXPECT_EQ(TimeFromParts(24, 0, 0, 0), 0);
  EXPECT_EQ(TimeFromParts(1, 60, 0, 0), 0);
  EXPECT_EQ(TimeFromParts(1, 0, 0, 100), 0);
  TimeParts t;
  ASSERT_TRUE(SplitTime(TimeFromParts(13, 7, 45, 3), &t));
  EXPECT_EQ(t.hours * 1000000 + t.minutes * 10000 + t.seconds * 100 + t.hundredths, 13074503);
  EXPECT_FALSE(SplitTime(kMaxTime + 1, &t));

  unsigned char b[4];
  // Day, then month, then the year low byte first: 2001 is 0x07D1, so D1 07.
  PackDate(73330, b);
  EXPECT_EQ((std::vector<int>{b[0], b[1], b[2], b[3]}), (std::vector<int>{5, 10, 0xD1, 0x07}));
  EXPECT_EQ(DateFromPacked(b), 73330);
  PackDate(0, b);
  EXPECT_EQ(b[0] | b[1] | b[2] | b[3], 0);
  EXPECT_EQ(DateFromPacked(b), 0);
  // A packed 1 January 10000 clamps to kMaxDate. A zero day or month, or a year before 1801, gives
  // 0 instead.
  const unsigned char year10000[4] = {1, 1, 0x10, 0x27};
  EXPECT_EQ(DateFromPacked(year10000), kMaxDate);
  const unsigned char bad_month[4] = {1, 0, 0xD1, 0x07}, bad_day[4] = {0, 1, 0xD1, 0x07},
                      year1800[4] = {1, 1, 0x08, 0x07};
  EXPECT_EQ(DateFromPacked(bad_month), 0);
  EXPECT_EQ(DateFromPacked(bad_day), 0);
  EXPECT_EQ(DateFromPacked(year1800), 0);

  PackTime(TimeFromParts(13, 7, 45, 3), b);
  EXPECT_EQ((std::vector<int>{b[0], b[1], b[2], b[3]}), (std::vector<int>{3, 45, 7, 13}));
  EXPECT_EQ(TimeFromPacked(b), TimeFromParts(13, 7, 45, 3));
  const unsigned char bad_time[4] = {0, 0, 0, 24};
  EXPECT_EQ(TimeFromPacked(bad_time), 0);
}

// Ages up to 60 days are shown in days, from 61 days to 24 months in months, then in years. A
// month or year counts once the birth day is reached. A birth after the base moves back a century,
// so 2050 reads as 1950, which is 51 years. An invalid date, or a birth still after the base,
// gives 255 asterisks.
TEST(Dates, Age) {
  const int32_t base = DateFromParts(10, 5, 2001);
  struct Case {
    int32_t birth;
    const char* want;
  } cases[] = {
      {base - 10, "10 DAYS"},
      {base, "0 DAYS"},
      {base - 60, "60 DAYS"},
      {DateFromParts(8, 5, 2001), "2 MOS"},
      {DateFromParts(7, 6, 2001), "2 MOS"},  // the base day is before the birth day
      {DateFromParts(8, 5, 2000), "14 MOS"},
      {DateFromParts(10, 5, 1999), "24 MOS"},
      {DateFromParts(10, 4, 1999), "24 MOS"},
      {DateFromParts(9, 4, 1999), "2 YRS"},
      {DateFromParts(10, 6, 1971), "29 YRS"},
      {DateFromParts(10, 4, 1971), "30 YRS"},
      {DateFromParts(10, 5, 2050), "51 YRS"},  // later than the base: a century earlier
  };
  for (const auto& c : cases) EXPECT_EQ(Age(c.birth, base), c.want) << c.birth;
  EXPECT_EQ(Age(0, base), std::string(255, '*'));
  EXPECT_EQ(Age(base, 0), std::string(255, '*'));
  EXPECT_EQ(Age(DateFromParts(1, 1, 1850), DateFromParts(1, 1, 1820)), std::string(255, '*'));
  EXPECT_EQ(Age(DateFromParts(1, 1, 2200), base), std::string(255, '*'));
}

// No year is pinned here, so this compares against whatever CurrentYear reports with nothing
// pinned.
TEST(Dates, TodayAndClockAreValid) {
  EXPECT_TRUE(IsValidDate(Today()));
  EXPECT_TRUE(IsValidTime(Clock()));
  EXPECT_EQ(YearOf(Today()), CurrentYear());
}

}  // namespace
