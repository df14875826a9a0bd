/*
 * Implements the locks with F_OFD fcntl requests. SetLock issues one request and maps its errors,
 * and RangeLockedByOther probes without locking. LockRange takes a real write lock on a writable
 * File or, on a read-only one, a shared lock plus a probe, polling with Nap while it waits.
 */
#include "platform/lock.h"

#include <errno.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

namespace sums::platform {

namespace {

// Signal interruptions are retried; a busy range and a deadlock found while waiting both become
// kAccessDenied.
int SetLock(int fd, short type, std::uint64_t start, std::uint64_t length, bool wait) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(start);
  fl.l_len = static_cast<off_t>(length);
  fl.l_pid = 0;  // required to be 0 for open-file-description locks
  for (;;) {
    if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return kFileOk;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EACCES) return kAccessDenied;
    if (errno == EDEADLK) return kAccessDenied;
    return kFileIoError;
  }
}

void Nap() {
  struct timespec ts = {0, 2 * 1000 * 1000};  // 2 ms
  ::nanosleep(&ts, nullptr);
}

}  // namespace

bool RangeLockedByOther(const File& file, std::uint64_t start, std::uint64_t length, LockMode mode) {
  struct flock fl = {};
  fl.l_type = mode == LockMode::kExclusive ? F_WRLCK : F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(start);
  fl.l_len = static_cast<off_t>(length);
  fl.l_pid = 0;
  // F_GETLK needs no write access for a write-lock probe, which is what makes
  // the read-only emulation below possible.
  if (::fcntl(file.Descriptor(), F_OFD_GETLK, &fl) != 0) return false;
  // The kernel rewrites l_type to F_UNLCK only when no conflicting lock of another open file
  // description overlaps; this File's own locks never conflict with themselves.
  return fl.l_type != F_UNLCK;
}

int LockRange(const File& file, std::uint64_t start, std::uint64_t length, LockMode mode, bool wait) {
  int fd = file.Descriptor();
  if (fd < 0 || length == 0) return kFileIoError;
  if (mode == LockMode::kShared) return SetLock(fd, F_RDLCK, start, length, wait);
  if (file.CanWrite()) return SetLock(fd, F_WRLCK, start, length, wait);
  // Read-only descriptor: shared lock plus a probe for any other holder.
  for (;;) {
    int rc = SetLock(fd, F_RDLCK, start, length, wait);
    if (rc != kFileOk) return rc;
    if (!RangeLockedByOther(file, start, length, LockMode::kExclusive)) return kFileOk;
    // Our shared lock is dropped before retrying, so two readers contending for one byte do not
    // hold it against each other while napping.
    UnlockRange(file, start, length);
    if (!wait) return kAccessDenied;
    Nap();
  }
}

int UnlockRange(const File& file, std::uint64_t start, std::uint64_t length) {
  if (file.Descriptor() < 0) return kFileIoError;
  return SetLock(file.Descriptor(), F_UNLCK, start, length, false);
}

}  // namespace sums::platform
