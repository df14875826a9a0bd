// Values of the runtime's types: conversions between text and numbers, and
// reading and writing fields of every type.
//
// Text and numbers. These are the rules every assignment, comparison and
// string-stack pop uses when text meets a number. Text that is not a number
// never fails: parsing stops at the first character that does not fit and
// what was read so far is the value (no digits at all gives 0).
//
// Fields. ReadField turns the bytes of a field into a Value; WriteField
// stores any Value into a field of any storable type, converting on the way.
// Storable types: BYTE, SHORT, USHORT, LONG, ULONG, DATE, TIME, SREAL, REAL,
// BFLOAT4, BFLOAT8, DECIMAL, PDECIMAL, STRING, CSTRING, PSTRING, and MEMO and
// GROUP (held like a STRING of their size). Other codes are refused.
// A value outside the range of a numeric field stores the field's nearest
// value (its largest magnitude with the value's sign, or zero for a
// magnitude too small for a BFLOAT) and reports kOutOfRange: numbers are
// never wrapped around.
//
// Thread-safety: all functions are pure; they touch no shared state and do
// not depend on the C library's locale. PushField/PopToField use the string
// stack they are given.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/decimal.h"
#include "runtime/types.h"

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

// REAL to text in plain fixed notation (no exponent), the shortest text that
// reads back as the same REAL ("2.345", "100000000000000000000"). Infinity
// and NaN give "0". Used where text must become a decimal, whose reading
// does not take a bare exponent. Writes no NUL; returns the length.
inline constexpr int kPlainRealTextSize = 400;
int32_t RealToPlainText(double value, char* out);

// A value on its way into or out of a field: an integer (BYTE..ULONG, and
// standard dates and times), a REAL, an exact decimal or text.
class Value {
 public:
  enum class Kind : uint8_t { kInteger, kReal, kDecimal, kText };

  Value() = default;
  static Value Integer(int64_t value);
  static Value Real(double value);
  static Value FromDecimal(const Decimal& value);
  static Value Text(std::string_view text);

  Kind kind() const { return kind_; }

  // The value converted: to an integer truncated towards zero (a REAL beyond
  // the 64-bit range is limited to it, NaN gives 0; text by TextToReal); to a
  // REAL; to a decimal (text by the text-to-decimal rules, a REAL through its
  // plain text, infinity as the largest decimal); to text (numbers as
  // LongToText, RealToText and decimal text).
  int64_t AsInteger() const;
  double AsReal() const;
  Decimal AsDecimal() const;
  std::string AsText() const;

  // The stored members, for the kind they belong to.
  int64_t integer() const { return integer_; }
  double real() const { return real_; }
  const Decimal& decimal() const { return decimal_; }
  const std::string& text() const { return text_; }

 private:
  Kind kind_ = Kind::kInteger;
  int64_t integer_ = 0;
  double real_ = 0;
  Decimal decimal_;
  std::string text_;
};

enum class FieldResult : uint8_t {
  kOk,
  // Written: the value did not fit and the field holds its nearest value.
  // Read: the bytes were not a valid value of the type (a decimal digit
  // above 9, a decimal of more than 32 integer digits) and the value read is
  // the nearest one.
  kOutOfRange,
  // The type cannot be stored or read here, or the size is not valid for the
  // type (a decimal of 1..32 bytes with places up to 2*size-1, a text of at
  // least 1 byte). The field or the output value is left untouched.
  kUnsupported,
};

// True for the type codes ReadField and WriteField handle.
bool IsStorableType(TypeCode type);

// Bytes of `size` at `field` read as `type`: integers, DATE and TIME (as
// their standard date and time) give integers; SREAL, REAL and BFLOATs give
// REALs; DECIMAL and PDECIMAL (with `places`) give decimals; STRING, MEMO
// and GROUP give all their `size` bytes; CSTRING gives the bytes before the
// first NUL (all of them when there is none); PSTRING the bytes its length
// byte counts, at most size-1. `size` of fixed-size types is not consulted.
FieldResult ReadField(TypeCode type, uint32_t size, int places, const uint8_t* field, Value* out);
inline FieldResult ReadField(const FieldDescription& description, const uint8_t* field, Value* out) {
  return ReadField(description.type, description.size, description.places, field, out);
}

// Writes `value` into `size` bytes at `field` as `type`: integer fields take
// AsInteger(), DATE and TIME take it as a standard date/time (an invalid one
// stores zeros), REAL fields AsReal(), decimals AsDecimal() rounded to
// `places`, texts AsText() (STRING, MEMO, GROUP blank padded; CSTRING cut to
// size-1 bytes and NUL terminated; PSTRING a length byte and at most
// min(size-1, 255) bytes).
FieldResult WriteField(TypeCode type, uint32_t size, int places, uint8_t* field, const Value& value);
inline FieldResult WriteField(const FieldDescription& description, uint8_t* field, const Value& value) {
  return WriteField(description.type, description.size, description.places, field, value);
}

class StringStack;

// Pushes a field's value as text: text fields as borrowed text of the field
// (which must outlive the entry), numbers as their text. An unsupported type
// pushes the empty string and returns kUnsupported.
FieldResult PushField(StringStack& stack, TypeCode type, uint32_t size, int places, const uint8_t* field);

// Pops the top entry into a field: text fields as by PopToString,
// PopToCString and PopToPString (so fill entries fill them); numeric fields
// from the entry's text, where a fill entry stores the type's highest
// (positive fill) or lowest (negative fill) value. An unsupported type only
// discards the entry.
FieldResult PopToField(StringStack& stack, TypeCode type, uint32_t size, int places, uint8_t* field);

}  // namespace sums
