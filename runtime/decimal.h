// Exact decimal arithmetic: the decimal accumulator and DECIMAL/PDECIMAL fields.
//
// A `Decimal` is an exact signed decimal number with up to 32 integer digits
// and 32 fraction digits. It is held as a 64-digit integer scaled by 10^-32,
// in eight base-100000000 limbs (least significant first), so every operation
// works on a fixed-size value on the stack and never allocates.
//
// Arithmetic follows the accumulator's rules:
//   - add, subtract and multiply are exact; multiplication drops product digits
//     below the 32nd fraction digit (truncation, not rounding);
//   - divide produces the quotient down to the 32nd fraction digit and drops the
//     rest (1 / 3 is 0.33333333333333333333333333333333); a zero divisor or a
//     zero dividend gives zero, which is not an error;
//   - a result with more than 32 integer digits is not representable: it is
//     clamped to the largest magnitude (32 nines on both sides of the point)
//     with the sign kept, and the operation reports the overflow through its
//     `overflow` out-parameter (the accumulator stack also posts error 404).
// Zero is never negative: every operation normalises -0 to 0.
//
// Text to decimal (`FromText`) never fails: it reads at most the first 99
// characters; leading blanks are skipped, a minus sign marks the value
// negative (no other sign is recognised: "+7" reads as 0), integer digits
// follow, then a full stop or comma starts the fraction, and only after such
// a point an "e"/"E" with an optional sign and digits scales the value
// ("1e5" reads as 1, "1.e5" as 100000). The first character that does not fit
// ends the number; text with no digits is 0.
//
// Decimal to text (`ToText`): an optional minus sign, the integer digits (a
// single 0 when there are none), then a full stop and the fraction digits
// only when the fraction is non-zero. No grouping, blanks or trailing zeros.
//
// Field storage (B bytes hold 2*B-1 digits; the number of decimal places P is
// part of the field's declaration, not of the bytes):
//   DECIMAL   byte 0: high nibble sign (0 positive, 0xF negative; on reading
//             any non-zero high nibble means negative), low nibble the most
//             significant digit; bytes 1..B-1 two digits each, high nibble
//             first.                 -1.23 in 3 bytes, 2 places: F0 01 23
//   PDECIMAL  digits from the high nibble of byte 0 on, two per byte; the low
//             nibble of the last byte is the sign: 0xF positive, 0xD negative
//             (on reading only 0xD means negative).
//                                     -123 in 3 bytes, 0 places: 00 12 3D
// Storing rounds to P places, half away from zero. A value whose integer part
// does not fit the field's 2*B-1-P integer digits is stored as the field's
// largest magnitude with the value's sign, and the store reports failure.
//
// Thread-safety: `Decimal` is a plain value. A `DecimalStack` belongs to one
// thread; `ThreadDecimalStack()` gives each thread its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sums {

class Decimal {
 public:
  static constexpr int kIntegerDigits = 32;
  static constexpr int kFractionDigits = 32;
  static constexpr int kLimbs = 8;          // base-1e8 limbs, least significant first
  static constexpr int kFractionLimbs = 4;  // limbs 0..3 hold the fraction
  static constexpr uint32_t kBase = 100000000;
  // Longest text ToText writes: sign, 32 digits, point, 32 digits.
  static constexpr std::size_t kMaxTextLength = 66;
  // FromText reads at most this many characters.
  static constexpr std::size_t kMaxParsedText = 99;

  // Zero.
  constexpr Decimal() = default;

  static Decimal FromLong(int32_t value) { return FromInt64(value); }
  static Decimal FromULong(uint32_t value) { return FromInt64(value); }
  static Decimal FromInt64(int64_t value);
  // Reads text by the rules above; never fails. `overflow` (optional) is set
  // true when the number has more than 32 integer digits (the value is then
  // clamped), false otherwise. Digits past the 32nd fraction digit are dropped.
  static Decimal FromText(std::string_view text, bool* overflow = nullptr);
  // The largest magnitude, 32 nines on both sides of the point.
  static Decimal Max(bool negative = false);

  // Writes the text form into `out` (at least kMaxTextLength bytes, no NUL
  // written) and returns its length.
  std::size_t ToText(char* out) const;
  std::string ToString() const;
  // The nearest double (through the text form, so correctly rounded).
  double ToReal() const;

  bool IsZero() const;
  bool IsNegative() const { return negative_; }
  // 0 for zero, 1 positive, -1 negative.
  int Sign() const { return IsZero() ? 0 : (negative_ ? -1 : 1); }
  Decimal Negated() const;
  Decimal Abs() const {
    Decimal r = *this;
    r.negative_ = false;
    return r;
  }
  // Rounded to `places` fraction digits (0..32), half away from zero. Values
  // with more places keep them all. Overflow (32 integer nines rounding up)
  // clamps and sets `overflow`.
  Decimal Rounded(int places, bool* overflow = nullptr) const;

  // Limb access for tests and serialisers: limb(i) is digits 8i..8i+7 of the
  // value times 10^32.
  uint32_t limb(int i) const { return limbs_[i]; }

  friend Decimal Add(const Decimal& a, const Decimal& b, bool* overflow);
  friend Decimal Subtract(const Decimal& a, const Decimal& b, bool* overflow);
  friend Decimal Multiply(const Decimal& a, const Decimal& b, bool* overflow);
  friend Decimal Divide(const Decimal& a, const Decimal& b, bool* overflow);
  friend int Compare(const Decimal& a, const Decimal& b);

 private:
  friend struct DecimalAccess;
  uint32_t limbs_[kLimbs] = {};
  bool negative_ = false;
};

// Arithmetic. `overflow` (optional) is set true when the result needed more
// than 32 integer digits and was clamped, false otherwise.
Decimal Add(const Decimal& a, const Decimal& b, bool* overflow = nullptr);
Decimal Subtract(const Decimal& a, const Decimal& b, bool* overflow = nullptr);
Decimal Multiply(const Decimal& a, const Decimal& b, bool* overflow = nullptr);
// a / b, truncated after the 32nd fraction digit; zero when a or b is zero.
Decimal Divide(const Decimal& a, const Decimal& b, bool* overflow = nullptr);
// -1, 0 or +1.
int Compare(const Decimal& a, const Decimal& b);

inline Decimal operator+(const Decimal& a, const Decimal& b) {
  return Add(a, b);
}
inline Decimal operator-(const Decimal& a, const Decimal& b) {
  return Subtract(a, b);
}
inline Decimal operator*(const Decimal& a, const Decimal& b) {
  return Multiply(a, b);
}
inline Decimal operator/(const Decimal& a, const Decimal& b) {
  return Divide(a, b);
}
inline bool operator==(const Decimal& a, const Decimal& b) {
  return Compare(a, b) == 0;
}
inline bool operator<(const Decimal& a, const Decimal& b) {
  return Compare(a, b) < 0;
}

// Field storage. `bytes` must be 1..32 and `places` 0..2*bytes-1; otherwise
// the call does nothing and returns false.
//
// Store: rounds `value` to `places` and writes the field. Returns true when
// the value fit; false when it did not (the field then holds its largest
// magnitude with the value's sign) or the size arguments are invalid (the
// field is untouched).
bool StoreDecimal(const Decimal& value, uint8_t* field, int bytes, int places);
bool StorePDecimal(const Decimal& value, uint8_t* field, int bytes, int places);
// Load: reads the field into `*out`. Returns false, with `*out` still set, when
// a digit nibble is above 9 (read as 0) or the value has more than 32 integer
// digits (clamped); returns false and sets `*out` to zero when the size
// arguments are invalid.
bool LoadDecimal(const uint8_t* field, int bytes, int places, Decimal* out);
bool LoadPDecimal(const uint8_t* field, int bytes, int places, Decimal* out);

// The decimal accumulator stack: ten accumulators, operations on the top.
//
// Binary operations pop the top (right operand) and the one below it (left
// operand) and push the result; Divide divides the second from the top by the
// top. A push onto a full stack is ignored and a pop from an empty stack gives
// zero: both are program faults, counted in `faults()` so tests can see them.
// An arithmetic overflow (a result, or a pushed text, with more than 32
// integer digits) clamps the value (see Decimal), is counted in `overflows()`
// and posts runtime error 404 "Arithmetic Overflow" (runtime/error.h). The
// stack does not clear the error state on success.
class DecimalStack {
 public:
  static constexpr int kDepth = 10;

  int depth() const { return top_; }
  int faults() const { return faults_; }
  int overflows() const { return overflows_; }
  void Clear() { top_ = 0; }

  void Push(const Decimal& value);
  void PushLong(int32_t value) { Push(Decimal::FromLong(value)); }
  void PushULong(uint32_t value) { Push(Decimal::FromULong(value)); }
  void PushText(std::string_view text);
  // Pushes a field's value; an invalid field (see LoadDecimal) pushes what
  // LoadDecimal read.
  void PushDecimalField(const uint8_t* field, int bytes, int places);
  void PushPDecimalField(const uint8_t* field, int bytes, int places);

  Decimal Pop();
  const Decimal& Top() const;
  // Pops into a field with rounding; the result is that of StoreDecimal.
  bool PopDecimalField(uint8_t* field, int bytes, int places);
  bool PopPDecimalField(uint8_t* field, int bytes, int places);
  std::string PopText() { return Pop().ToString(); }

  void Add();
  void Subtract();
  void Multiply();
  void Divide();
  // Pops both operands; -1, 0 or +1 comparing the second from the top with the top.
  int Compare();
  // Pops the top; 0 for zero, 1 positive, -1 negative.
  int SignTest() { return Pop().Sign(); }
  void Negate();
  void Absolute();

 private:
  void Binary(Decimal (*op)(const Decimal&, const Decimal&, bool*));
  Decimal items_[kDepth];
  int top_ = 0;
  int faults_ = 0;
  int overflows_ = 0;
};

// This thread's accumulator stack.
DecimalStack& ThreadDecimalStack();

}  // namespace sums
