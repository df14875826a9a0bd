// Fuzz target for decimal text reading, arithmetic, field bytes and the
// calculator engine. Checks properties, not just the absence of crashes:
// text written by the accumulator reads back to the same value, a stored
// field reads back to the rounded value, and the display never exceeds 15
// characters.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/calculator_engine.h"
#include "runtime/decimal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view all(reinterpret_cast<const char*>(data), size);
  // First half and second half are two numbers.
  std::string_view left = all.substr(0, size / 2), right = all.substr(size / 2);
  sums::Decimal a = sums::Decimal::FromText(left), b = sums::Decimal::FromText(right);
  for (const sums::Decimal& v : {a, b}) {
    std::string text = v.ToString();
    if (text.size() > sums::Decimal::kMaxTextLength) std::abort();
    if (sums::Decimal::FromText(text) != v) std::abort();
  }
  sums::Decimal results[] = {a + b, a - b, a * b, a / b};
  for (const auto& r : results)
    if (sums::Decimal::FromText(r.ToString()) != r) std::abort();
  // Subtraction then addition is exact unless the difference saturated.
  bool overflow = false;
  sums::Decimal difference = sums::Subtract(a, b, &overflow);
  if (!overflow && difference + b != a) std::abort();

  if (size > 0) {
    int bytes = 1 + data[0] % 32;
    int places = size > 1 ? data[1] % (2 * bytes) : 0;
    uint8_t field[32];
    sums::Decimal back;
    bool fits = sums::StoreDecimal(a, field, bytes, places);
    bool read = sums::LoadDecimal(field, bytes, places, &back);
    if (fits && (!read || back != a.Rounded(places))) std::abort();
    fits = sums::StorePDecimal(a, field, bytes, places);
    read = sums::LoadPDecimal(field, bytes, places, &back);
    if (fits && (!read || back != a.Rounded(places))) std::abort();
    // Arbitrary bytes read as a field never crash.
    if (size >= 34) {
      (void)sums::LoadDecimal(data + 2, bytes, places, &back);
      (void)sums::LoadPDecimal(data + 2, bytes, places, &back);
    }
  }

  // Each byte selects a key of the calculator.
  static const std::string_view kKeys[] = {"M",
                                           "+M",
                                           "\xCC"
                                           "M",
                                           "\xCC",
                                           "%",
                                           "\xD6",
                                           "\xB4*\xB4",
                                           "1/\xB4",
                                           "\xA4",
                                           "*",
                                           "-",
                                           "+",
                                           "=",
                                           "0",
                                           "1",
                                           "2",
                                           "3",
                                           "4",
                                           "5",
                                           "6",
                                           "7",
                                           "8",
                                           "9",
                                           "."};
  sums::app::CalculatorEngine engine;
  for (uint8_t byte : all.substr(0, 400)) {
    engine.PressKey(kKeys[byte % (sizeof kKeys / sizeof kKeys[0])]);
    if (engine.display().size() > 15 || engine.memory_flag().size() > 1) std::abort();
  }
  return 0;
}
