#include "runtime/heap.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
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

static_assert(kArenaSize == (std::size_t{1} << kArenaShift));
static_assert(kArenaEnd + kHeaderSize == kArenaSize);

// Header access by header address h (the block's address minus 8).
inline std::uint8_t& PrevTag(std::uint8_t* h) {
  return h[0];
}
inline std::uint8_t& Tag(std::uint8_t* h) {
  return h[3];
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

// Which 128 KB windows of the address space hold arenas: a two-level bitmap
// indexed by address >> 17, so that a pointer can be checked before any of
// its bytes are read. Covers the 48-bit user address space.
class ArenaMap {
 public:
  bool Contains(std::uintptr_t address) const {
    std::uintptr_t window = address >> kArenaShift;
    std::uintptr_t top = window >> kLeafBits;
    if (top >= kTopEntries) return false;
    const std::uint64_t* leaf = top_[top];
    if (!leaf) return false;
    std::uintptr_t bit = window & (kLeafWindows - 1);
    return (leaf[bit >> 6] >> (bit & 63)) & 1;
  }
  bool Insert(std::uintptr_t base) {
    std::uintptr_t window = base >> kArenaShift;
    std::uintptr_t top = window >> kLeafBits;
    if (top >= kTopEntries) return false;
    if (!top_[top]) {
      top_[top] = static_cast<std::uint64_t*>(platform::ReserveCommit(kLeafWindows / 8));
      if (!top_[top]) return false;
    }
    std::uintptr_t bit = window & (kLeafWindows - 1);
    top_[top][bit >> 6] |= std::uint64_t{1} << (bit & 63);
    return true;
  }

 private:
  static constexpr unsigned kLeafBits = 15;
  static constexpr std::size_t kLeafWindows = std::size_t{1} << kLeafBits;
  static constexpr std::size_t kTopEntries = std::size_t{1} << (48 - kArenaShift - kLeafBits);
  std::uint64_t* top_[kTopEntries] = {};
};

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

class Heap {
 public:
  void* Allocate(std::size_t n);
  void* Resize(void* block, std::size_t n);
  void Free(void* block);
  std::size_t BlockSize(const void* block);
  HeapStatistics Statistics();
  std::string Check();

 private:
  enum class Kind { kArena, kLarge };
  // Checks a block handed in by a caller and returns its header and kind;
  // ends the program when it is not a live block of this heap.
  std::uint8_t* Validate(const void* block, Kind* kind);
  [[noreturn]] void Fault(int c_code);

  void* AllocateLarge(std::uint32_t size);
  void FreeLarge(std::uint8_t* h);
  void* TakeFrom(Descriptor* d, std::uint32_t size);
  void FreeArenaBlock(std::uint8_t* h);
  bool AddArena();
  Descriptor* NewDescriptor();
  void RecycleDescriptor(Descriptor* d);
  void InsertDescriptor(Descriptor* d);
  void Unlink(Descriptor* d);

  SpinLock lock_;
  Descriptor head_{&head_, &head_, nullptr, 0};
  Descriptor* rover_ = &head_;
  Descriptor* spare_ = nullptr;
  ArenaMap arena_map_;
  std::vector<std::uint8_t*> arenas_;
  std::vector<Descriptor*> pools_;
  std::unordered_map<std::uintptr_t, std::size_t> large_;  // block address -> mapping length
};

Heap& TheHeap() {
  static Heap* heap = new Heap();  // never destroyed: blocks may be freed during exit
  return *heap;
}

void Heap::Fault(int c_code) {
  lock_.unlock();
  CFatalError(c_code);
}

// --- descriptors ----------------------------------------------------------

Descriptor* Heap::NewDescriptor() {
  if (!spare_) {
    auto* pool = static_cast<Descriptor*>(platform::ReserveCommit(kPoolDescriptors * sizeof(Descriptor)));
    if (!pool) return nullptr;
    pools_.push_back(pool);
    for (std::size_t i = 0; i < kPoolDescriptors; ++i) {
      pool[i].next = spare_;
      spare_ = &pool[i];
    }
  }
  Descriptor* d = spare_;
  spare_ = d->next;
  return d;
}

void Heap::RecycleDescriptor(Descriptor* d) {
  d->next = spare_;
  d->prev = nullptr;
  d->block = nullptr;
  spare_ = d;
}

// New free blocks go just after the rover: the search reaches them as soon as
// the block it is carving runs short, while their memory is still warm.
// (Measured against inserting behind the rover or at the head of the list,
// this halves the steps of the search under a churn of small blocks.)
void Heap::InsertDescriptor(Descriptor* d) {
  Descriptor* before = rover_->next;
  d->prev = rover_;
  d->next = before;
  rover_->next = d;
  before->prev = d;
}

void Heap::Unlink(Descriptor* d) {
  if (rover_ == d) rover_ = d->next;
  d->prev->next = d->next;
  d->next->prev = d->prev;
}

// --- arenas -----------------------------------------------------------------

bool Heap::AddArena() {
  auto* base = static_cast<std::uint8_t*>(platform::ReserveCommit(kArenaSize, kArenaSize));
  if (!base) return false;
  Descriptor* d = NewDescriptor();
  if (!d || !arena_map_.Insert(reinterpret_cast<std::uintptr_t>(base))) {
    if (d) RecycleDescriptor(d);
    platform::Release(base, kArenaSize);
    return false;
  }
  arenas_.push_back(base);
  std::uint8_t* h = base + kArenaFirstBlock;
  PrevTag(h) = kTagBoundary;
  Tag(h) = kTagFree;
  SetSize(h, kArenaBlockSize);
  SetBackPointer(h, kArenaBlockSize, d);
  std::uint8_t* end = base + kArenaEnd;
  PrevTag(end) = kTagFree;
  Tag(end) = kTagBoundary;
  SetSize(end, 0);
  d->block = h;
  d->size = kArenaBlockSize;
  InsertDescriptor(d);
  rover_ = d;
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
    std::uint8_t* tail = h + size;
    Tag(tail) = kTagFree;
    SetSize(tail, rest);
    d->block = tail;
    d->size = rest;
    rover_ = d;
  }
  Tag(h) = kTagAllocated;
  SetSize(h, size);
  PrevTag(h + size) = kTagAllocated;
  return h + kHeaderSize;
}

void* Heap::Allocate(std::size_t n) {
  if (n == 0 || n > kMaxRequest) return nullptr;
  const auto size = static_cast<std::uint32_t>(RoundedBlockSize(n));
  if (size > kLargeThreshold) return AllocateLarge(size);
  std::lock_guard<SpinLock> guard(lock_);
  Descriptor* d = rover_;
  do {
    if (d->size >= size) return TakeFrom(d, size);  // the head has size 0
    d = d->next;
  } while (d != rover_);
  if (!AddArena()) return nullptr;
  return TakeFrom(rover_, size);
}

void* Heap::AllocateLarge(std::uint32_t size) {
  const std::size_t length = size - kHeaderSize + kLargeOverhead;
  auto* base = static_cast<std::uint8_t*>(platform::ReserveCommit(length));
  if (!base) return nullptr;
  std::memcpy(base, &length, sizeof length);
  std::uint8_t* h = base + kLargeOverhead - kHeaderSize;
  PrevTag(h) = kTagBoundary;
  Tag(h) = kTagLarge;
  SetSize(h, size);
  std::uint8_t* block = h + kHeaderSize;
  std::lock_guard<SpinLock> guard(lock_);
  large_.emplace(reinterpret_cast<std::uintptr_t>(block), length);
  return block;
}

// --- validation -----------------------------------------------------------

std::uint8_t* Heap::Validate(const void* block, Kind* kind) {
  auto address = reinterpret_cast<std::uintptr_t>(block);
  auto* h = static_cast<std::uint8_t*>(const_cast<void*>(block)) - kHeaderSize;
  auto header = reinterpret_cast<std::uintptr_t>(h);
  if ((address & 7) == 0 && arena_map_.Contains(header)) {
    *kind = Kind::kArena;
    const std::uintptr_t offset = header & (kArenaSize - 1);
    if (offset < kArenaFirstBlock || offset >= kArenaEnd) Fault(kCFatalCorruptBlock);
    if (Tag(h) == kTagFree) Fault(kCFatalFreedTwice);
    if (Tag(h) != kTagAllocated) Fault(kCFatalCorruptBlock);
    const std::uint32_t size = Size(h);
    if (size < 16 || (size & 7) != 0 || size > kArenaEnd - offset) Fault(kCFatalIllegalBlockSize);
    if (PrevTag(h + size) != kTagAllocated) Fault(2);  // data written past the end of the block
    return h;
  }
  if (large_.count(address)) {
    *kind = Kind::kLarge;
    if (Tag(h) != kTagLarge) Fault(kCFatalCorruptBlock);
    return h;
  }
  Fault(kCFatalCorruptBlock);
}

// --- free -----------------------------------------------------------------

void Heap::Free(void* block) {
  if (!block) return;
  std::unique_lock<SpinLock> guard(lock_);
  Kind kind;
  std::uint8_t* h = Validate(block, &kind);
  if (kind == Kind::kLarge) {
    auto it = large_.find(reinterpret_cast<std::uintptr_t>(block));
    std::size_t length = it->second;
    large_.erase(it);
    guard.unlock();
    platform::Release(h + kHeaderSize - kLargeOverhead, length);
    return;
  }
  FreeArenaBlock(h);
}

// Merges the arena block at h with its free neighbours and puts the result on
// the free list. The block's own tag is set to free even when it disappears
// into its predecessor, so a second free of it is still recognised.
void Heap::FreeArenaBlock(std::uint8_t* h) {
  std::uint32_t size = Size(h);
  std::uint8_t* next = h + size;
  const bool prev_free = PrevTag(h) == kTagFree;
  const bool next_free = Tag(next) == kTagFree;
  Tag(h) = kTagFree;
  if (prev_free && next_free) {
    Descriptor* dp = PredecessorDescriptor(h);
    Descriptor* dn = BackPointer(next, Size(next));
    dp->size += size + dn->size;
    SetSize(dp->block, dp->size);
    SetBackPointer(dp->block, dp->size, dp);
    Unlink(dn);
    RecycleDescriptor(dn);
  } else if (prev_free) {
    Descriptor* dp = PredecessorDescriptor(h);
    dp->size += size;
    SetSize(dp->block, dp->size);
    SetBackPointer(dp->block, dp->size, dp);
    PrevTag(next) = kTagFree;
  } else if (next_free) {
    Descriptor* dn = BackPointer(next, Size(next));
    dn->block = h;
    dn->size += size;
    SetSize(h, dn->size);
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
  Kind kind;
  std::uint8_t* h = Validate(block, &kind);
  const std::uint32_t size = Size(h);

  if (kind == Kind::kLarge) {
    // A large block stays large. When the mapping already has room, only
    // the size changes.
    const std::size_t length = large_.find(reinterpret_cast<std::uintptr_t>(block))->second;
    const std::size_t page = platform::PageSize();
    const std::size_t new_length = want - kHeaderSize + kLargeOverhead;
    if ((new_length + page - 1) / page == (length + page - 1) / page) {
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

  std::uint8_t* next = h + size;
  if (want <= size) {
    const std::uint32_t tail = size - want;
    if (tail == 0) return block;
    if (Tag(next) == kTagFree) {
      // Give the tail to the free successor.
      Descriptor* dn = BackPointer(next, Size(next));
      std::uint8_t* t = h + want;
      dn->block = t;
      dn->size += tail;
      Tag(t) = kTagFree;
      SetSize(t, dn->size);
      PrevTag(t) = kTagAllocated;
      SetSize(h, want);
    } else if (tail >= kMinSplit) {
      Descriptor* d = NewDescriptor();
      if (!d) return block;  // no descriptor: keep the block as it is
      std::uint8_t* t = h + want;
      PrevTag(t) = kTagAllocated;
      Tag(t) = kTagFree;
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

  if (want <= kLargeThreshold && Tag(next) == kTagFree && size + Size(next) >= want) {
    Descriptor* dn = BackPointer(next, Size(next));
    const std::uint32_t rest = size + dn->size - want;
    if (rest < kMinSplit) {
      SetSize(h, size + dn->size);
      PrevTag(h + Size(h)) = kTagAllocated;
      Unlink(dn);
      RecycleDescriptor(dn);
    } else {
      std::uint8_t* t = h + want;
      Tag(t) = kTagFree;
      SetSize(t, rest);
      PrevTag(t) = kTagAllocated;
      dn->block = t;
      dn->size = rest;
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
  Kind kind;
  return Size(Validate(block, &kind));
}

// --- statistics and checking ------------------------------------------------

HeapStatistics Heap::Statistics() {
  std::lock_guard<SpinLock> guard(lock_);
  HeapStatistics s;
  s.arenas = arenas_.size();
  s.descriptor_pools = pools_.size();
  for (Descriptor* d = head_.next; d != &head_; d = d->next) {
    ++s.free_blocks;
    s.free_bytes += d->size;
  }
  for (Descriptor* d = spare_; d; d = d->next) ++s.spare_descriptors;
  for (std::uint8_t* base : arenas_) {
    for (std::uint8_t* h = base + kArenaFirstBlock; h < base + kArenaEnd; h += Size(h)) {
      if (Tag(h) == kTagAllocated) {
        ++s.allocated_blocks;
        s.allocated_bytes += Size(h);
      }
      if (Size(h) == 0) break;
    }
  }
  for (const auto& [address, length] : large_) {
    ++s.large_blocks;
    s.large_bytes += Size(reinterpret_cast<std::uint8_t*>(address) - kHeaderSize);
    (void)length;
  }
  return s;
}

std::string Heap::Check() {
  std::lock_guard<SpinLock> guard(lock_);
  std::size_t listed = 0;
  for (Descriptor* d = head_.next; d != &head_; d = d->next) {
    if (d->next->prev != d) return "free list links broken";
    if (++listed > (pools_.size() * kPoolDescriptors)) return "free list does not close";
  }
  bool rover_listed = rover_ == &head_;
  for (Descriptor* d = head_.next; d != &head_ && !rover_listed; d = d->next) rover_listed = d == rover_;
  if (!rover_listed) return "rover is not on the free list";
  std::size_t free_found = 0;
  for (std::uint8_t* base : arenas_) {
    std::uint8_t previous_tag = kTagBoundary;
    std::uint8_t* h = base + kArenaFirstBlock;
    while (h < base + kArenaEnd) {
      const std::uint32_t size = Size(h);
      const std::string where = " at arena offset " + std::to_string(h - base);
      if (size < 16 || (size & 7) || h + size > base + kArenaEnd) return "bad size" + where;
      if (PrevTag(h) != previous_tag) return "predecessor tag mismatch" + where;
      if (Tag(h) == kTagFree) {
        if (previous_tag == kTagFree) return "two adjacent free blocks" + where;
        Descriptor* d = BackPointer(h, size);
        if (d->block != h || d->size != size) return "descriptor does not match free block" + where;
        ++free_found;
      } else if (Tag(h) != kTagAllocated) {
        return "unknown tag" + where;
      }
      previous_tag = Tag(h);
      h += size;
    }
    if (h != base + kArenaEnd) return "blocks overrun the arena end";
    if (PrevTag(h) != previous_tag || Tag(h) != kTagBoundary) return "closing boundary damaged";
  }
  if (free_found != listed) return "free list and free blocks disagree";
  return {};
}

}  // namespace

void* Allocate(std::size_t n) {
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

}  // namespace sums
