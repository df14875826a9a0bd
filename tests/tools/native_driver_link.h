// The native driver for tests that run real data files, or nullptr when it
// is not part of the build.
#pragma once

#include "data/driver.h"

namespace sums::data {
Driver* LinkNativeDriver();
}
