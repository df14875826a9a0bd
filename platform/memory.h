// Virtual memory: read-write pages straight from the operating system.
//
// The runtime heap takes its arenas, descriptor pools and large blocks from
// here. Memory comes zero-filled and stays committed until released.
//
// Thread-safety: all functions may be called from any thread; the refusal
// hook is meant for single-threaded tests.
#pragma once

#include <cstddef>

namespace sums::platform {

// The size of a page in bytes.
std::size_t PageSize();

// Reserves and commits `bytes` of zero-filled read-write memory whose start
// is a multiple of `alignment` (a power of two; 0 or anything up to the page
// size means page alignment). Returns nullptr when the system refuses, when
// `bytes` is 0, or when the refusal hook says no; errno then tells why
// (ENOMEM for the hook).
void* ReserveCommit(std::size_t bytes, std::size_t alignment = 0);

// Returns memory obtained from ReserveCommit(); `bytes` is the size that was
// asked for. Releasing nullptr does nothing.
void Release(void* address, std::size_t bytes);

// Test hook: when set, ReserveCommit asks it first and fails when it returns
// false. Returns the previous hook.
using ReserveHook = bool (*)(std::size_t bytes);
ReserveHook SetReserveHook(ReserveHook hook);

}  // namespace sums::platform
