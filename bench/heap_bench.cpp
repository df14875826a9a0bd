// The runtime heap against the C library's malloc/free on the same workloads.
//
// Each workload is a fixed, seeded sequence of operations replayed on both
// allocators in alternating rounds; the best round of each (in processor time
// of the running thread) is reported with the ratio heap/malloc (below 1.0:
// the heap is faster). HEAP_BENCH_ROUNDS=n sets the number of rounds (5);
// HEAP_BENCH_VERBOSE=1 prints every round. A checksum of the
// bytes read back guards against a run that skipped its work.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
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

// The processor time of this thread: on a shared machine the time other
// processes take the core away is not counted against either allocator.
double ThreadCpuMilliseconds() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

template <typename A>
double Run(const std::vector<Op>& ops, std::size_t slots, std::uint64_t* checksum) {
  std::vector<void*> live(slots, nullptr);
  std::vector<std::uint32_t> sizes(slots, 0);
  std::uint64_t sum = 0;
  const double start = ThreadCpuMilliseconds();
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
  *checksum = sum;
  return ThreadCpuMilliseconds() - start;
}

void Compare(const char* name, const std::vector<Op>& ops, std::size_t slots, int rounds) {
  double best_heap = 1e300, best_malloc = 1e300;
  std::vector<double> ratios;
  std::uint64_t sum_heap = 0, sum_malloc = 0;
  for (int r = 0; r < rounds; ++r) {
    // Which allocator goes first alternates, so that neither always finds
    // the memory and caches the way the other left them.
    double heap_ms, malloc_ms;
    if (r % 2 == 0) {
      heap_ms = Run<HeapAllocator>(ops, slots, &sum_heap);
      malloc_ms = Run<MallocAllocator>(ops, slots, &sum_malloc);
    } else {
      malloc_ms = Run<MallocAllocator>(ops, slots, &sum_malloc);
      heap_ms = Run<HeapAllocator>(ops, slots, &sum_heap);
    }
    if (std::getenv("HEAP_BENCH_VERBOSE")) std::printf("  round %d: heap %.2f ms, malloc %.2f ms\n", r, heap_ms, malloc_ms);
    best_heap = std::min(best_heap, heap_ms);
    best_malloc = std::min(best_malloc, malloc_ms);
    ratios.push_back(heap_ms / malloc_ms);
  }
  // Besides the ratio of the best rounds, the median of the ratios of the
  // rounds run side by side: on a busy machine it is the steadier figure.
  std::sort(ratios.begin(), ratios.end());
  const double median = ratios.size() % 2 ? ratios[ratios.size() / 2]
                                          : (ratios[ratios.size() / 2 - 1] + ratios[ratios.size() / 2]) / 2;
  std::printf("%-28s heap %9.2f ms   malloc %9.2f ms   ratio heap/malloc %.2f (median of rounds %.2f)%s\n",
              name, best_heap, best_malloc, best_heap / best_malloc, median,
              sum_heap == sum_malloc ? "" : "   CHECKSUM MISMATCH");
}

}  // namespace

// heap_bench [scale [live-count ... | large]]: the small-churn workloads run
// at the live counts given and the large-block workload when "large" is given;
// with no more than a scale, all of them (1,000, 20,000, 200,000 and
// 2,000,000 live blocks, and large blocks).
int main(int argc, char** argv) {
  int scale = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
  std::vector<std::size_t> live_counts;
  bool large = argc <= 2;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "large") == 0)
      large = true;
    else
      live_counts.push_back(std::strtoull(argv[i], nullptr, 10));
  }
  if (argc <= 2) live_counts = {1000, 20000, 200000, 2000000};
  const char* rounds_text = std::getenv("HEAP_BENCH_ROUNDS");
  const int rounds = rounds_text ? std::max(1, std::atoi(rounds_text)) : 5;
  const std::size_t small_ops = 2000000 * static_cast<std::size_t>(scale);
  std::printf("ops per round: %zu small, %d large; best of %d rounds each\n", small_ops, 2000 * scale, rounds);
  for (std::size_t slots : live_counts) {
    if (slots == 0) continue;
    char name[64];
    std::snprintf(name, sizeof name, "small churn, %zu live", slots);
    Compare(name, MixedSmallChurn(slots, small_ops, 42), slots, rounds);
  }
  if (large) Compare("large blocks, 8 live", LargeBlocks(8, 2000 * scale, 7), 8, rounds);
  return 0;
}
