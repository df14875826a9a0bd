// Shared set-up of the data benchmarks (brv_bench, view_bench): the invented
// customers both sides of a comparison hold, filling a native customer
// record from one, a wall clock and a clock of the calling thread's own CPU
// time, and the check that ends a run whose step failed.
//
// The customers: ids 1..n in shuffled order, distinct names (a prime
// modulus makes them a permutation of the ids), one of ten suburbs (two
// start with "S", about a fifth of the rows) and random phone numbers, all
// from a fixed seed, so every run and both sides see the same rows.
#pragma once

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "data/dictionary.h"

namespace sums::bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// CPU time the calling thread has used, in seconds. On a shared machine a
// workload that does no I/O is compared by this figure as well as by the wall
// clock: it leaves out the time other programs held the processor.
inline double ThreadSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Both clocks of one measurement.
struct Timer {
  Clock::time_point wall = Clock::now();
  double cpu = ThreadSeconds();
  double WallSeconds() const { return Seconds(wall); }
  double CpuSeconds() const { return ThreadSeconds() - cpu; }
};

inline void Check(bool ok, const char* program, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "%s: %s failed\n", program, what);
    std::exit(1);
  }
}

struct Customer {
  int32_t id;
  std::string name, suburb, phone;
  int32_t startdate;
};

inline std::vector<Customer> MakeCustomers(int n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<int> order(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) order[size_t(i)] = i + 1;
  std::shuffle(order.begin(), order.end(), rng);
  static const char* const kSuburbs[] = {"Northgate", "Southbank", "Eastwood",  "Westmead", "Hillside",
                                         "Riverside", "Lakeview",  "Parkville", "Seaford",  "Oakleigh"};
  std::vector<Customer> out;
  out.reserve(size_t(n));
  for (int id : order) {
    char name[32], phone[32];
    std::snprintf(name, sizeof name, "Customer %08u", unsigned((uint64_t(id) * 7919u) % 10000019u));
    std::snprintf(phone, sizeof phone, "555-%07d", int(rng() % 10000000));
    out.push_back({id, name, kSuburbs[rng() % 10], phone, int32_t(70000 + rng() % 20000)});
  }
  return out;
}

// Puts the customer into a native customer record buffer.
inline void FillRecord(uint8_t* record, const Customer& c) {
  data::CustomerRecord r;
  std::memset(&r, ' ', sizeof r);
  r.cusid = c.id;
  std::memcpy(r.name, c.name.data(), std::min<size_t>(sizeof r.name, c.name.size()));
  std::memcpy(r.suburb, c.suburb.data(), std::min<size_t>(sizeof r.suburb, c.suburb.size()));
  std::memcpy(r.phone, c.phone.data(), std::min<size_t>(sizeof r.phone, c.phone.size()));
  r.startdate = c.startdate;
  std::memcpy(record, &r, sizeof r);
}

}  // namespace sums::bench
