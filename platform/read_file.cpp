/*
 * Reads a file into a string in 16 KiB chunks, retrying reads interrupted by a signal and failing
 * once the total would pass max_bytes.
 */
#include "platform/read_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os_error.h"

namespace sums::platform {

bool ReadWholeFile(const std::string& path, std::string* out, int* os_error, size_t max_bytes) {
  out->clear();
  *os_error = 0;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *os_error = OsErrorFromErrno(errno);
    return false;
  }
  char buf[16384];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      *os_error = OsErrorFromErrno(errno);
      break;
    }
    if (n == 0) break;
    // The check comes before the append, so a file of exactly max_bytes succeeds and one byte more
    // fails with 24, the code read_file.h documents for an overlong file.
    if (out->size() + static_cast<size_t>(n) > max_bytes) {
      *os_error = 24;
      break;
    }
    out->append(buf, static_cast<size_t>(n));
  }
  close(fd);
  if (*os_error) out->clear();
  return *os_error == 0;
}

}  // namespace sums::platform
