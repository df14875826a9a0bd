#include "tests/tools/native_driver_link.h"

#include "data/brv/brevane.h"

namespace sums::data {
// Referencing the driver links it in; it registers itself under its name.
Driver* LinkNativeDriver() {
  return brv::BrevaneDriver();
}
}  // namespace sums::data
