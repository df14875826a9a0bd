// Settings shared by every test executable.
//
// SUMS_SOAK_SCALE: a multiplier (default 1) for the loop counts of soak,
// crash and randomised tests; raise it for a longer run.
// SUMS_TEST_SEED: the seed of every randomised test. When it is not set each
// test draws a fresh seed; either way the test prints it, so that a failing
// run can be replayed with SUMS_TEST_SEED=<seed>.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>

namespace sums::test {

inline int SoakScale() {
  const char* text = std::getenv("SUMS_SOAK_SCALE");
  const int scale = text ? std::atoi(text) : 1;
  return scale < 1 ? 1 : scale;
}

// The seed for the randomised test `what`, printed with the way to replay it.
inline std::uint32_t TestSeed(const char* what) {
  const char* text = std::getenv("SUMS_TEST_SEED");
  const std::uint32_t seed =
      text ? static_cast<std::uint32_t>(std::strtoul(text, nullptr, 10)) : std::random_device{}();
  std::printf("%s: seed %u (SUMS_TEST_SEED=%u replays it)\n", what, seed, seed);
  std::fflush(stdout);
  return seed;
}

}  // namespace sums::test
