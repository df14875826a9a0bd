/*
 * Translates POSIX errno values into the system's traditional error numbers through one switch,
 * and any value not listed becomes 31. LastOsError reads the calling thread's errno, so it must
 * run before another call can overwrite errno.
 */
#include "platform/os_error.h"

#include <cerrno>

namespace sums::platform {

int OsErrorFromErrno(int e) {
  switch (e) {
    case 0:
      return 0;
    case ENOENT:
      return 2;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return 3;
    case EMFILE:
    case ENFILE:
      return 4;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return 5;
    case EBADF:
      return 6;
    case ENOMEM:
      return 8;
    case EFAULT:
      return 9;
    case E2BIG:
      return 10;
    case ENOEXEC:
      return 11;
    case EXDEV:
      return 17;
    case ENOMEDIUM:
      return 21;
    case EFBIG:
      return 24;
    case ESPIPE:
      return 25;
    case EIO:
      return 31;
    case EBUSY:
    case ETXTBSY:
      return 32;
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EDEADLK:
      return 33;
    case ENOSPC:
    case EDQUOT:
      return 39;
    case ENOSYS:
    case EOPNOTSUPP:
#if ENOTSUP != EOPNOTSUPP
    case ENOTSUP:
#endif
      return 50;
    case ETIMEDOUT:
      return 54;
    case ENODEV:
    case ENXIO:
      return 55;
    case ENETDOWN:
    case ENETUNREACH:
    case ECONNRESET:
    case ECONNABORTED:
    case EHOSTUNREACH:
      return 59;
    case EEXIST:
      return 80;
    case EINVAL:
    case ERANGE:
    case EDOM:
    case EILSEQ:
      return 87;
    default:
      return 31;
  }
}

int LastOsError() {
  return OsErrorFromErrno(errno);
}

}  // namespace sums::platform
