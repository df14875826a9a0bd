#include "runtime/heap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "platform/memory.h"
#include "platform/message_box.h"
#include "tests/test_support.h"

namespace sums {
namespace {

std::uint8_t TagOf(const void* block) {
  return static_cast<const std::uint8_t*>(block)[-5];
}
std::uint8_t PrevTagOf(const void* block) {
  return static_cast<const std::uint8_t*>(block)[-8];
}
std::uint32_t SizeOf(const void* block) {
  std::uint32_t s;
  std::memcpy(&s, static_cast<const std::uint8_t*>(block) - 4, 4);
  return s;
}
std::uint8_t* After(void* block) {
  return static_cast<std::uint8_t*>(block) + SizeOf(block);
}

using ::sums::test::SoakScale;

// `count` blocks for requests of `request` bytes that lie one after another
// in memory. Which free block a request takes is the heap's own choice, so
// blocks are taken until a run of them is found; the others stay allocated
// (in `others`) so that no free neighbour spoils the run.
std::vector<void*> AdjacentBlocks(std::size_t request, std::size_t count, std::vector<void*>* others) {
  std::vector<void*> run;
  for (int i = 0; i < 100000; ++i) {
    void* p = Allocate(request);
    if (!run.empty() && After(run.back()) != static_cast<std::uint8_t*>(p)) {
      others->insert(others->end(), run.begin(), run.end());
      run.clear();
    }
    if (SizeOf(p) != HeapBlockSizeFor(request)) {
      others->push_back(p);
      continue;
    }
    run.push_back(p);
    if (run.size() == count) return run;
  }
  ADD_FAILURE() << "no run of " << count << " adjacent blocks";
  return run;
}

TEST(Heap, BlockSizesAndTags) {
  struct Case {
    std::size_t request;
    std::uint32_t block;
    std::uint8_t tag;
  } cases[] = {
      {1, 16, 0xA3},    {7, 16, 0xA3},        {8, 16, 0xA3},        {9, 24, 0xA3},
      {300, 312, 0xA3}, {53240, 53248, 0xA3}, {53241, 53256, 0xE7}, {1 << 20, (1 << 20) + 8, 0xE7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(HeapBlockSizeFor(c.request), c.block);
    void* p = Allocate(c.request);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 8, 0u);
    EXPECT_EQ(TagOf(p), c.tag);
    EXPECT_EQ(SizeOf(p), c.block);
    EXPECT_EQ(HeapBlockSize(p), c.block);
    if (c.tag == 0xA3) {
      EXPECT_EQ(PrevTagOf(After(p)), 0xA3) << "successor must see an allocated predecessor";
    }
    std::memset(p, 0x5A, c.request);
    Free(p);
  }
  EXPECT_EQ(CheckHeap(), "");
}

TEST(Heap, NothingRequestsAndNullArguments) {
  EXPECT_EQ(Allocate(0), nullptr);
  EXPECT_EQ(AllocateZeroed(0), nullptr);
  EXPECT_EQ(Allocate(std::size_t{1} << 33), nullptr);  // block size would overflow 32 bits
  EXPECT_EQ(HeapBlockSizeFor(std::size_t{1} << 33), 0u);
  Free(nullptr);
  void* p = Resize(nullptr, 40);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(SizeOf(p), 48u);
  EXPECT_EQ(Resize(p, 0), nullptr);  // frees
  EXPECT_EQ(CheckHeap(), "");
}

TEST(Heap, LargeBlocksAreTrackedAndReturned) {
  HeapStatistics before = GetHeapStatistics();
  void* big = AllocateZeroed(200000);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(static_cast<unsigned char*>(big)[199999], 0);
  HeapStatistics during = GetHeapStatistics();
  EXPECT_EQ(during.large_blocks, before.large_blocks + 1);
  EXPECT_EQ(during.arenas, before.arenas) << "a large block never takes an arena";
  Free(big);
  EXPECT_EQ(GetHeapStatistics().large_blocks, before.large_blocks);
}

// Five neighbouring blocks; freeing them in this order walks through every
// merge case and must leave one free block covering all five.
TEST(Heap, FreeMergesWithBothNeighbours) {
  std::vector<void*> others;
  const std::vector<void*> run = AdjacentBlocks(40, 7, &others);  // 48-byte blocks
  ASSERT_EQ(run.size(), 7u);
  void* guard_before = run[0];
  void* b[5] = {run[1], run[2], run[3], run[4], run[5]};
  void* guard_after = run[6];

  const std::size_t base_free = GetHeapStatistics().free_blocks;
  struct Step {
    int index;
    int free_blocks_delta;  // relative to base_free after the step
    const char* merge;
  } steps[] = {
      {1, 1, "neither neighbour free"}, {3, 2, "neither neighbour free"}, {2, 1, "both neighbours free"},
      {4, 1, "predecessor free"},       {0, 1, "successor free"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.merge);
    Free(b[s.index]);
    EXPECT_EQ(GetHeapStatistics().free_blocks, base_free + s.free_blocks_delta);
    EXPECT_EQ(CheckHeap(), "");
  }
  EXPECT_EQ(TagOf(b[0]), 0x34);
  EXPECT_EQ(SizeOf(b[0]), 5u * 48u);
  EXPECT_EQ(PrevTagOf(guard_after), 0x34);
  Free(guard_before);
  Free(guard_after);
  for (void* p : others) Free(p);
  EXPECT_EQ(CheckHeap(), "");
}

// A freed block waits in the thread's cache, where it still reads as free
// (so freeing it twice is caught) without being merged; the same size asked
// again takes it back at once.
TEST(Heap, FreedBlocksWaitInTheThreadCache) {
  std::vector<void*> others;
  const std::vector<void*> run = AdjacentBlocks(100, 3, &others);
  ASSERT_EQ(run.size(), 3u);
  Free(run[1]);
  EXPECT_EQ(TagOf(run[1]), 0x34);
  EXPECT_EQ(PrevTagOf(run[2]), 0xA3) << "a cached block is not merged with";
  Free(run[0]);  // its successor is cached: no merge
  EXPECT_EQ(Allocate(100), run[0]);
  EXPECT_EQ(Allocate(100), run[1]);
  EXPECT_EQ(TagOf(run[1]), 0xA3);
  for (void* p : run) Free(p);
  for (void* p : others) Free(p);
  EXPECT_EQ(CheckHeap(), "");
  HeapStatistics stats = GetHeapStatistics();
  EXPECT_EQ(stats.cached_blocks, 0u) << "this thread's cache was handed back";
}

// Many adjacent blocks of one size freed in a row overflow the thread's cache,
// which hands them back to the bins in batches whose blocks are each other's
// neighbours. However they are freed, the run must end as one free block.
TEST(Heap, CacheOverflowMergesAdjacentBlocksInBatches) {
  constexpr std::size_t kRun = 300;
  // A heap of some megabytes, as a batch is handled differently once the
  // heap outgrows the processor's caches.
  std::vector<void*> ballast;
  for (int i = 0; i < 4000; ++i) ballast.push_back(Allocate(1000));
  const struct {
    const char* order;
    std::size_t request;
  } cases[] = {{"forward", 40}, {"backward", 40}, {"even then odd", 40}, {"forward", 200}, {"backward", 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.order) + ", " + std::to_string(c.request) + " bytes");
    std::vector<void*> others;
    std::vector<void*> run = AdjacentBlocks(c.request, kRun + 2, &others);
    ASSERT_EQ(run.size(), kRun + 2);
    // The first and last stay allocated so that the run cannot merge beyond.
    void* before = run.front();
    void* after = run.back();
    run = std::vector<void*>(run.begin() + 1, run.end() - 1);
    std::vector<void*> order;
    if (std::string(c.order) == "forward") {
      order = run;
    } else if (std::string(c.order) == "backward") {
      order.assign(run.rbegin(), run.rend());
    } else {
      for (std::size_t i = 0; i < kRun; i += 2) order.push_back(run[i]);
      for (std::size_t i = 1; i < kRun; i += 2) order.push_back(run[i]);
    }
    for (void* p : order) Free(p);
    ASSERT_EQ(CheckHeap(), "");  // hands the rest of the cache back too
    EXPECT_EQ(TagOf(run[0]), 0x34);
    EXPECT_EQ(SizeOf(run[0]), kRun * HeapBlockSizeFor(c.request));
    EXPECT_EQ(PrevTagOf(after), 0x34);
    Free(before);
    Free(after);
    for (void* p : others) Free(p);
    EXPECT_EQ(CheckHeap(), "");
  }
  for (void* p : ballast) Free(p);
  EXPECT_EQ(CheckHeap(), "");
}

TEST(Heap, ResizeInPlaceAndByMoving) {
  std::vector<void*> others;
  // Two 208-byte blocks; the second is resized down to 24 bytes (splitting
  // off a free tail, taken back below) and pins the first one's successor.
  std::vector<void*> run = AdjacentBlocks(200, 2, &others);
  ASSERT_EQ(run.size(), 2u);
  void* a = run[0];
  void* b = Resize(run[1], 16);
  ASSERT_EQ(b, run[1]);
  for (void* p : others) Free(p);
  others.clear();
  ASSERT_EQ(After(a), static_cast<std::uint8_t*>(b));
  for (int i = 0; i < 200; ++i) static_cast<std::uint8_t*>(a)[i] = static_cast<std::uint8_t>(i);

  // Shrinking by 32 bytes or more splits off the tail as a free block.
  EXPECT_EQ(Resize(a, 100), a);
  EXPECT_EQ(SizeOf(a), 112u);
  EXPECT_EQ(TagOf(After(a)), 0x34);
  EXPECT_EQ(CheckHeap(), "");
  // Growing takes what it needs from that free successor, in place.
  EXPECT_EQ(Resize(a, 150), a);
  EXPECT_EQ(SizeOf(a), 160u);
  EXPECT_EQ(CheckHeap(), "");
  // Growing by less than 32 beyond it consumes the free successor whole.
  EXPECT_EQ(Resize(a, 190), a);
  EXPECT_EQ(SizeOf(a), 208u);
  EXPECT_EQ(PrevTagOf(b), 0xA3);
  // A shrink of less than 32 bytes with no free successor changes nothing.
  EXPECT_EQ(Resize(a, 180), a);
  EXPECT_EQ(SizeOf(a), 208u);
  // No room after it: the contents move.
  void* moved = Resize(a, 1000);
  ASSERT_NE(moved, nullptr);
  ASSERT_NE(moved, a);
  // (only the first 100 bytes survived the shrink to 100)
  for (int i = 0; i < 100; ++i) ASSERT_EQ(static_cast<std::uint8_t*>(moved)[i], i) << i;
  // Growing beyond the arena limit moves it to a large block; a large block
  // stays large when it shrinks.
  void* large = Resize(moved, 100000);
  ASSERT_NE(large, nullptr);
  EXPECT_EQ(TagOf(large), 0xE7);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(static_cast<std::uint8_t*>(large)[i], i) << i;
  void* small_large = Resize(large, 64);
  EXPECT_EQ(TagOf(small_large), 0xE7);
  EXPECT_EQ(static_cast<std::uint8_t*>(small_large)[63], 63);
  EXPECT_EQ(SizeOf(small_large), 72u);
  Free(small_large);
  Free(b);
  EXPECT_EQ(CheckHeap(), "");
}

// Random allocate/resize/free against a model of what each block must hold.
TEST(Heap, RandomOperationsKeepContentsAndStructure) {
  const unsigned seed = ::sums::test::TestSeed("heap random operations");
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  struct Live {
    std::uint8_t* p = nullptr;
    std::size_t n = 0;
    std::uint8_t fill = 0;
  };
  std::vector<Live> live(600);
  auto verify = [](const Live& l) {
    for (std::size_t i = 0; i < l.n; ++i)
      if (l.p[i] != static_cast<std::uint8_t>(l.fill + i)) return false;
    return true;
  };
  auto fill = [](Live& l) {
    for (std::size_t i = 0; i < l.n; ++i) l.p[i] = static_cast<std::uint8_t>(l.fill + i);
  };
  auto size = [&random]() -> std::size_t {
    unsigned pick = random() % 100;
    if (pick < 60) return 1 + random() % 64;
    if (pick < 95) return 1 + random() % 2000;
    return 1 + random() % 120000;  // sometimes large
  };
  const int operations = 40000 * SoakScale();
  for (int op = 0; op < operations; ++op) {
    Live& l = live[random() % live.size()];
    if (l.p && !verify(l)) {
      FAIL() << "contents damaged at operation " << op;
    }
    switch (random() % 3) {
      case 0:
        Free(l.p);
        l = Live{};
        break;
      case 1: {
        std::size_t n = size();
        auto* q = static_cast<std::uint8_t*>(Resize(l.p, n));
        ASSERT_NE(q, nullptr);
        std::size_t kept = std::min(n, l.n);
        for (std::size_t i = 0; i < kept; ++i)
          ASSERT_EQ(q[i], static_cast<std::uint8_t>(l.fill + i))
              << "resize lost contents at operation " << op;
        l.p = q;
        l.n = n;
        fill(l);
        break;
      }
      default:
        Free(l.p);
        l.n = size();
        l.p = static_cast<std::uint8_t*>(Allocate(l.n));
        ASSERT_NE(l.p, nullptr);
        l.fill = static_cast<std::uint8_t>(random());
        fill(l);
    }
    if (op % 5000 == 0) {
      ASSERT_EQ(CheckHeap(), "") << "operation " << op;
    }
  }
  for (Live& l : live) {
    if (l.p) {
      EXPECT_TRUE(verify(l));
    }
    Free(l.p);
  }
  EXPECT_EQ(CheckHeap(), "");
}

// Four threads take, fill, check and free blocks at once, and hand some of
// their blocks to the next thread to free (so blocks also travel between
// thread caches). Every block is filled with a pattern of its thread, slot and
// generation and read back in full before it is freed: a block handed to two
// owners, or merged while in use, shows as a damaged pattern.
TEST(ThreadHeap, ThreadsShareTheHeapSafely) {
  const unsigned seed = ::sums::test::TestSeed("heap threads");
  constexpr int kThreads = 4;
  struct Block {
    std::uint8_t* p = nullptr;
    std::size_t n = 0;
    std::uint8_t fill = 0;
  };
  auto fill = [](Block& b) {
    for (std::size_t i = 0; i < b.n; ++i) b.p[i] = static_cast<std::uint8_t>(b.fill + i * 7);
  };
  auto intact = [](const Block& b) {
    for (std::size_t i = 0; i < b.n; ++i)
      if (b.p[i] != static_cast<std::uint8_t>(b.fill + i * 7)) return false;
    return true;
  };
  // Blocks given from thread t to thread (t + 1) % kThreads, guarded by a mutex.
  std::mutex handoff_lock;
  std::vector<Block> handoff[kThreads];
  std::atomic<int> damaged{0};
  auto work = [&](int t) {
    std::mt19937 random(seed + static_cast<unsigned>(t));
    std::vector<Block> mine(200);
    for (int i = 0; i < 20000 * SoakScale(); ++i) {
      Block& b = mine[random() % mine.size()];
      if (b.p) {
        if (!intact(b)) damaged.fetch_add(1);
        if (random() % 8 == 0) {
          std::lock_guard<std::mutex> guard(handoff_lock);
          handoff[(t + 1) % kThreads].push_back(b);
        } else {
          Free(b.p);
        }
      }
      b.n = 1 + random() % 400;
      b.p = static_cast<std::uint8_t*>(Allocate(b.n));
      b.fill = static_cast<std::uint8_t>(random());
      fill(b);
      if (i % 64 == 0) {
        std::vector<Block> given;
        {
          std::lock_guard<std::mutex> guard(handoff_lock);
          given.swap(handoff[t]);
        }
        for (Block& g : given) {
          if (!intact(g)) damaged.fetch_add(1);
          Free(g.p);
        }
      }
    }
    for (Block& b : mine) {
      if (!intact(b)) damaged.fetch_add(1);
      Free(b.p);
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(work, t);
  for (auto& t : threads) t.join();
  for (auto& list : handoff)
    for (Block& g : list) {
      EXPECT_TRUE(intact(g));
      Free(g.p);
    }
  EXPECT_EQ(damaged.load(), 0);
  EXPECT_EQ(CheckHeap(), "");
  EXPECT_EQ(GetHeapStatistics().cached_blocks, 0u) << "ended threads hand their caches back";
}

bool g_refuse = false;
bool RefuseWhenAsked(std::size_t) {
  return !g_refuse;
}

TEST(Heap, ExhaustedMemoryGivesNothing) {
  TrimHeap();  // no kept large mapping may serve the request below
  platform::ReserveHook previous = platform::SetReserveHook(RefuseWhenAsked);
  g_refuse = true;
  EXPECT_EQ(Allocate(100000), nullptr);  // a large block needs its own mapping
  // Fill every arena's free space with near-arena-sized requests until one
  // needs a new arena, which is refused.
  std::vector<void*> taken;
  void* p;
  while ((p = Allocate(0xC000)) != nullptr) taken.push_back(p);
  EXPECT_EQ(CheckHeap(), "");
  g_refuse = false;
  p = Allocate(0xC000);
  EXPECT_NE(p, nullptr) << "allowed again once the system has memory";
  taken.push_back(p);
  for (void* q : taken) Free(q);
  platform::SetReserveHook(previous);
  EXPECT_EQ(CheckHeap(), "");
}

// --- faults end the program with exit code 2 --------------------------------

class HeapFaultTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

void ScriptBoxes() {
  new platform::ScriptedMessageBoxes();
}  // answers No; lives until exit

TEST_F(HeapFaultTest, DoubleFree) {
  EXPECT_EXIT(
      {
        ScriptBoxes();
        void* p = Allocate(10);
        Free(p);
        Free(p);
      },
      ::testing::ExitedWithCode(2), "Error: memory block free'd twice");
}

TEST_F(HeapFaultTest, DoubleFreeOfABlockMergedIntoItsPredecessor) {
  EXPECT_EXIT(
      {
        ScriptBoxes();
        void* a = Allocate(10);
        void* b = Allocate(10);
        void* c = Allocate(10);
        Free(a);
        Free(b);  // disappears into a
        Free(b);
        Free(c);
      },
      ::testing::ExitedWithCode(2), "Error: memory block free'd twice");
}

TEST_F(HeapFaultTest, ForeignPointers) {
  EXPECT_EXIT(
      {
        ScriptBoxes();
        long on_stack[4] = {};
        Free(&on_stack[2]);
      },
      ::testing::ExitedWithCode(2), "Error: Corrupt block/Unknown block type freed");
  EXPECT_EXIT(
      {
        ScriptBoxes();
        Free(std::malloc(32));
      },
      ::testing::ExitedWithCode(2), "Error: Corrupt block");
  EXPECT_EXIT(
      {
        ScriptBoxes();
        char* p = static_cast<char*>(Allocate(64));
        Free(p + 16);  // inside a block
      },
      ::testing::ExitedWithCode(2), "Error: (Corrupt block|Illegal block size|Block tags)");
  EXPECT_EXIT(
      {
        ScriptBoxes();
        void* big = Allocate(100000);
        Free(big);
        Free(big);  // its mapping is gone: must be recognised, not read
      },
      ::testing::ExitedWithCode(2), "Error: Corrupt block");
}

TEST_F(HeapFaultTest, WritePastTheEndIsCaughtOnFree) {
  EXPECT_EXIT(
      {
        ScriptBoxes();
        char* p = static_cast<char*>(Allocate(16));  // 24-byte block
        Allocate(16);
        std::memset(p, 'x', 17);  // one byte into the next header
        Free(p);
      },
      ::testing::ExitedWithCode(2), "Error: Data was written past the end of the block being freed.");
}

}  // namespace
}  // namespace sums
