/*
 * Reads the POSIX monotonic and real-time clocks and turns them into millisecond ticks and local
 * calendar parts.
 */
#include "platform/clock.h"

#include <time.h>

namespace sums::platform {

std::uint64_t TickCount() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Seconds times 1000 plus the whole milliseconds of the nanosecond part: 2 s and 750,000,000 ns
  // give 2750.
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

std::uint64_t CoarseTickCount() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

DateTimeParts LocalDateTime() {
  DateTimeParts result;
  timespec ts{};
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return result;
  tm parts{};
  time_t seconds = ts.tv_sec;
  if (!localtime_r(&seconds, &parts)) return result;
  result.year = parts.tm_year + 1900;
  result.month = parts.tm_mon + 1;
  result.day = parts.tm_mday;
  result.day_of_week = parts.tm_wday;
  result.hour = parts.tm_hour;
  result.minute = parts.tm_min;
  result.second = parts.tm_sec;
  // Nanoseconds divided by ten million give hundredths, so 999,999,999 ns gives 99 and the value
  // stays within 0..99.
  result.hundredths = static_cast<int>(ts.tv_nsec / 10000000);
  return result;
}

}  // namespace sums::platform
