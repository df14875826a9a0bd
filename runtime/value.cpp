#include "runtime/value.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace sums {

namespace {

constexpr int32_t kRealTextLimit = 39;

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

double TextToReal(const char* text, int32_t length) {
  if (text == nullptr || length <= 0) return 0.0;
  while (length > 0 && text[length - 1] == ' ') --length;
  if (length > kRealTextLimit) length = kRealTextLimit;

  // Find the longest prefix that is a decimal number; the parse below sees
  // only that prefix, so hexadecimal, "inf" and "nan" forms never match.
  int32_t i = 0;
  while (i < length && IsSpace(text[i])) ++i;
  bool negative = false;
  if (i < length && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  const int32_t mantissa_start = i;
  int32_t integer_digits = 0;  // significant integer digits (leading zeros skipped)
  int32_t leading_fraction_zeros = 0;
  bool any_digit = false;
  bool seen_nonzero = false;
  while (i < length && IsDigit(text[i])) {
    if (text[i] != '0') seen_nonzero = true;
    if (seen_nonzero) ++integer_digits;
    any_digit = true;
    ++i;
  }
  if (i < length && text[i] == '.') {
    ++i;
    while (i < length && IsDigit(text[i])) {
      if (text[i] != '0') seen_nonzero = true;
      if (!seen_nonzero) ++leading_fraction_zeros;
      any_digit = true;
      ++i;
    }
  }
  if (!any_digit) return 0.0;
  int32_t mantissa_end = i;
  int64_t exponent = 0;
  if (i < length && (text[i] == 'e' || text[i] == 'E')) {
    int32_t j = i + 1;
    bool exponent_negative = false;
    if (j < length && (text[j] == '+' || text[j] == '-')) {
      exponent_negative = text[j] == '-';
      ++j;
    }
    if (j < length && IsDigit(text[j])) {
      while (j < length && IsDigit(text[j])) {
        if (exponent < 100000) exponent = exponent * 10 + (text[j] - '0');
        ++j;
      }
      if (exponent_negative) exponent = -exponent;
      mantissa_end = j;
    }
  }
  if (!seen_nonzero) return negative ? -0.0 : 0.0;

  double value = 0.0;
  auto [end, error] = std::from_chars(text + mantissa_start, text + mantissa_end, value);
  (void)end;
  if (error == std::errc::result_out_of_range) {
    // Decide between overflow and underflow from the decimal magnitude.
    int64_t magnitude = (integer_digits > 0 ? integer_digits : -leading_fraction_zeros) + exponent;
    value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (error != std::errc()) {
    value = 0.0;
  }
  return negative ? -value : value;
}

int32_t RealToLong(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (value <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

int32_t TextToLong(const char* text, int32_t length) {
  return RealToLong(TextToReal(text, length));
}

int32_t LongToText(int64_t value, char* out) {
  auto result = std::to_chars(out, out + kNumberTextSize - 1, value);
  *result.ptr = '\0';
  return static_cast<int32_t>(result.ptr - out);
}

int32_t RealToText(double value, char* out) {
  if (value == 0.0) value = 0.0;  // minus zero shows as "0"
  auto result = std::to_chars(out, out + kNumberTextSize - 1, value, std::chars_format::general, 14);
  if (result.ec != std::errc()) {
    out[0] = '0';
    out[1] = '\0';
    return 1;
  }
  *result.ptr = '\0';
  return static_cast<int32_t>(result.ptr - out);
}

}  // namespace sums
