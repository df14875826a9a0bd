/*
 * Hands out anonymous private mmap regions, which the kernel zero-fills. ReserveCommit rounds
 * sizes up to whole pages and trims an oversized mapping to reach larger alignments. Release
 * unmaps the same rounded size, so both must be given the same byte count.
 */
#include "platform/memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

namespace sums::platform {

namespace {
std::atomic<ReserveHook> g_reserve_hook{nullptr};

// Valid only when unit is a power of two: 5000 rounded to 4096 gives 8192.
std::size_t RoundUp(std::size_t value, std::size_t unit) {
  return (value + unit - 1) & ~(unit - 1);
}
}  // namespace

std::size_t PageSize() {
  static const std::size_t page = [] {
    long size = sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<std::size_t>(size) : std::size_t{4096};
  }();
  return page;
}

void* ReserveCommit(std::size_t bytes, std::size_t alignment) {
  if (bytes == 0) return nullptr;
  if (ReserveHook hook = g_reserve_hook.load(); hook && !hook(bytes)) {
    errno = ENOMEM;
    return nullptr;
  }
  const std::size_t page = PageSize();
  if (alignment < page) alignment = page;
  if ((alignment & (alignment - 1)) != 0) {
    errno = EINVAL;
    return nullptr;
  }
  // Keeps length plus alignment below SIZE_MAX so the span computed below cannot wrap.
  if (bytes > SIZE_MAX - alignment - page) {
    errno = ENOMEM;
    return nullptr;
  }
  const std::size_t length = RoundUp(bytes, page);
  if (alignment == page) {
    void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
  }
  // Over-reserve by the alignment, then give back the unaligned head and the
  // unused tail so that only the aligned range stays mapped.
  const std::size_t span = length + alignment;
  void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  auto start = reinterpret_cast<std::uintptr_t>(raw);
  auto aligned = RoundUp(start, alignment);
  // With 4096-byte pages, alignment 65536 and bytes 10000, length is 12288 and span 77824; the
  // head up to the next 64 KiB boundary and the tail past aligned + 12288 are unmapped.
  if (aligned > start) munmap(raw, aligned - start);
  const std::uintptr_t end = start + span, used_end = aligned + length;
  if (end > used_end) munmap(reinterpret_cast<void*>(used_end), end - used_end);
  return reinterpret_cast<void*>(aligned);
}

void Release(void* address, std::size_t bytes) {
  if (!address || bytes == 0) return;
  munmap(address, RoundUp(bytes, PageSize()));
}

ReserveHook SetReserveHook(ReserveHook hook) {
  return g_reserve_hook.exchange(hook);
}

}  // namespace sums::platform
