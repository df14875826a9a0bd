// Reading a whole (small) file into memory. Thread-safe.
#pragma once

#include <cstddef>
#include <string>

namespace sums::platform {

// Reads the file at `path` into `out`. On failure returns false, leaves `out`
// empty and stores the system error number (platform/os_error.h) in
// `os_error`; a file longer than `max_bytes` fails with "Invalid Length" (24).
bool ReadWholeFile(const std::string& path, std::string* out, int* os_error, size_t max_bytes = 64u << 20);

}  // namespace sums::platform
