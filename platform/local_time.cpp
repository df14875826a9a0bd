/*
 * Reads the real-time clock and turns it into local calendar fields with the reentrant
 * localtime_r; a failed step returns the 1970 default.
 */
#include "platform/local_time.h"

#include <time.h>

namespace sums::platform {

LocalTime GetLocalTime() {
  LocalTime out{1970, 1, 1, 0, 0, 0, 0};
  struct timespec ts;
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return out;
  struct tm tm;
  time_t secs = ts.tv_sec;
  if (!localtime_r(&secs, &tm)) return out;
  out.year = tm.tm_year + 1900;
  out.month = tm.tm_mon + 1;
  out.day = tm.tm_mday;
  out.hour = tm.tm_hour;
  out.minute = tm.tm_min;
  // A leap second (tm_sec 60) reads as 59.
  out.second = tm.tm_sec > 59 ? 59 : tm.tm_sec;
  out.millisecond = static_cast<int>(ts.tv_nsec / 1000000);
  return out;
}

}  // namespace sums::platform
