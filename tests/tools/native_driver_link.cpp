#include "tests/tools/native_driver_link.h"

namespace sums::data {
Driver* LinkNativeDriver() {
  return FindDriver("BREVANE");
}
}  // namespace sums::data
