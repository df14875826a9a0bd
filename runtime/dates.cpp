/*
 * Converts between calendar dates, times of day and the plain integers that stand for them, and
 * builds the AGE text from two dates. DateFromParts and SplitDate both go through the internal
 * DayCount formula, so a date always splits back into the parts that built it. CurrentYear feeds
 * the two-digit-year window; a pinned year overrides the clock reading. The packed-field and
 * TODAY/CLOCK helpers only reshape parts and then call the same converters.
 */
#include "runtime/dates.h"

#include <atomic>

#include "platform/clock.h"

namespace sums {

namespace {

// Days before the first of each month in a common year; DayCount corrects for February in leap
// years.
constexpr int kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

// Leap years from year 1 through y inclusive, so LeapsUpTo(1800) subtracted from LeapsUpTo(year)
// counts leap years from 1801 through year.
int64_t LeapsUpTo(int64_t y) {
  return y / 4 - y / 100 + y / 400;
}

// Day count of a valid (year, month, day) by the standard formula; also
// meaningful for days beyond the month's end, which count on into the next.
int64_t DayCount(int64_t year, int month, int64_t day) {
  // For 1 January 1801 this is 0 + 0 + 1 + 3 + 436 - 436 = 4, which is kMinDate.
  int64_t n = (year - 1801) * 365 + kDaysBefore[month - 1] + day + 3 + LeapsUpTo(year) - LeapsUpTo(1800);
  // LeapsUpTo(year) already counted this year's 29 February, which January and February dates have
  // not reached yet.
  if (IsLeapYear(year) && month <= 2) --n;
  return n;
}

// Zero means not pinned. The atomic lets a test pin the year while other threads read it.
std::atomic<int> g_pinned_year{0};

int ReadCurrentYear() {
  // A function-local static, so the clock is read once on first use and initialised safely across
  // threads.
  static const int year = platform::LocalDateTime().year;
  return year;
}

}  // namespace

bool IsLeapYear(int64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int64_t year, int month) {
  static constexpr int kLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kLengths[month - 1];
}

int CurrentYear() {
  int pinned = g_pinned_year.load(std::memory_order_relaxed);
  return pinned ? pinned : ReadCurrentYear();
}

void SetCurrentYearForTesting(int year) {
  g_pinned_year.store(year, std::memory_order_relaxed);
}

// Example with current year 2025 and window 80: 50 gives d = -25, which is at most -20, so the
// result is 1950. 44 gives d = -19, so the result stays 2044.
int64_t ExpandTwoDigitYear(int64_t year, int window) {
  if (year < 0 || year >= 100) return year;
  if (window < 0 || window > 99) window = kDefaultCenturyWindow;
  int64_t now = CurrentYear();
  int64_t d = now % 100 - year;
  int64_t result = now - d;
  if (d <= window - 100) result -= 100;
  if (d > window) result += 100;
  return result;
}

int32_t DateFromParts(int64_t month, int64_t day, int64_t year, int window) {
  if (month < 1 || day < 1 || year < 0) return -1;
  year = ExpandTwoDigitYear(year, window);
  // Roll surplus months into years; the bound keeps the arithmetic small
  // (anything beyond it is far past 9999 anyway).
  if (month > 12) {
    // Keeps the later year addition far from overflow. Any such month already yields a year beyond
    // 9999.
    if (month > 12 * 20000) return -1;
    year += (month - 1) / 12;
    month = (month - 1) % 12 + 1;
  }
  // The day bound keeps DayCount's sum small. Four million days is more than the 9999-year range
  // holds anyway.
  if (year > 9999 || day > 4000000) return -1;
  // A day beyond the month's end counts on into the following months, which
  // is exactly what the day-count formula does for an oversized day.
  int64_t n = DayCount(year, static_cast<int>(month), day);
  if (year < 1801 && n < kMinDate) return -1;
  if (n < kMinDate || n > kMaxDate) return -1;
  return static_cast<int32_t>(n);
}

bool IsValidDate(int64_t date) {
  return date >= kMinDate && date <= kMaxDate;
}

bool SplitDate(int64_t date, DateParts* parts) {
  *parts = DateParts{};
  if (!IsValidDate(date)) return false;
  // Estimate the year from the mean Gregorian year, then correct.
  int64_t year = 1801 + (date - kMinDate) * 400 / 146097;
  while (year < 9999 && DayCount(year + 1, 1, 1) <= date) ++year;
  while (DayCount(year, 1, 1) > date) --year;
  int month = 1;
  int64_t rest = date - DayCount(year, 1, 1) + 1;  // 1-based day of the year
  // Walks whole months off the day of the year. The first month that the remaining days fit into
  // is the answer.
  while (rest > DaysInMonth(year, month)) {
    rest -= DaysInMonth(year, month);
    ++month;
  }
  parts->year = static_cast<int32_t>(year);
  parts->month = static_cast<uint8_t>(month);
  parts->day = static_cast<uint8_t>(rest);
  return true;
}

int DayOf(int64_t date) {
  DateParts p;
  SplitDate(date, &p);
  return p.day;
}
int MonthOf(int64_t date) {
  DateParts p;
  SplitDate(date, &p);
  return p.month;
}
int YearOf(int64_t date) {
  DateParts p;
  SplitDate(date, &p);
  return p.year;
}

int DayOfWeek(int64_t date) {
  if (!IsValidDate(date)) return -1;
  // Day 4 (1 January 1801) was a Thursday.
  return static_cast<int>((date - kMinDate + 4) % 7);
}

int32_t TimeFromParts(int64_t hours, int64_t minutes, int64_t seconds, int64_t hundredths) {
  if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59 || seconds < 0 || seconds > 59 ||
      hundredths < 0 || hundredths > 99)
    return 0;
  // Example: 12:30:00.50 gives 4320000 + 180000 + 0 + 50 + 1 = 4500051.
  return static_cast<int32_t>(hours * 360000 + minutes * 6000 + seconds * 100 + hundredths + 1);
}

bool IsValidTime(int64_t time) {
  return time >= 1 && time <= kMaxTime;
}

bool SplitTime(int64_t time, TimeParts* parts) {
  *parts = TimeParts{};
  if (!IsValidTime(time)) return false;
  // Removes the +1 offset, so that 00:00:00.00 splits from 0.
  int64_t t = time - 1;
  parts->hours = static_cast<int>(t / 360000);
  parts->minutes = static_cast<int>(t / 6000 % 60);
  parts->seconds = static_cast<int>(t / 100 % 60);
  parts->hundredths = static_cast<int>(t % 100);
  return true;
}

int32_t DateFromPacked(const unsigned char packed[4]) {
  int64_t day = packed[0], month = packed[1];
  // Two bytes can hold up to 65535, hence the clamp to the last valid date below.
  int64_t year = packed[2] | (packed[3] << 8);
  if (year > 9999) {
    year = 9999;
    month = 12;
    day = 31;
  }
  int32_t date = DateFromParts(month, day, year);
  return date < 0 ? 0 : date;
}

void PackDate(int64_t date, unsigned char packed[4]) {
  DateParts p;
  SplitDate(date, &p);  // zero parts for an invalid date
  packed[0] = p.day;
  packed[1] = p.month;
  packed[2] = static_cast<unsigned char>(p.year & 0xFF);
  // Years up to 9999 fit in these two bytes, and an invalid date writes year 0.
  packed[3] = static_cast<unsigned char>((p.year >> 8) & 0xFF);
}

int32_t TimeFromPacked(const unsigned char packed[4]) {
  // The bytes are stored lowest unit first, so they are passed in reverse.
  return TimeFromParts(packed[3], packed[2], packed[1], packed[0]);
}

void PackTime(int64_t time, unsigned char packed[4]) {
  TimeParts p;
  SplitTime(time, &p);
  packed[0] = static_cast<unsigned char>(p.hundredths);
  packed[1] = static_cast<unsigned char>(p.seconds);
  packed[2] = static_cast<unsigned char>(p.minutes);
  packed[3] = static_cast<unsigned char>(p.hours);
}

int32_t Today() {
  platform::DateTimeParts now = platform::LocalDateTime();
  int32_t d = DateFromParts(now.month, now.day, now.year);
  return d < 0 ? 0 : d;
}

int32_t Clock() {
  platform::DateTimeParts now = platform::LocalDateTime();
  // A clock second of 60 would make TimeFromParts return 0, so it is held at 59.
  return TimeFromParts(now.hour, now.minute, now.second > 59 ? 59 : now.second, now.hundredths);
}

std::string Age(int64_t birth, int64_t base) {
  const std::string stars(255, '*');
  DateParts b, now;
  if (!SplitDate(birth, &b) || !SplitDate(base, &now)) return stars;
  // Treats the birth date as completed into the wrong century and retries it 100 years earlier.
  if (base < birth) {
    int32_t earlier = DateFromParts(b.month, b.day, b.year - 100);
    if (earlier < 0 || !SplitDate(earlier, &b)) return stars;
    birth = earlier;
    if (base < birth) return stars;
  }
  if (base - birth < 61) return std::to_string(base - birth) + " DAYS";
  int year_diff = now.year - b.year;
  if (year_diff <= 2) {
    // Example: birth 15 March 2023 and base 10 January 2025 give 24 - 2 = 22 months. Day 10 comes
    // before day 15, so the result is 21 MOS.
    int months = 12 * year_diff + (now.month - b.month);
    if (now.day < b.day) --months;
    if (months <= 24) return std::to_string(months) + " MOS";
  }
  int years = year_diff;
  // The years drop by one until the birthday in the base year has been reached.
  if (now.month < b.month || (now.month == b.month && now.day < b.day)) --years;
  return std::to_string(years) + " YRS";
}

std::string Age(int64_t birth) {
  return Age(birth, Today());
}

}  // namespace sums
