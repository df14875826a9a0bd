// Clocks: a monotonic millisecond tick count and the local date and time.
//
// Thread-safety: both functions may be called from any thread.
#pragma once

#include <cstdint>

namespace sums::platform {

// Milliseconds since an arbitrary fixed point (system start-up); never goes
// backwards, unaffected by changes of the wall clock.
std::uint64_t TickCount();

// The same clock read more cheaply, at the resolution of the system's timer
// tick (a few milliseconds): for time-outs that need no precision.
std::uint64_t CoarseTickCount();

// The local calendar date and time of day.
struct DateTimeParts {
  int year = 0;         // e.g. 2026
  int month = 0;        // 1..12
  int day = 0;          // 1..31
  int day_of_week = 0;  // 0 Sunday .. 6 Saturday
  int hour = 0;         // 0..23
  int minute = 0;       // 0..59
  int second = 0;       // 0..59 (60 only on a leap second)
  int hundredths = 0;   // 0..99
};

// The current local date and time in the process's time zone (TZ). On the
// unlikely failure of the system clock all fields are zero.
DateTimeParts LocalDateTime();

}  // namespace sums::platform
