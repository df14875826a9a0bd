// The free-space index against a bitmap of free units.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "data/brv/free_space.h"
#include "tests/data/brv_test_support.h"

namespace sums::data::brv {
namespace {

// The extents a bitmap of free units makes, merged.
std::vector<FreeExtent> Runs(const std::vector<bool>& free) {
  // Scans in ascending order and extends the previous extent when a free unit directly follows it,
  // so the extents come out merged and sorted.
  std::vector<FreeExtent> out;
  for (std::uint32_t i = 0; i < free.size(); ++i) {
    if (!free[i]) continue;
    if (!out.empty() && out.back().page + out.back().units == i)
      ++out.back().units;
    else
      out.push_back({i, 1});
  }
  return out;
}

TEST(BrvFreeSpace, MatchesABitmapOfFreeUnits) {
  std::mt19937 rng(test::Seed("free space"));
  const std::uint32_t size = 600;
  std::vector<bool> model(size, false);
  FreeSpace space;
  // After every random step, the extents, their count and the total of free units must all match
  // the bitmap model.
  for (int step = 0; step < 20000; ++step) {
    std::uint32_t page = rng() % size, units = 1 + rng() % 12;
    switch (rng() % 4) {
      case 0: {  // free a range: refused when any unit is free already
        bool clash = page + units > size;
        for (std::uint32_t u = page; !clash && u < page + units; ++u) clash = model[u];
        // Ranges that run past the model's end are skipped, and Add is not called for them.
        if (page + units > size) break;
        ASSERT_EQ(space.Add(page, units), !clash) << page << "+" << units;
        if (!clash)
          for (std::uint32_t u = page; u < page + units; ++u) model[u] = true;
        break;
      }
      case 1: {  // best fit: the smallest extent that holds it, lowest of equals
        std::vector<FreeExtent> runs = Runs(model);
        const FreeExtent* best = nullptr;
        for (const auto& r : runs)
          if (r.units >= units && (!best || r.units < best->units)) best = &r;
        std::uint32_t got = 0;
        ASSERT_EQ(space.Take(units, &got), best != nullptr) << units;
        if (!best) break;
        ASSERT_EQ(got, best->page) << units;
        // Only the requested units leave the model; the rest of the chosen extent stays free.
        for (std::uint32_t u = got; u < got + units; ++u) model[u] = false;
        break;
      }
      case 2: {  // an exact range, only when it is wholly free
        bool whole = page + units <= size;
        for (std::uint32_t u = page; whole && u < page + units; ++u) whole = model[u];
        // TakeRange is called even for ranges past the end, and must refuse those.
        ASSERT_EQ(space.TakeRange(page, units), whole) << page << "+" << units;
        if (whole)
          for (std::uint32_t u = page; u < page + units; ++u) model[u] = false;
        break;
      }
      case 3: {  // the tail, only when the last free run ends at `end`
        std::uint32_t end = page + units;
        std::vector<FreeExtent> runs = Runs(model);
        // end is random, so the tail is taken only when the last free run ends exactly there. The
        // whole run is then removed and its first page returned.
        bool tail = !runs.empty() && runs.back().page + runs.back().units == end;
        std::uint32_t first = 0;
        ASSERT_EQ(space.TakeTail(end, &first), tail);
        if (tail) {
          ASSERT_EQ(first, runs.back().page);
          for (std::uint32_t u = first; u < end; ++u) model[u] = false;
        }
        break;
      }
    }
    std::vector<FreeExtent> want = Runs(model), got = space.Extents();
    ASSERT_EQ(got.size(), want.size()) << "step " << step;
    ASSERT_EQ(space.Count(), want.size());
    std::uint64_t units_free = 0;
    for (std::size_t i = 0; i < want.size(); ++i) {
      ASSERT_EQ(got[i].page, want[i].page) << "step " << step;
      ASSERT_EQ(got[i].units, want[i].units) << "step " << step;
      units_free += want[i].units;
    }
    ASSERT_EQ(space.Units(), units_free);
  }
}

TEST(BrvFreeSpace, AssignMergesAndRefusesOverlaps) {
  FreeSpace space;
  // The input is unsorted. Extents 4+3, 7+3 and 10+2 touch and merge into 4+8, while 20+1 stays
  // separate.
  ASSERT_TRUE(space.Assign({{10, 2}, {4, 3}, {7, 3}, {20, 1}}));
  std::vector<FreeExtent> got = space.Extents();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].page, 4u);
  EXPECT_EQ(got[0].units, 8u);
  EXPECT_EQ(got[1].page, 20u);
  // 4+3 covers page 6, which 6+2 also claims, so the whole set is refused.
  EXPECT_FALSE(space.Assign({{4, 3}, {6, 2}}));
  EXPECT_FALSE(space.Add(0, 0));
  // Here page plus units overflows 32 bits, so the range is refused.
  EXPECT_FALSE(space.Add(0xFFFFFFF0u, 0x20));
}

}  // namespace
}  // namespace sums::data::brv
