// Applies any bytes as an environment file, then uses what it set: month
// names in date pictures, the AM/PM texts, button captions and the
// character tables.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/charset.h"
#include "runtime/locale.h"
#include "runtime/picture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = [] {
    sums::SetEnvironmentFileForTesting("/nonexistent/fuzz.ENV");
    return true;
  }();
  (void)once;
  sums::InitLocale();
  sums::ApplyEnvironmentText(std::string_view(reinterpret_cast<const char*>(data), size));
  for (const char* pic : {"@d4", "@d3", "@d18", "@t7"}) {
    std::string shown = sums::FormatWith(pic, "73330");
    sums::DeformatWith(pic, shown);
  }
  for (int i = 0; i < 8; ++i) sums::ButtonCaption(i);
  unsigned sum = 0;
  for (int c = 0; c < 256; ++c) sum += sums::charset::Weight(static_cast<uint8_t>(c));
  if (sum != 255u * 256u / 2u) __builtin_trap();  // the collating table stays a permutation
  return 0;
}
