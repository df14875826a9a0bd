#include "runtime/heap.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/memory.h"
#include "runtime/error.h"

namespace sums {

namespace {

// --- layout constants (see heap.h) ---------------------------------------

constexpr std::uint8_t kTagAllocated = 0xA3;
constexpr std::uint8_t kTagFree = 0x34;
constexpr std::uint8_t kTagLarge = 0xE7;
constexpr std::uint8_t kTagBoundary = 0x17;

constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kArenaSize = 0x20000;
constexpr std::size_t kArenaShift = 17;        // log2(kArenaSize)
constexpr std::uint32_t kArenaFirstBlock = 8;  // offset of the first block's header
constexpr std::uint32_t kArenaBlockSize = 0x1FFF0;
constexpr std::uint32_t kArenaEnd = kArenaFirstBlock + kArenaBlockSize;  // the closing boundary header
constexpr std::uint32_t kLargeThreshold = 0xD000;
constexpr std::uint32_t kMinSplit = 32;       // smaller remainders stay with the block
constexpr std::size_t kLargeOverhead = 0x18;  // mapping length, unused word, header
constexpr std::size_t kPoolDescriptors = 3500;
constexpr std::size_t kMaxRequest = 0xFFFFFFFFu - 16;  // larger requests overflow the 32-bit size

// Free arena blocks are kept in bins by size: one bin for each size from 16
// to 1,024 bytes (exact fit), then eight bins for each power of two up to the
// arena block size.
constexpr std::uint32_t kExactBinLimit = 1024;
constexpr int kExactBins = kExactBinLimit / 8 - 1;  // 16, 24, ..., 1024
constexpr int kRangeBins = 8 * 7;                   // 2^10 .. 2^17
constexpr int kBinCount = kExactBins + kRangeBins;
constexpr int kBinWords = (kBinCount + 63) / 64;

// Blocks up to kExactBinLimit pass through a small per-thread cache on their
// way back: up to kCacheLimit blocks of each size wait there to be handed out
// again without the lock. When a size has more, the older half goes back to
// the shared bins (and merges with its neighbours) under one lock.
constexpr int kCacheClasses = kExactBins;
constexpr std::uint16_t kCacheLimit = 64;

// Freed large blocks: up to kRetainedLimit mappings (kRetainedBytes in all)
// are kept for reuse, so that a program that frees and takes large buffers
// in turn does not map and fault in fresh pages each time.
constexpr std::size_t kRetainedLimit = 16;
constexpr std::size_t kRetainedBytes = std::size_t{32} << 20;

// Handing back a batch of cached blocks asks for the memory the merges will
// touch ahead of time once the heap holds more than this many arenas (2 MB).
constexpr std::size_t kPrefetchArenas = 16;

static_assert(kArenaSize == (std::size_t{1} << kArenaShift));
static_assert(kArenaEnd + kHeaderSize == kArenaSize);

// Header access by header address h (the block's address minus 8).
inline std::uint8_t& PrevTag(std::uint8_t* h) {
  return h[0];
}
// A block's own tag is read and written as an atomic byte: a block waiting in
// a thread's cache changes its tag without the heap's lock, while a thread
// holding the lock may read it (statistics, the consistency check). Relaxed
// order is enough: the tag of another thread's block is only ever counted,
// never acted on. Merging decides from the successor's previous-block tag
// (IsListedFree), which only lock holders write.
inline std::uint8_t LoadTag(const std::uint8_t* h) {
  return std::atomic_ref<std::uint8_t>(const_cast<std::uint8_t&>(h[3])).load(std::memory_order_relaxed);
}
inline void StoreTag(std::uint8_t* h, std::uint8_t tag) {
  std::atomic_ref<std::uint8_t>(h[3]).store(tag, std::memory_order_relaxed);
}
inline std::uint32_t Size(const std::uint8_t* h) {
  std::uint32_t s;
  std::memcpy(&s, h + 4, 4);
  return s;
}
inline void SetSize(std::uint8_t* h, std::uint32_t s) {
  std::memcpy(h + 4, &s, 4);
}

struct Descriptor {
  Descriptor* next;
  Descriptor* prev;
  std::uint8_t* block;  // header address of the free block
  std::uint32_t size;
};

// A free block's last 8 bytes point to its descriptor.
inline Descriptor* BackPointer(std::uint8_t* h, std::uint32_t size) {
  Descriptor* d;
  std::memcpy(&d, h + size - sizeof d, sizeof d);
  return d;
}
// The descriptor of the free block that ends just before header h.
inline Descriptor* PredecessorDescriptor(std::uint8_t* h) {
  return BackPointer(h, 0);
}
inline void SetBackPointer(std::uint8_t* h, std::uint32_t size, Descriptor* d) {
  std::memcpy(h + size - sizeof d, &d, sizeof d);
}

inline std::size_t RoundedBlockSize(std::size_t n) {
  return ((n + 7) & ~std::size_t{7}) + kHeaderSize;
}

// Whether the arena block at h is free and on a bin's list. A block on the
// list always has written 0x34 into its successor's previous-block tag; a
// block waiting in a thread cache carries the free tag itself (so a second
// free of it is caught) but leaves its successor's byte at 0xA3, so that no
// neighbour merges with it. The closing boundary (size 0) is never free.
inline bool IsListedFree(std::uint8_t* h) {
  const std::uint32_t size = Size(h);
  return size != 0 && PrevTag(h + size) == kTagFree;
}

// IsListedFree for the merge paths: the block's own tag, in the header that
// lies right after the block being freed and so is already in the processor's
// cache, rules out the common case (an allocated neighbour) before the
// successor's header, which may lie far beyond, is read. A listed block's tag
// only changes under the lock, so reading it first decides nothing wrongly.
inline bool IsMergeableFree(std::uint8_t* h) {
  return LoadTag(h) == kTagFree && IsListedFree(h);
}

inline int BinOf(std::uint32_t size) {
  if (size <= kExactBinLimit) return static_cast<int>(size / 8) - 2;
  const int power = std::bit_width(size) - 1;  // 10 .. 16
  return kExactBins + (power - 10) * 8 + static_cast<int>((size >> (power - 3)) & 7);
}

inline int CacheClassOf(std::uint32_t size) {
  return static_cast<int>(size / 8) - 2;
}

// Which 128 KB windows of the address space hold arenas: a two-level bitmap
// indexed by address >> 17, so that a pointer can be checked before any of
// its bytes are read. Covers the 48-bit user address space. Read without the
// heap's lock (the free path of the thread cache), written under it.
class ArenaMap {
 public:
  bool Contains(std::uintptr_t address) const {
    std::uintptr_t window = address >> kArenaShift;
    std::uintptr_t top = window >> kLeafBits;
    if (top >= kTopEntries) return false;
    const std::atomic<std::uint64_t>* leaf = top_[top].load(std::memory_order_acquire);
    if (!leaf) return false;
    std::uintptr_t bit = window & (kLeafWindows - 1);
    return (leaf[bit >> 6].load(std::memory_order_relaxed) >> (bit & 63)) & 1;
  }
  bool Insert(std::uintptr_t base) {
    std::uintptr_t window = base >> kArenaShift;
    std::uintptr_t top = window >> kLeafBits;
    if (top >= kTopEntries) return false;
    std::atomic<std::uint64_t>* leaf = top_[top].load(std::memory_order_relaxed);
    if (!leaf) {
      void* memory = platform::ReserveCommit(kLeafWindows / 8);
      if (!memory) return false;
      leaf = new (memory) std::atomic<std::uint64_t>[kLeafWindows / 64];
      top_[top].store(leaf, std::memory_order_release);
    }
    std::uintptr_t bit = window & (kLeafWindows - 1);
    leaf[bit >> 6].fetch_or(std::uint64_t{1} << (bit & 63), std::memory_order_release);
    return true;
  }

 private:
  static constexpr unsigned kLeafBits = 15;
  static constexpr std::size_t kLeafWindows = std::size_t{1} << kLeafBits;
  static constexpr std::size_t kTopEntries = std::size_t{1} << (48 - kArenaShift - kLeafBits);
  std::atomic<std::atomic<std::uint64_t>*> top_[kTopEntries] = {};
};

// --- validation -----------------------------------------------------------

// Checks an arena block handed in by a caller; returns -1 when it is a live
// block, else the C-level fatal code that describes it. Reads only the
// block's own header and its successor's previous-block tag.
inline int CheckArenaBlock(std::uint8_t* h) {
  const std::uintptr_t offset = reinterpret_cast<std::uintptr_t>(h) & (kArenaSize - 1);
  if (offset < kArenaFirstBlock || offset >= kArenaEnd) return kCFatalCorruptBlock;
  const std::uint8_t tag = LoadTag(h);
  if (tag == kTagFree) return kCFatalFreedTwice;
  if (tag != kTagAllocated) return kCFatalCorruptBlock;
  const std::uint32_t size = Size(h);
  if (size < 16 || (size & 7) != 0 || size > kArenaEnd - offset) return kCFatalIllegalBlockSize;
  if (PrevTag(h + size) != kTagAllocated) return 2;  // data written past the end of the block
  return -1;
}

inline bool IsArenaPointer(const ArenaMap& map, const void* block) {
  const auto address = reinterpret_cast<std::uintptr_t>(block);
  return (address & 7) == 0 && map.Contains(address - kHeaderSize);
}

// One map for the process, ready before any constructor runs.
constinit ArenaMap g_arena_map;

// A test-and-set lock: the heap holds it for a handful of instructions, so
// spinning briefly and then yielding beats a sleeping mutex.
class SpinLock {
 public:
  void lock() {
    while (flag_.exchange(true, std::memory_order_acquire)) {
      for (int spins = 0; flag_.load(std::memory_order_relaxed); ++spins)
        if (spins > 64) std::this_thread::yield();
    }
  }
  void unlock() { flag_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> flag_{false};
};

// The blocks a thread has freed and may take again without the lock: for
// each block size a stack of header addresses, the newest on top. The
// addresses are kept here rather than linked through the blocks, so handing
// a batch back to the bins reads no block memory that has gone cold.
// Constant-initialised and trivially destroyed, so reaching it costs no guard;
// a separate thread-local object hands the blocks back when the thread ends.
struct ThreadCache {
  std::uint8_t* slot[kCacheClasses][kCacheLimit];
  std::uint16_t count[kCacheClasses];
  std::uint32_t blocks;  // in all stacks
  std::uint8_t state;    // 0 not yet in use, 1 in use, 2 handed back at thread end
};
thread_local ThreadCache t_cache{};

class Heap {
 public:
  Heap();
  void* Allocate(std::size_t n);
  void* Resize(void* block, std::size_t n);
  void Free(void* block);
  std::size_t BlockSize(const void* block);
  HeapStatistics Statistics();
  std::string Check();
  void Trim();
  // Hands every block of the calling thread's cache back to the bins.
  void ReleaseThreadCache();
  // The same, for a thread that goes on using its cache.
  void FlushThreadCache();

 private:
  [[noreturn]] void Fault(int c_code);  // with the lock held

  void* AllocateLarge(std::uint32_t size);
  void FreeLarge(void* block, std::unique_lock<SpinLock>& guard);
  void* TakeFrom(Descriptor* d, std::uint32_t size);
  Descriptor* FindFit(std::uint32_t size);
  void FreeArenaBlock(std::uint8_t* h);
  void ReturnCachedBlocks();
  void FreeArenaBlocks(std::uint8_t* const* blocks, int count);
  void CacheBlock(std::uint8_t* h, std::uint32_t size);
  void Refill(std::uint32_t size);
  bool AddArena();
  Descriptor* NewDescriptor();
  void RecycleDescriptor(Descriptor* d);
  void InsertDescriptor(Descriptor* d);
  void Unlink(Descriptor* d);
  void Resized(Descriptor* d, std::uint32_t size);

  SpinLock lock_;
  Descriptor bins_[kBinCount];
  std::uint64_t bin_map_[kBinWords] = {};  // bit set: that bin's list is not empty
  std::vector<Descriptor*> spare_;  // capacity: every descriptor of the pools
  std::vector<std::uint8_t*> arenas_;
  std::vector<Descriptor*> pools_;
  struct Mapping {
    std::uint8_t* base;
    std::size_t length;
  };
  std::unordered_map<std::uintptr_t, std::size_t> large_;  // block address -> mapping length
  std::vector<Mapping> retained_;                           // freed large mappings kept for reuse
  std::size_t retained_bytes_ = 0;
};

Heap& TheHeap() {
  static Heap* heap = new Heap();  // never destroyed: blocks may be freed during exit
  return *heap;
}

struct CacheReleaser {
  ~CacheReleaser() { TheHeap().ReleaseThreadCache(); }
};

Heap::Heap() {
  for (Descriptor& head : bins_) head = Descriptor{&head, &head, nullptr, 0};
}

void Heap::Fault(int c_code) {
  lock_.unlock();
  CFatalError(c_code);
}

// --- descriptors and bins ---------------------------------------------------

// Spare descriptors wait on a stack of their addresses, which has room for
// every descriptor of every pool: taking one reads nothing of the descriptor
// itself (recycled ones lie anywhere in the pools), and recycling one never
// needs memory.
Descriptor* Heap::NewDescriptor() {
  if (spare_.empty()) {
    auto* pool = static_cast<Descriptor*>(platform::ReserveCommit(kPoolDescriptors * sizeof(Descriptor)));
    if (!pool) return nullptr;
    try {
      spare_.reserve((pools_.size() + 1) * kPoolDescriptors);
      pools_.push_back(pool);
    } catch (const std::bad_alloc&) {
      platform::Release(pool, kPoolDescriptors * sizeof(Descriptor));
      return nullptr;
    }
    for (std::size_t i = kPoolDescriptors; i-- > 0;) spare_.push_back(&pool[i]);
  }
  Descriptor* d = spare_.back();
  spare_.pop_back();
  return d;
}

void Heap::RecycleDescriptor(Descriptor* d) {
  d->prev = nullptr;
  d->block = nullptr;
  spare_.push_back(d);
}

// New free blocks go to the front of their bin: the next request of that
// size takes the most recently freed block, whose memory is still warm.
void Heap::InsertDescriptor(Descriptor* d) {
  const int bin = BinOf(d->size);
  Descriptor* head = &bins_[bin];
  d->prev = head;
  d->next = head->next;
  head->next->prev = d;
  head->next = d;
  bin_map_[bin >> 6] |= std::uint64_t{1} << (bin & 63);
}

void Heap::Unlink(Descriptor* d) {
  d->prev->next = d->next;
  d->next->prev = d->prev;
  const int bin = BinOf(d->size);
  if (bins_[bin].next == &bins_[bin]) bin_map_[bin >> 6] &= ~(std::uint64_t{1} << (bin & 63));
}

// Changes the size a listed descriptor records, moving it to its new bin.
void Heap::Resized(Descriptor* d, std::uint32_t size) {
  if (BinOf(size) == BinOf(d->size)) {
    d->size = size;
    return;
  }
  Unlink(d);
  d->size = size;
  InsertDescriptor(d);
}

// The free block a request of `size` takes: within the request's own bin
// the first block large enough (every block of an exact bin is), else the
// first block of the next bin that holds any, all of whose blocks are larger.
Descriptor* Heap::FindFit(std::uint32_t size) {
  int bin = BinOf(size);
  Descriptor* head = &bins_[bin];
  for (Descriptor* d = head->next; d != head; d = d->next)
    if (d->size >= size) return d;
  ++bin;
  for (int word = bin >> 6; word < kBinWords; ++word) {
    std::uint64_t bits = bin_map_[word];
    if (word == bin >> 6) bits &= ~std::uint64_t{0} << (bin & 63);
    if (bits) return bins_[word * 64 + std::countr_zero(bits)].next;
  }
  return nullptr;
}

// --- arenas -----------------------------------------------------------------

bool Heap::AddArena() {
  auto* base = static_cast<std::uint8_t*>(platform::ReserveCommit(kArenaSize, kArenaSize));
  if (!base) return false;
  Descriptor* d = NewDescriptor();
  if (!d || !g_arena_map.Insert(reinterpret_cast<std::uintptr_t>(base))) {
    if (d) RecycleDescriptor(d);
    platform::Release(base, kArenaSize);
    return false;
  }
  arenas_.push_back(base);
  std::uint8_t* h = base + kArenaFirstBlock;
  PrevTag(h) = kTagBoundary;
  StoreTag(h, kTagFree);
  SetSize(h, kArenaBlockSize);
  SetBackPointer(h, kArenaBlockSize, d);
  std::uint8_t* end = base + kArenaEnd;
  PrevTag(end) = kTagFree;
  StoreTag(end, kTagBoundary);
  SetSize(end, 0);
  d->block = h;
  d->size = kArenaBlockSize;
  InsertDescriptor(d);
  return true;
}

// --- allocate -------------------------------------------------------------

void* Heap::TakeFrom(Descriptor* d, std::uint32_t size) {
  std::uint8_t* h = d->block;
  std::uint32_t rest = d->size - size;
  if (rest < kMinSplit) {
    size = d->size;
    Unlink(d);
    RecycleDescriptor(d);
  } else {
    // The front part is handed out; the rest stays free at the higher
    // address, its back-pointer (at its end) unchanged.
    std::uint8_t* tail = h + size;
    StoreTag(tail, kTagFree);
    SetSize(tail, rest);
    d->block = tail;
    Resized(d, rest);
  }
  StoreTag(h, kTagAllocated);
  SetSize(h, size);
  PrevTag(h + size) = kTagAllocated;
  return h + kHeaderSize;
}

void* Heap::Allocate(std::size_t n) {
  if (n == 0 || n > kMaxRequest) return nullptr;
  const auto size = static_cast<std::uint32_t>(RoundedBlockSize(n));
  if (size <= kExactBinLimit) {
    ThreadCache& cache = t_cache;
    const int c = CacheClassOf(size);
    if (cache.count[c] != 0) {
      std::uint8_t* h = cache.slot[c][--cache.count[c]];
      --cache.blocks;
      StoreTag(h, kTagAllocated);
      return h + kHeaderSize;
    }
  }
  if (size > kLargeThreshold) return AllocateLarge(size);
  std::lock_guard<SpinLock> guard(lock_);
  if (Descriptor* d = FindFit(size)) {
    void* block = TakeFrom(d, size);
    if (size <= kExactBinLimit) Refill(size);
    return block;
  }
  // Before growing, let the blocks this thread holds in its cache merge back.
  if (t_cache.blocks != 0) {
    ReturnCachedBlocks();
    if (Descriptor* d = FindFit(size)) return TakeFrom(d, size);
  }
  if (!AddArena()) return nullptr;
  return TakeFrom(FindFit(size), size);
}

void* Heap::AllocateLarge(std::uint32_t size) {
  const std::size_t length = size - kHeaderSize + kLargeOverhead;
  std::uint8_t* base = nullptr;
  std::size_t mapped = length;
  {
    // A kept mapping serves when it is large enough and not more than four
    // times what is needed; the smallest such one is taken.
    std::lock_guard<SpinLock> guard(lock_);
    std::size_t best = retained_.size();
    for (std::size_t i = 0; i < retained_.size(); ++i) {
      const std::size_t have = retained_[i].length;
      if (have >= length && have / 4 <= length && (best == retained_.size() || have < retained_[best].length))
        best = i;
    }
    if (best != retained_.size()) {
      base = retained_[best].base;
      mapped = retained_[best].length;
      retained_bytes_ -= mapped;
      retained_[best] = retained_.back();
      retained_.pop_back();
    }
  }
  if (!base) {
    base = static_cast<std::uint8_t*>(platform::ReserveCommit(length));
    if (!base) return nullptr;
  }
  std::memcpy(base, &mapped, sizeof mapped);
  std::uint8_t* h = base + kLargeOverhead - kHeaderSize;
  PrevTag(h) = kTagBoundary;
  StoreTag(h, kTagLarge);
  SetSize(h, size);
  std::uint8_t* block = h + kHeaderSize;
  std::lock_guard<SpinLock> guard(lock_);
  large_.emplace(reinterpret_cast<std::uintptr_t>(block), mapped);
  return block;
}

// Takes a few more blocks of `size` for the calling thread's cache while the
// lock is held, so that a run of requests of one size pays for the lock and
// the search once. They are cached in address order (the lowest is handed
// out first) and look free to the checks like any cached block.
void Heap::Refill(std::uint32_t size) {
  ThreadCache& cache = t_cache;
  if (cache.state != 1) return;  // the thread ends, or has never freed: no cache to fill
  const int count = size <= 256 ? 7 : size <= 512 ? 3 : 1;
  std::uint8_t* taken[7];
  int n = 0;
  for (; n < count && cache.count[CacheClassOf(size)] + n < kCacheLimit; ++n) {
    Descriptor* d = FindFit(size);
    if (!d) break;
    taken[n] = static_cast<std::uint8_t*>(TakeFrom(d, size)) - kHeaderSize;
  }
  const int c = CacheClassOf(size);
  for (int i = n - 1; i >= 0 && cache.count[c] < kCacheLimit; --i) {
    std::uint8_t* h = taken[i];
    StoreTag(h, kTagFree);
    cache.slot[c][cache.count[c]++] = h;
    ++cache.blocks;
  }
}

// --- free -----------------------------------------------------------------

void Heap::Free(void* block) {
  if (!block) return;
  auto* h = static_cast<std::uint8_t*>(block) - kHeaderSize;
  if (IsArenaPointer(g_arena_map, block)) {
    const int fault = CheckArenaBlock(h);
    if (fault >= 0) CFatalError(fault);
    const std::uint32_t size = Size(h);
    if (size <= kExactBinLimit && t_cache.state != 2) return CacheBlock(h, size);
    std::lock_guard<SpinLock> guard(lock_);
    FreeArenaBlock(h);
    return;
  }
  std::unique_lock<SpinLock> guard(lock_);
  if (!large_.count(reinterpret_cast<std::uintptr_t>(block)) || LoadTag(h) != kTagLarge)
    Fault(kCFatalCorruptBlock);
  FreeLarge(block, guard);
}

// Puts a checked live block into the calling thread's cache. Its tag reads
// free from here on, so freeing it again is caught as a double free.
void Heap::CacheBlock(std::uint8_t* h, std::uint32_t size) {
  ThreadCache& cache = t_cache;
  if (cache.state == 0) {
    [[maybe_unused]] static thread_local CacheReleaser releaser;
    cache.state = 1;
  }
  const int c = CacheClassOf(size);
  StoreTag(h, kTagFree);
  if (cache.count[c] == kCacheLimit) {
    // Half of them go back to the bins: the newest, whose memory the merging
    // is about to touch is the likeliest to be in the processor's cache.
    constexpr int kReleased = kCacheLimit / 2;
    cache.count[c] = kCacheLimit - kReleased;
    cache.blocks -= kReleased;
    std::lock_guard<SpinLock> guard(lock_);
    FreeArenaBlocks(&cache.slot[c][kCacheLimit - kReleased], kReleased);
  }
  cache.slot[c][cache.count[c]++] = h;
  ++cache.blocks;
}

// Returns every block of the calling thread's cache to the bins, merging
// each with its free neighbours. The lock is held.
void Heap::ReturnCachedBlocks() {
  ThreadCache& cache = t_cache;
  for (int c = 0; c < kCacheClasses; ++c) {
    FreeArenaBlocks(cache.slot[c], cache.count[c]);
    cache.count[c] = 0;
  }
  cache.blocks = 0;
}

// FreeArenaBlock for a batch of blocks. With many live blocks the memory a
// merge touches (the neighbours' headers and back-pointers, their
// descriptors and the descriptors beside those on the lists) is seldom in the
// processor's cache, and each of those reads depends on the one before. So
// the batch is first walked a few times, each walk reading what the previous
// one asked for and asking for the next step, so that the misses of all the
// blocks overlap instead of following one another; then the blocks are
// merged in order. Nothing changes before the merging starts, so every
// address read in the walks is a live header, back-pointer or descriptor;
// the hints themselves never affect the result. The lock is held.
void Heap::FreeArenaBlocks(std::uint8_t* const* blocks, int count) {
  // While the heap is small enough to stay in the processor's caches the
  // walks would only cost time.
  if (count > 1 && arenas_.size() > kPrefetchArenas) {
    // The neighbours' headers: the predecessor's back-pointer ends just
    // before the block, the successor's header starts just after it.
    for (int i = 0; i < count; ++i) {
      std::uint8_t* h = blocks[i];
      __builtin_prefetch(h - sizeof(Descriptor*));
      __builtin_prefetch(h + Size(h));
    }
    // A free predecessor's descriptor; a free-looking successor's back-pointer.
    for (int i = 0; i < count; ++i) {
      std::uint8_t* h = blocks[i];
      std::uint8_t* next = h + Size(h);
      if (PrevTag(h) == kTagFree) __builtin_prefetch(PredecessorDescriptor(h));
      if (LoadTag(next) == kTagFree) __builtin_prefetch(next + Size(next) - sizeof(Descriptor*));
    }
    // What the merge writes: the predecessor's header, the successor's
    // descriptor, and the descriptors beside the predecessor's on its list.
    for (int i = 0; i < count; ++i) {
      std::uint8_t* h = blocks[i];
      std::uint8_t* next = h + Size(h);
      if (PrevTag(h) == kTagFree) {
        const Descriptor* dp = PredecessorDescriptor(h);
        __builtin_prefetch(dp->block, 1);
        __builtin_prefetch(dp->next, 1);
        __builtin_prefetch(dp->prev, 1);
      }
      if (IsMergeableFree(next)) __builtin_prefetch(BackPointer(next, Size(next)), 1);
    }
    // The successor descriptor's list neighbours, and the first descriptor of
    // the bin the merged block will go to.
    for (int i = 0; i < count; ++i) {
      std::uint8_t* h = blocks[i];
      std::uint8_t* next = h + Size(h);
      std::uint32_t merged = Size(h);
      if (PrevTag(h) == kTagFree) merged += PredecessorDescriptor(h)->size;
      if (IsMergeableFree(next)) {
        const Descriptor* dn = BackPointer(next, Size(next));
        merged += dn->size;
        __builtin_prefetch(dn->next, 1);
        __builtin_prefetch(dn->prev, 1);
      }
      if (merged <= kArenaBlockSize) __builtin_prefetch(bins_[BinOf(merged)].next, 1);
    }
  }
  for (int i = 0; i < count; ++i) FreeArenaBlock(blocks[i]);
}

void Heap::ReleaseThreadCache() {
  FlushThreadCache();
  // A thread that is ending frees straight to the bins from now on.
  if (t_cache.state == 1) t_cache.state = 2;
}

void Heap::FlushThreadCache() {
  if (t_cache.blocks != 0) {
    std::lock_guard<SpinLock> guard(lock_);
    ReturnCachedBlocks();
  }
}

void Heap::FreeLarge(void* block, std::unique_lock<SpinLock>& guard) {
  auto it = large_.find(reinterpret_cast<std::uintptr_t>(block));
  const std::size_t length = it->second;
  large_.erase(it);
  std::uint8_t* base = static_cast<std::uint8_t*>(block) - kLargeOverhead;
  if (retained_.size() < kRetainedLimit && retained_bytes_ + length <= kRetainedBytes) {
    retained_.push_back({base, length});
    retained_bytes_ += length;
    return;
  }
  guard.unlock();
  platform::Release(base, length);
}

// Merges the arena block at h with its free neighbours and puts the result on
// its bin. The block's own tag is set to free even when it disappears into
// its predecessor, so a second free of it is still recognised. A neighbour
// waiting in a thread cache is not free for merging (IsListedFree).
void Heap::FreeArenaBlock(std::uint8_t* h) {
  std::uint32_t size = Size(h);
  std::uint8_t* next = h + size;
  const bool prev_free = PrevTag(h) == kTagFree;
  const bool next_free = IsMergeableFree(next);
  StoreTag(h, kTagFree);
  if (prev_free && next_free) {
    Descriptor* dp = PredecessorDescriptor(h);
    Descriptor* dn = BackPointer(next, Size(next));
    Unlink(dn);
    RecycleDescriptor(dn);
    const std::uint32_t merged = dp->size + size + Size(next);
    SetSize(dp->block, merged);
    SetBackPointer(dp->block, merged, dp);
    Resized(dp, merged);
  } else if (prev_free) {
    Descriptor* dp = PredecessorDescriptor(h);
    const std::uint32_t merged = dp->size + size;
    SetSize(dp->block, merged);
    SetBackPointer(dp->block, merged, dp);
    Resized(dp, merged);
    PrevTag(next) = kTagFree;
  } else if (next_free) {
    Descriptor* dn = BackPointer(next, Size(next));
    const std::uint32_t merged = dn->size + size;
    dn->block = h;
    SetSize(h, merged);
    Resized(dn, merged);
  } else {
    Descriptor* d = NewDescriptor();
    if (!d) Fault(kCFatalOutOfFreeSpace);
    d->block = h;
    d->size = size;
    SetBackPointer(h, size, d);
    PrevTag(next) = kTagFree;
    InsertDescriptor(d);
  }
}

// --- resize ---------------------------------------------------------------

void* Heap::Resize(void* block, std::size_t n) {
  if (!block) return Allocate(n);
  if (n == 0) {
    Free(block);
    return nullptr;
  }
  if (n > kMaxRequest) return nullptr;
  const auto want = static_cast<std::uint32_t>(RoundedBlockSize(n));
  std::unique_lock<SpinLock> guard(lock_);
  auto* h = static_cast<std::uint8_t*>(block) - kHeaderSize;
  if (!IsArenaPointer(g_arena_map, block)) {
    if (!large_.count(reinterpret_cast<std::uintptr_t>(block)) || LoadTag(h) != kTagLarge)
      Fault(kCFatalCorruptBlock);
    // A large block stays large. When its mapping has room and is not far
    // too big for the new size, only the size changes.
    const std::uint32_t size = Size(h);
    const std::size_t length = large_.find(reinterpret_cast<std::uintptr_t>(block))->second;
    const std::size_t new_length = want - kHeaderSize + kLargeOverhead;
    const std::size_t page = platform::PageSize();
    if (new_length <= length && (new_length + page - 1) / page >= length / page / 4) {
      SetSize(h, want);
      return block;
    }
    guard.unlock();
    void* moved = AllocateLarge(want);
    if (!moved) return nullptr;
    std::memcpy(moved, block, std::min(size, want) - kHeaderSize);
    Free(block);
    return moved;
  }
  if (const int fault = CheckArenaBlock(h); fault >= 0) Fault(fault);
  const std::uint32_t size = Size(h);

  std::uint8_t* next = h + size;
  if (want <= size) {
    const std::uint32_t tail = size - want;
    if (tail == 0) return block;
    if (IsMergeableFree(next)) {
      // Give the tail to the free successor.
      Descriptor* dn = BackPointer(next, Size(next));
      std::uint8_t* t = h + want;
      const std::uint32_t merged = dn->size + tail;
      dn->block = t;
      StoreTag(t, kTagFree);
      SetSize(t, merged);
      PrevTag(t) = kTagAllocated;
      Resized(dn, merged);
      SetSize(h, want);
    } else if (tail >= kMinSplit) {
      Descriptor* d = NewDescriptor();
      if (!d) return block;  // no descriptor: keep the block as it is
      std::uint8_t* t = h + want;
      PrevTag(t) = kTagAllocated;
      StoreTag(t, kTagFree);
      SetSize(t, tail);
      SetBackPointer(t, tail, d);
      PrevTag(next) = kTagFree;
      d->block = t;
      d->size = tail;
      InsertDescriptor(d);
      SetSize(h, want);
    }
    return block;
  }

  if (want <= kLargeThreshold && IsMergeableFree(next) && size + Size(next) >= want) {
    Descriptor* dn = BackPointer(next, Size(next));
    const std::uint32_t rest = size + dn->size - want;
    if (rest < kMinSplit) {
      SetSize(h, size + dn->size);
      PrevTag(h + Size(h)) = kTagAllocated;
      Unlink(dn);
      RecycleDescriptor(dn);
    } else {
      std::uint8_t* t = h + want;
      StoreTag(t, kTagFree);
      SetSize(t, rest);
      PrevTag(t) = kTagAllocated;
      dn->block = t;
      Resized(dn, rest);
      SetSize(h, want);
    }
    return block;
  }

  guard.unlock();
  void* moved = Allocate(n);
  if (!moved) return nullptr;
  std::memcpy(moved, block, size - kHeaderSize);
  Free(block);
  return moved;
}

std::size_t Heap::BlockSize(const void* block) {
  if (!block) return 0;
  std::lock_guard<SpinLock> guard(lock_);
  auto* h = static_cast<std::uint8_t*>(const_cast<void*>(block)) - kHeaderSize;
  if (IsArenaPointer(g_arena_map, block)) {
    if (const int fault = CheckArenaBlock(h); fault >= 0) Fault(fault);
  } else if (!large_.count(reinterpret_cast<std::uintptr_t>(block)) || LoadTag(h) != kTagLarge) {
    Fault(kCFatalCorruptBlock);
  }
  return Size(h);
}

// --- statistics, checking and trimming ---------------------------------------

HeapStatistics Heap::Statistics() {
  FlushThreadCache();
  std::lock_guard<SpinLock> guard(lock_);
  HeapStatistics s;
  s.arenas = arenas_.size();
  s.descriptor_pools = pools_.size();
  for (const Descriptor& head : bins_) {
    for (Descriptor* d = head.next; d != &head; d = d->next) {
      ++s.free_blocks;
      s.free_bytes += d->size;
    }
  }
  s.spare_descriptors = spare_.size();
  for (std::uint8_t* base : arenas_) {
    for (std::uint8_t* h = base + kArenaFirstBlock; h < base + kArenaEnd; h += Size(h)) {
      if (Size(h) == 0) break;
      const std::uint8_t tag = LoadTag(h);
      if (tag == kTagAllocated) {
        ++s.allocated_blocks;
        s.allocated_bytes += Size(h);
      } else if (tag == kTagFree && !IsListedFree(h)) {
        ++s.cached_blocks;
        s.cached_bytes += Size(h);
      }
    }
  }
  for (const auto& [address, length] : large_) {
    ++s.large_blocks;
    s.large_bytes += Size(reinterpret_cast<std::uint8_t*>(address) - kHeaderSize);
    (void)length;
  }
  s.retained_large_blocks = retained_.size();
  s.retained_large_bytes = retained_bytes_;
  return s;
}

std::string Heap::Check() {
  FlushThreadCache();
  std::lock_guard<SpinLock> guard(lock_);
  std::size_t listed = 0;
  for (int bin = 0; bin < kBinCount; ++bin) {
    const Descriptor* head = &bins_[bin];
    const bool marked = (bin_map_[bin >> 6] >> (bin & 63)) & 1;
    if (marked != (head->next != head)) return "bin map disagrees with bin " + std::to_string(bin);
    for (Descriptor* d = head->next; d != head; d = d->next) {
      if (d->next->prev != d) return "free list links broken";
      if (BinOf(d->size) != bin) return "free block in the wrong bin";
      if (++listed > (pools_.size() * kPoolDescriptors)) return "free list does not close";
    }
  }
  std::size_t free_found = 0;
  for (std::uint8_t* base : arenas_) {
    bool previous_listed = false;
    std::uint8_t* h = base + kArenaFirstBlock;
    if (PrevTag(h) != kTagBoundary) return "opening boundary damaged";
    while (h < base + kArenaEnd) {
      const std::uint32_t size = Size(h);
      const std::string where = " at arena offset " + std::to_string(h - base);
      if (size < 16 || (size & 7) || h + size > base + kArenaEnd) return "bad size" + where;
      if (h != base + kArenaFirstBlock && PrevTag(h) != (previous_listed ? kTagFree : kTagAllocated))
        return "predecessor tag mismatch" + where;
      const std::uint8_t tag = LoadTag(h);
      const bool listed_free = IsListedFree(h);
      if (listed_free) {
        if (tag != kTagFree) return "free successor tag on a block that is not free" + where;
        if (previous_listed) return "two adjacent free blocks" + where;
        Descriptor* d = BackPointer(h, size);
        if (d->block != h || d->size != size) return "descriptor does not match free block" + where;
        ++free_found;
      } else if (tag != kTagAllocated && tag != kTagFree) {  // free here: waiting in a thread cache
        return "unknown tag" + where;
      }
      previous_listed = listed_free;
      h += size;
    }
    if (h != base + kArenaEnd) return "blocks overrun the arena end";
    if (LoadTag(h) != kTagBoundary || PrevTag(h) != (previous_listed ? kTagFree : kTagAllocated))
      return "closing boundary damaged";
  }
  if (free_found != listed) return "free list and free blocks disagree";
  return {};
}

void Heap::Trim() {
  FlushThreadCache();
  std::vector<Mapping> released;
  {
    std::lock_guard<SpinLock> guard(lock_);
    released.swap(retained_);
    retained_bytes_ = 0;
  }
  for (const Mapping& m : released) platform::Release(m.base, m.length);
}

}  // namespace

// The two calls made most often take and give back blocks of the calling
// thread's cache here, with no call into the heap object and no lock; all
// else (and every check that fails) goes on to the heap, which checks again.
void* Allocate(std::size_t n) {
  if (n - 1 < kExactBinLimit - kHeaderSize) {  // 1 to 1,016 bytes: a block of at most 1,024
    ThreadCache& cache = t_cache;
    const int c = CacheClassOf(static_cast<std::uint32_t>(RoundedBlockSize(n)));
    if (cache.count[c] != 0) {
      std::uint8_t* h = cache.slot[c][--cache.count[c]];
      --cache.blocks;
      StoreTag(h, kTagAllocated);
      return h + kHeaderSize;
    }
  }
  return TheHeap().Allocate(n);
}

void* AllocateZeroed(std::size_t n) {
  void* block = TheHeap().Allocate(n);
  if (block) std::memset(block, 0, n);
  return block;
}

void* Resize(void* block, std::size_t n) {
  return TheHeap().Resize(block, n);
}

void Free(void* block) {
  if (IsArenaPointer(g_arena_map, block)) {
    auto* h = static_cast<std::uint8_t*>(block) - kHeaderSize;
    const int fault = CheckArenaBlock(h);
    if (fault >= 0) CFatalError(fault);
    const std::uint32_t size = Size(h);
    ThreadCache& cache = t_cache;
    const int c = CacheClassOf(size);
    if (size <= kExactBinLimit && cache.state == 1 && cache.count[c] < kCacheLimit) {
      StoreTag(h, kTagFree);
      cache.slot[c][cache.count[c]++] = h;
      ++cache.blocks;
      return;
    }
  }
  TheHeap().Free(block);
}

std::size_t HeapBlockSize(const void* block) {
  return TheHeap().BlockSize(block);
}

std::size_t HeapBlockSizeFor(std::size_t n) {
  return n > kMaxRequest ? 0 : RoundedBlockSize(n);
}

HeapStatistics GetHeapStatistics() {
  return TheHeap().Statistics();
}

std::string CheckHeap() {
  return TheHeap().Check();
}

void TrimHeap() {
  TheHeap().Trim();
}

}  // namespace sums
