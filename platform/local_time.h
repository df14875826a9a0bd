// The local calendar date and time of day, as the system clock and time
// zone give them. Thread-safe.
#pragma once

namespace sums::platform {

struct LocalTime {
  int year = 0;    // e.g. 2001
  int month = 0;   // 1..12
  int day = 0;     // 1..31
  int hour = 0;    // 0..23
  int minute = 0;  // 0..59
  int second = 0;  // 0..59 (a leap second reads as 59)
  int millisecond = 0;
};

// The current local date and time. Never fails: should the system clock be
// unreadable, the result is 1 January 1970 00:00.
LocalTime GetLocalTime();

}  // namespace sums::platform
