// The last operating-system error, in the system's own numbering.
//
// The runtime reports an operating-system failure as that failure's number
// plus 300 (302 "File Not Found", 305 "Access Denied", ...). Those numbers
// come from the system's traditional error numbering; this file maps POSIX
// errno values onto it:
//
//   errno                              number  message of number + 300
//   0                                   0      (no error)
//   ENOENT                              2      File Not Found
//   ENOTDIR, ENAMETOOLONG, ELOOP        3      Path Not Found
//   EMFILE, ENFILE                      4      Too Many Open Files
//   EACCES, EPERM, EROFS, EISDIR        5      Access Denied
//   EBADF                               6      Invalid Handle
//   ENOMEM                              8      Insufficient Memory
//   EFAULT                              9      Invalid Memory Block
//   E2BIG                               10     Invalid Environment
//   ENOEXEC                             11     Invalid Format
//   EXDEV                               17     Not Same Device
//   ENODEV, ENXIO                       55     Device Does Not Exist
//   ENOMEDIUM                           21     Device Not Ready
//   EFBIG                               24     Invalid Length
//   ESPIPE                              25     Seek Location Inaccessible
//   EIO                                 31     General Failure
//   EBUSY, ETXTBSY                      32     Sharing Violation
//   EAGAIN, EWOULDBLOCK, EDEADLK        33     Lock Violation
//   ENOSPC, EDQUOT                      39     Handle Disk Full
//   ENOSYS, ENOTSUP, EOPNOTSUPP         50     Not Supported
//   ENETDOWN, ENETUNREACH, ECONNRESET,
//     ECONNABORTED, EHOSTUNREACH        59     Unexpected Network Error
//   ETIMEDOUT                           54     Network Busy
//   EEXIST                              80     File Already Exists
//   EINVAL, ERANGE, EDOM, EILSEQ        87     Invalid Parameter
//   any other errno                     31     General Failure
//
// ENOSPC maps to 39 rather than the later "disk full" number 112 because the
// message table has a text for 339 and none for 412.
//
// Thread-safety: errno is per thread, and so is the last error read here.
#pragma once

namespace sums::platform {

// The system number for a POSIX errno value (table above).
int OsErrorFromErrno(int errno_value);

// The system number of the calling thread's errno.
int LastOsError();

}  // namespace sums::platform
