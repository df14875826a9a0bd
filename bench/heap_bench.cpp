// The runtime heap against the C library's malloc/free on the same workloads.
//
// Each workload is a fixed, seeded sequence of operations replayed on both
// allocators in alternating rounds; the best round of each is reported with
// the ratio heap/malloc (below 1.0: the heap is faster). A checksum of the
// bytes read back guards against a run that skipped its work.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "runtime/heap.h"

namespace {

struct Op {
  std::uint32_t slot;
  std::uint32_t size;  // 0: free the slot only
};

// Texts of 1-300 bytes (mostly short) and queue records of a few fixed sizes,
// allocated and freed at random over a live set of `slots` blocks.
std::vector<Op> MixedSmallChurn(std::size_t slots, std::size_t count, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<Op> ops;
  ops.reserve(count);
  const std::uint32_t records[] = {24, 48, 64, 96, 160, 256};
  for (std::size_t i = 0; i < count; ++i) {
    Op op;
    op.slot = static_cast<std::uint32_t>(random() % slots);
    const unsigned pick = random() % 10;
    if (pick < 5) {
      op.size = 1 + random() % 32;  // short texts
    } else if (pick < 8) {
      op.size = 1 + random() % 300;  // any text
    } else if (pick < 9) {
      op.size = records[random() % 6];  // queue records
    } else {
      op.size = 0;  // a free with no new block
    }
    ops.push_back(op);
  }
  return ops;
}

std::vector<Op> LargeBlocks(std::size_t slots, std::size_t count, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<Op> ops;
  for (std::size_t i = 0; i < count; ++i)
    ops.push_back({static_cast<std::uint32_t>(random() % slots),
                   static_cast<std::uint32_t>(0xD000 + random() % (1024 * 1024))});
  return ops;
}

struct HeapAllocator {
  static void* Get(std::size_t n) { return sums::Allocate(n); }
  static void Put(void* p) { sums::Free(p); }
};
struct MallocAllocator {
  static void* Get(std::size_t n) { return std::malloc(n); }
  static void Put(void* p) { std::free(p); }
};

template <typename A>
double Run(const std::vector<Op>& ops, std::size_t slots, std::uint64_t* checksum) {
  std::vector<void*> live(slots, nullptr);
  std::vector<std::uint32_t> sizes(slots, 0);
  std::uint64_t sum = 0;
  auto start = std::chrono::steady_clock::now();
  for (const Op& op : ops) {
    void*& p = live[op.slot];
    if (p) {
      auto* bytes = static_cast<unsigned char*>(p);
      sum += bytes[0] + bytes[sizes[op.slot] - 1];
      A::Put(p);
      p = nullptr;
    }
    if (op.size) {
      p = A::Get(op.size);
      auto* bytes = static_cast<unsigned char*>(p);
      bytes[0] = static_cast<unsigned char>(op.size);
      bytes[op.size - 1] = static_cast<unsigned char>(op.slot);
      sizes[op.slot] = op.size;
    }
  }
  for (std::size_t i = 0; i < slots; ++i)
    if (live[i]) A::Put(live[i]);
  auto elapsed = std::chrono::steady_clock::now() - start;
  *checksum = sum;
  return std::chrono::duration<double, std::milli>(elapsed).count();
}

void Compare(const char* name, const std::vector<Op>& ops, std::size_t slots, int rounds) {
  double best_heap = 1e300, best_malloc = 1e300;
  std::uint64_t sum_heap = 0, sum_malloc = 0;
  for (int r = 0; r < rounds; ++r) {
    best_heap = std::min(best_heap, Run<HeapAllocator>(ops, slots, &sum_heap));
    best_malloc = std::min(best_malloc, Run<MallocAllocator>(ops, slots, &sum_malloc));
  }
  std::printf("%-28s heap %9.2f ms   malloc %9.2f ms   ratio heap/malloc %.2f%s\n", name, best_heap,
              best_malloc, best_heap / best_malloc, sum_heap == sum_malloc ? "" : "   CHECKSUM MISMATCH");
}

}  // namespace

int main(int argc, char** argv) {
  int scale = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
  const std::size_t small_ops = 2000000 * static_cast<std::size_t>(scale);
  std::printf("ops per round: %zu small, %d large; best of 5 rounds each\n", small_ops, 2000 * scale);
  for (std::size_t slots : {1000u, 20000u, 200000u, 2000000u}) {
    char name[64];
    std::snprintf(name, sizeof name, "small churn, %zu live", slots);
    Compare(name, MixedSmallChurn(slots, small_ops, 42), slots, 5);
  }
  Compare("large blocks, 8 live", LargeBlocks(8, 2000 * scale, 7), 8, 5);
  return 0;
}
