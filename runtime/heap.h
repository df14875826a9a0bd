// The runtime heap: the allocator behind every runtime object.
//
// Layout. Each block handed out is preceded by an 8-byte header:
//
//   offset  size  meaning
//   -8      1     tag of the block just before it in memory (written by that block)
//   -7      2     unused
//   -5      1     this block's tag
//   -4      4     this block's size in bytes, header included
//
//   tags: 0xA3 allocated (arena)  0x34 free  0xE7 large  0x17 arena boundary
//
// A request of n bytes takes a block of n rounded up to 8, plus 8 (1 -> 16,
// 8 -> 16, 9 -> 24). Blocks up to 0xD000 bytes come from 128 KB arenas, each
// holding at first one free block of 0x1FFF0 bytes between two boundary
// tags; merging never crosses an arena's ends. Larger blocks get their own
// mapping (tag 0xE7), kept for reuse or returned to the system when freed
// (see Large blocks below). Returned pointers are 8-byte aligned.
//
// Free space. Every free block has a descriptor (next, previous, size,
// block) on the circular list of its bin: one bin for each block size from
// 16 to 1,024 bytes, then eight bins for each power of two above. A request
// takes a block from its own bin (any block of an exact-size bin fits), else
// the first block of the next bin that holds any (found through a bitmap of
// non-empty bins), splitting off the rest at the higher address when 32
// bytes or more would remain. So the cost of a request does not grow with
// the number of live or free blocks. A free block keeps a pointer to its
// descriptor in its last 8 bytes, and each allocated block writes its tag
// into the following block's header, so freeing can merge with both
// neighbours in constant time. Descriptors (32 bytes with 64-bit pointers)
// come from pools of 3,500; spare ones wait on a stack of their addresses.
// Arenas and pools are kept for the life of the process.
//
// Thread cache. A freed block of up to 1,024 bytes first waits in a small
// cache of the freeing thread (at most 64 blocks of each size, their
// addresses kept on one stack per size), from which the same thread's next
// request of that size takes it without the lock. When a request finds its
// stack empty, the bins hand it the block and a few more of that size at
// once. A cached block carries the free tag, so freeing it again is still the
// fatal double free, but it leaves its successor's previous-block tag at
// 0xA3: no neighbour merges with it until it goes back to the bins, which
// happens when its stack is full (the newer half goes, in one batch whose
// memory reads overlap), when an arena would otherwise be added, when the
// thread asks for statistics or a check, and when the thread ends.
//
// Large blocks. A freed large block's mapping is kept for reuse (at most 16
// mappings, 32 MB in all) by a later large request that it fits without
// being more than four times too big; TrimHeap() returns them.
//
// Faults. Free() and Resize() check the block before touching anything:
// a pointer outside every arena and large block, or one whose header is not
// an allocated block's, ends the program through CFatalError(0); a block that
// is already free ends it with CFatalError(11) ("memory block free'd twice");
// a block whose following header no longer carries its tag (a write past its
// end) ends it with CFatalError(2). All end with exit code 2.
//
// Who uses it. Runtime objects made by program code (texts, queue records,
// pointer arrays, driver buffers) come from here. C++ containers and the
// UI thread use the global allocator; nothing here replaces operator new.
//
// Thread-safety: any thread may use the heap, including one that does not
// hold the runtime lock. Requests and frees served by the calling thread's
// cache take no lock; everything else takes the heap's own lock (a spin lock
// held only for the few instructions of one operation). A block may be freed
// by another thread than the one that took it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sums {

// A block of at least `n` bytes, or nullptr when n is 0, when the block size
// would overflow 32 bits, or when the system has no memory left.
void* Allocate(std::size_t n);

// As Allocate(n), with the n bytes set to zero.
void* AllocateZeroed(std::size_t n);

// Changes the size of `block` to `n`, keeping its contents up to the smaller
// size. A null block allocates; n = 0 frees and returns nullptr. Grows or
// shrinks in place when the neighbouring space allows, otherwise moves the
// contents to a new block. On failure returns nullptr and leaves `block`
// untouched and still owned by the caller.
void* Resize(void* block, std::size_t n);

// Returns `block` to the heap; nullptr is ignored. Faults: see above.
void Free(void* block);

// The size of the block holding `block` (header included), or 0 for nullptr.
// The block must be a live block of this heap.
std::size_t HeapBlockSize(const void* block);

// The block size for a request of n bytes (0 when it would overflow).
std::size_t HeapBlockSizeFor(std::size_t n);

struct HeapStatistics {
  std::size_t arenas = 0;
  std::size_t descriptor_pools = 0;
  std::size_t free_blocks = 0;        // descriptors on the free list
  std::size_t spare_descriptors = 0;  // descriptors ready for reuse
  std::size_t free_bytes = 0;         // bytes in free arena blocks
  std::size_t allocated_blocks = 0;   // live arena blocks
  std::size_t allocated_bytes = 0;    // bytes in live arena blocks, headers included
  std::size_t large_blocks = 0;       // live large blocks
  std::size_t large_bytes = 0;        // their block sizes
  std::size_t cached_blocks = 0;      // freed blocks waiting in other threads' caches
  std::size_t cached_bytes = 0;
  std::size_t retained_large_blocks = 0;  // freed large mappings kept for reuse
  std::size_t retained_large_bytes = 0;
};

// Counts taken under the heap's lock, after the calling thread's cache has
// been handed back to the bins (so a single-threaded caller sees every free
// merged).
HeapStatistics GetHeapStatistics();

// Walks every arena and the bins and checks that tags, sizes, neighbour
// tags, descriptor back-pointers and the lists agree. Returns an empty string
// when the heap is consistent, else a description of the first fault found.
// Hands the calling thread's cache back first, as GetHeapStatistics does.
std::string CheckHeap();

// Hands the calling thread's cache back to the bins and returns the kept
// large mappings to the system.
void TrimHeap();

}  // namespace sums
