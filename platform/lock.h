// Byte-range locks between processes.
//
// Locks are open-file-description locks (F_OFD_SETLK / F_OFD_SETLKW): they
// belong to the open File, not to the process, so two Files of one process
// exclude each other exactly as two processes do, and closing some other
// descriptor of the same file does not drop them (the trap of classic
// per-process record locks). They are released with the File's descriptor.
//
// Exclusive locks on read-only files. The operating system grants a write
// (exclusive) lock only on a descriptor opened for writing, yet a reader of a
// shared data file must hold its reader slot byte exclusively. Opening a
// second read-write descriptor just for locking would fail for a user who may
// only read the file, so the layer emulates the exclusive lock instead:
//   1. take a shared (read) lock on the range - this already conflicts with
//      every exclusive lock, so an updater that wants all slot bytes waits;
//   2. ask with F_OFD_GETLK whether any other open file holds a lock of any
//      kind overlapping the range; if one does, drop ours and report the
//      range as held (or wait and retry).
// Step 1 gives the property that matters for safety (an updater is kept out
// while a read-only reader holds its slot). Step 2 makes two readers prefer
// different slots; in the narrow race where two read-only readers take the
// same byte at the same instant both see the other and both move on, so they
// never both believe they hold it alone. The emulation lives here and in no
// other layer.
//
// Thread-safety: the functions are safe to call from several threads on
// different Files; on one File the caller serialises.
#pragma once

#include <cstdint>

#include "platform/file.h"

namespace sums::platform {

enum class LockMode { kShared, kExclusive };

// Locks [start, start + length). With `wait` the call blocks until the lock is
// granted. Returns 0, kAccessDenied when another open file holds a
// conflicting lock (only without `wait`), or kFileIoError.
int LockRange(const File& file, std::uint64_t start, std::uint64_t length, LockMode mode, bool wait);

// Releases [start, start + length); releasing an unheld range is not an error.
int UnlockRange(const File& file, std::uint64_t start, std::uint64_t length);

// True when another open file holds a lock overlapping the range that
// conflicts with `mode` (kExclusive: any lock; kShared: an exclusive lock).
// Takes no lock.
bool RangeLockedByOther(const File& file, std::uint64_t start, std::uint64_t length, LockMode mode);

}  // namespace sums::platform
