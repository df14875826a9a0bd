// Conversions between text and numbers.
//
// These are the rules every assignment, comparison and string-stack pop uses
// when text meets a number. Text that is not a number never fails: parsing
// stops at the first character that does not fit and what was read so far is
// the value (no digits at all gives 0).
//
// Thread-safety: all functions are pure; they touch no shared state and do
// not depend on the C library's locale.
#pragma once

#include <cstdint>

namespace sums {

// Room for any text produced by LongToText or RealToText, plus a NUL.
inline constexpr int kNumberTextSize = 32;

// Text to REAL: trailing blanks are clipped and at most the first 39
// characters are parsed: leading white space, an optional sign, digits with
// an optional fraction, an optional exponent ("3E2", "1.5e-3"). Parsing ends
// at the first unusable character. A value too large for a REAL gives plus
// or minus infinity, one too small gives zero. Hexadecimal forms, "inf" and
// "nan" are not numbers here (they read as 0, or as the digits before them).
double TextToReal(const char* text, int32_t length);

// Text to LONG: the text's REAL value truncated towards zero and limited to
// the LONG range (NaN gives 0).
int32_t TextToLong(const char* text, int32_t length);

// A REAL limited to the LONG range and truncated towards zero (NaN gives 0).
int32_t RealToLong(double value);

// LONG to text: decimal digits with a leading minus sign when negative.
// Writes a NUL-terminated text into `out` (at least kNumberTextSize bytes)
// and returns its length.
int32_t LongToText(int64_t value, char* out);

// REAL to text in general notation with at most 14 significant digits:
// fixed notation for moderate exponents ("0.1", "-12.5", "100"), exponent
// notation otherwise ("1e+20", "1.5e-07"). No trailing zeros and no trailing
// decimal point; minus zero is shown as "0". Writes a NUL-terminated text
// into `out` (at least kNumberTextSize bytes) and returns its length.
int32_t RealToText(double value, char* out);

}  // namespace sums
