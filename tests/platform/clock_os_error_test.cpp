/*
 * Checks that the platform tick counter counts in milliseconds, that the local date and time come
 * back with fields in range, and that errno values turn into the numbers the program reports as OS
 * errors.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "platform/clock.h"
#include "platform/os_error.h"

namespace sums::platform {
namespace {

TEST(Clock, TickCountIsMonotonicMilliseconds) {
  std::uint64_t a = TickCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::uint64_t b = TickCount();
  // The lower bound leaves one millisecond of slack under the 20 ms sleep; the upper bound catches
  // a counter running in a finer unit.
  EXPECT_GE(b - a, 19u);
  EXPECT_LT(b - a, 5000u);
}

TEST(Clock, LocalDateTimeFieldsInRange) {
  DateTimeParts now = LocalDateTime();
  EXPECT_GE(now.year, 2020);
  EXPECT_GE(now.month, 1);
  EXPECT_LE(now.month, 12);
  EXPECT_GE(now.day, 1);
  EXPECT_LE(now.day, 31);
  EXPECT_LE(now.hour, 23);
  EXPECT_LE(now.hundredths, 99);
  EXPECT_LE(now.day_of_week, 6);
}

TEST(OsError, ErrnoMapsToSystemNumbers) {
  struct Case {
    int errno_value, number;
  } cases[] = {{0, 0},      {ENOENT, 2}, {ENOTDIR, 3}, {EMFILE, 4},  {EACCES, 5},  {EPERM, 5},   {EBADF, 6},
               {ENOMEM, 8}, {EBUSY, 32}, {EAGAIN, 33}, {ENOSPC, 39}, {EEXIST, 80}, {EINVAL, 87}, {EPIPE, 31}};
  // EACCES and EPERM both give 5, so the mapping cannot be reversed.
  for (const Case& c : cases) EXPECT_EQ(OsErrorFromErrno(c.errno_value), c.number) << c.errno_value;
  errno = EEXIST;
  EXPECT_EQ(LastOsError(), 80);
}

}  // namespace
}  // namespace sums::platform
