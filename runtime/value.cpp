/*
 * Converts between text and numbers and moves values between raw field bytes and the Value and
 * string-stack forms. Every numeric reading of text goes through TextToReal, and the integer,
 * decimal and text conversions reuse it or the number-to-text writers. Value holds one kind at a
 * time, and its As* methods convert on demand. ReadField decodes bytes by type code into a Value.
 * WriteField encodes through the As* conversions and limits each value to the field's range.
 * PushField and PopToField connect fields with the string stack, handling text fields directly and
 * numbers through ReadField and WriteField.
 */
#include "runtime/value.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "runtime/dates.h"
#include "runtime/string_stack.h"

namespace sums {

namespace {

// Applied after trailing blanks are trimmed, so only the first 39 characters count. Any digit
// beyond that point is ignored, not parsed.
constexpr int32_t kRealTextLimit = 39;

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

// Scans by hand for the longest decimal-number prefix and gives exactly that range, without its
// sign, to std::from_chars, which ignores the locale. Example "  -12.5e2x": the blanks are skipped
// and the sign is noted, from_chars sees "12.5e2" = 1250, and the result is -1250.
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
  // Starting past the sign keeps both '+' and '-' away from from_chars, which would refuse a
  // leading '+'.
  const int32_t mantissa_start = i;
  // Used only to estimate the decimal magnitude when from_chars reports out of range. "000123"
  // counts 3 integer digits. "0.0012" counts 2 leading fraction zeros because seen_nonzero is
  // shared by both loops.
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
  // A lone sign, a lone '.', or text with no digits at all reads as 0.
  if (!any_digit) return 0.0;
  int32_t mantissa_end = i;
  int64_t exponent = 0;
  // An exponent counts only when at least one digit follows it. For "3E" or "3e+", mantissa_end
  // stays before the 'e' and the value is 3.
  if (i < length && (text[i] == 'e' || text[i] == 'E')) {
    int32_t j = i + 1;
    bool exponent_negative = false;
    if (j < length && (text[j] == '+' || text[j] == '-')) {
      exponent_negative = text[j] == '-';
      ++j;
    }
    if (j < length && IsDigit(text[j])) {
      while (j < length && IsDigit(text[j])) {
        // Stops accumulating once the exponent passes 100000, so very long exponents cannot
        // overflow int64. The extra digits are still consumed.
        if (exponent < 100000) exponent = exponent * 10 + (text[j] - '0');
        ++j;
      }
      if (exponent_negative) exponent = -exponent;
      mantissa_end = j;
    }
  }
  // All-zero mantissas return a signed zero without parsing, whatever the exponent.
  if (!seen_nonzero) return negative ? -0.0 : 0.0;

  double value = 0.0;
  auto [end, error] = std::from_chars(text + mantissa_start, text + mantissa_end, value);
  (void)end;
  // On out of range, from_chars leaves `value` unchanged, so it is set here from the magnitude
  // estimate. "1e400" gives 1 + 400 > 0, which is infinity. "0.001e-400" gives -2 - 400, which is
  // zero.
  if (error == std::errc::result_out_of_range) {
    // Decide between overflow and underflow from the decimal magnitude.
    int64_t magnitude = (integer_digits > 0 ? integer_digits : -leading_fraction_zeros) + exponent;
    value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (error != std::errc()) {
    value = 0.0;
  }
  return negative ? -value : value;
}

// Bounds are checked in double before the cast because converting an out-of-range double to int32
// is undefined. 3e9 gives INT32_MAX and -1.9 gives -1.
int32_t RealToLong(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (value <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

int32_t TextToLong(const char* text, int32_t length) {
  return RealToLong(TextToReal(text, length));
}

// One byte of the buffer is held back for the NUL. An int64 needs at most 20 characters, so
// to_chars cannot run out of room.
int32_t LongToText(int64_t value, char* out) {
  auto result = std::to_chars(out, out + kNumberTextSize - 1, value);
  *result.ptr = '\0';
  return static_cast<int32_t>(result.ptr - out);
}

int32_t RealToText(double value, char* out) {
  // -0.0 == 0.0 is true, so this replaces minus zero with plus zero.
  if (value == 0.0) value = 0.0;  // minus zero shows as "0"
  // General format with 14 significant digits: 0.1+0.2 gives "0.3", 1e20 gives "1e+20". A to_chars
  // failure gives "0".
  auto result = std::to_chars(out, out + kNumberTextSize - 1, value, std::chars_format::general, 14);
  if (result.ec != std::errc()) {
    out[0] = '0';
    out[1] = '\0';
    return 1;
  }
  *result.ptr = '\0';
  return static_cast<int32_t>(result.ptr - out);
}

// Shortest round-trip fixed notation. The widest cases, such as the largest double (309 digits) or
// the smallest subnormal (about 325 characters), fit in kPlainRealTextSize. The output is not NUL
// terminated; callers use the returned length.
int32_t RealToPlainText(double value, char* out) {
  if (!std::isfinite(value) || value == 0.0) {
    out[0] = '0';
    return 1;
  }
  auto result = std::to_chars(out, out + kPlainRealTextSize, value, std::chars_format::fixed);
  if (result.ec != std::errc()) {
    out[0] = '0';
    return 1;
  }
  return static_cast<int32_t>(result.ptr - out);
}

// ---- Value -------------------------------------------------------------

Value Value::Integer(int64_t value) {
  // Each factory sets kind_ and only the member of that kind; the others keep their defaults.
  Value v;
  v.kind_ = Kind::kInteger;
  v.integer_ = value;
  return v;
}

Value Value::Real(double value) {
  Value v;
  v.kind_ = Kind::kReal;
  v.real_ = value;
  return v;
}

Value Value::FromDecimal(const Decimal& value) {
  Value v;
  v.kind_ = Kind::kDecimal;
  v.decimal_ = value;
  return v;
}

Value Value::Text(std::string_view text) {
  Value v;
  v.kind_ = Kind::kText;
  v.text_.assign(text.data(), text.size());
  return v;
}

namespace {

// The 64-bit counterpart of RealToLong, used by AsInteger. 1e19 gives INT64_MAX.
int64_t RealToInteger(double value) {
  if (std::isnan(value)) return 0;
  // 2^63 is exactly representable; anything at or beyond it is limited.
  if (value >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (value <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

}  // namespace

int64_t Value::AsInteger() const {
  switch (kind_) {
    case Kind::kInteger:
      return integer_;
    case Kind::kReal:
      return RealToInteger(real_);
    case Kind::kDecimal:
      return RealToInteger(std::trunc(decimal_.ToReal()));
    case Kind::kText:
      return RealToInteger(TextToReal(text_.data(), static_cast<int32_t>(text_.size())));
  }
  return 0;
}

double Value::AsReal() const {
  switch (kind_) {
    case Kind::kInteger:
      return static_cast<double>(integer_);
    case Kind::kReal:
      return real_;
    case Kind::kDecimal:
      return decimal_.ToReal();
    case Kind::kText:
      return TextToReal(text_.data(), static_cast<int32_t>(text_.size()));
  }
  return 0;
}

Decimal Value::AsDecimal() const {
  switch (kind_) {
    case Kind::kInteger:
      return Decimal::FromInt64(integer_);
    case Kind::kReal: {
      // Infinity becomes the largest decimal of its sign. NaN reaches RealToPlainText, which
      // writes "0", and so becomes a decimal zero.
      if (std::isinf(real_)) return Decimal::Max(real_ < 0);
      char text[kPlainRealTextSize];
      int32_t length = RealToPlainText(real_, text);
      return Decimal::FromText(std::string_view(text, static_cast<size_t>(length)));
    }
    case Kind::kDecimal:
      return decimal_;
    case Kind::kText:
      return Decimal::FromText(text_);
  }
  return Decimal();
}

std::string Value::AsText() const {
  // Sized to the larger of the two limits so one buffer serves integers, REALs and decimals.
  char text[Decimal::kMaxTextLength > kNumberTextSize ? Decimal::kMaxTextLength : kNumberTextSize];
  switch (kind_) {
    case Kind::kInteger:
      return std::string(text, static_cast<size_t>(LongToText(integer_, text)));
    case Kind::kReal:
      return std::string(text, static_cast<size_t>(RealToText(real_, text)));
    case Kind::kDecimal:
      return std::string(text, decimal_.ToText(text));
    case Kind::kText:
      return text_;
  }
  return std::string();
}

// ---- fields --------------------------------------------------------------

static_assert(std::endian::native == std::endian::little, "fields are stored little-endian");

namespace {

// memcpy reads a field at any offset without alignment or aliasing concerns. The static_assert
// above guarantees the little-endian layout.
template <typename T>
T Load(const uint8_t* field) {
  T value;
  std::memcpy(&value, field, sizeof value);
  return value;
}

template <typename T>
void Store(uint8_t* field, T value) {
  std::memcpy(field, &value, sizeof value);
}

// Stores an integer into an integer field of type T, limited to T's range.
template <typename T>
FieldResult StoreInteger(uint8_t* field, int64_t value) {
  // Limits are taken in int64, which holds the range of every T used here. Example: 300 into a
  // BYTE stores 255 with kOutOfRange, and -1 into a ULONG stores 0.
  constexpr int64_t low = static_cast<int64_t>(std::numeric_limits<T>::min());
  constexpr int64_t high = static_cast<int64_t>(std::numeric_limits<T>::max());
  FieldResult result = FieldResult::kOk;
  if (value < low) {
    value = low;
    result = FieldResult::kOutOfRange;
  } else if (value > high) {
    value = high;
    result = FieldResult::kOutOfRange;
  }
  Store<T>(field, static_cast<T>(value));
  return result;
}

// BFLOAT4/BFLOAT8: the last byte is the exponent (bias 129 for a mantissa
// 1.m, i.e. 128 for 0.1m), the top bit of the byte before it the sign, and
// the remaining 23 or 55 bits the mantissa below an implied leading 1. An
// exponent of zero is the value zero.
double LoadBFloat(const uint8_t* field, int bytes) {
  const int exponent = field[bytes - 1];
  if (exponent == 0) return 0.0;
  const int mantissa_bits = 8 * (bytes - 1);
  const uint64_t sign_bit = uint64_t{1} << (mantissa_bits - 1);
  uint64_t mantissa = 0;
  for (int i = bytes - 2; i >= 0; --i) mantissa = (mantissa << 8) | field[i];
  const bool negative = (mantissa & sign_bit) != 0;
  mantissa |= sign_bit;  // the implied leading 1 sits where the sign is stored
  // The shift subtracts mantissa_bits because the mantissa is an integer with its top (implied)
  // bit at mantissa_bits-1. Example: bytes 00 00 00 81 give mantissa 2^23 and exponent 129, so the
  // result is 2^23 * 2^(129-128-24) = 0.5? no, 2^23 * 2^-23 = 1.0.
  double value = std::ldexp(static_cast<double>(mantissa), exponent - 128 - mantissa_bits);
  return negative ? -value : value;
}

// Inverse of LoadBFloat. Example 1.0: frexp gives 0.5 with exponent 1, the mantissa is 2^23 and
// the exponent byte is 129. The sign bit is then cleared, giving 00 00 00 81.
FieldResult StoreBFloat(uint8_t* field, int bytes, double value) {
  const int mantissa_bits = 8 * (bytes - 1);
  const uint64_t sign_bit = uint64_t{1} << (mantissa_bits - 1);
  // Zeroing first means the NaN and too-small returns leave a valid zero in the field.
  std::memset(field, 0, static_cast<size_t>(bytes));
  if (std::isnan(value)) return FieldResult::kOutOfRange;
  if (value == 0.0) return FieldResult::kOk;
  const bool negative = value < 0;
  FieldResult result = FieldResult::kOk;
  uint64_t mantissa = 0;
  int exponent = 255;
  // Infinity is stored as exponent 255 with an all-ones mantissa: the largest magnitude, with the
  // sign applied below.
  if (std::isinf(value)) {
    mantissa = (uint64_t{1} << mantissa_bits) - 1;
    result = FieldResult::kOutOfRange;
  } else {
    int binary_exponent = 0;
    double fraction = std::frexp(std::fabs(value), &binary_exponent);  // in [0.5, 1)
    mantissa = static_cast<uint64_t>(std::llround(std::ldexp(fraction, mantissa_bits)));
    // A fraction just below 1 can round to 2^mantissa_bits. Shifting right and raising the
    // exponent keeps the leading 1 at the top bit.
    if (mantissa >> mantissa_bits) {  // rounding carried into a new digit
      mantissa >>= 1;
      ++binary_exponent;
    }
    exponent = binary_exponent + 128;
    if (exponent < 1) return FieldResult::kOutOfRange;  // too small: zero
    if (exponent > 255) {
      exponent = 255;
      mantissa = (uint64_t{1} << mantissa_bits) - 1;
      result = FieldResult::kOutOfRange;
    }
  }
  // Clears the implied leading 1, which occupies the sign position, before the real sign is set.
  mantissa &= ~sign_bit;
  if (negative) mantissa |= sign_bit;
  for (int i = 0; i < bytes - 1; ++i) field[i] = static_cast<uint8_t>(mantissa >> (8 * i));
  field[bytes - 1] = static_cast<uint8_t>(exponent);
  return result;
}

// A decimal of `size` bytes holds 2*size-1 digits, so size 5 allows places 0..9.
bool ValidDecimalSize(uint32_t size, int places) {
  return size >= 1 && size <= 32 && places >= 0 && places <= static_cast<int>(2 * size - 1);
}

// MEMO and GROUP are stored like a blank-padded STRING of their size.
bool IsStringLike(TypeCode type) {
  return type == TypeCode::kString || type == TypeCode::kMemo || type == TypeCode::kGroup;
}

// Callers guarantee size >= 1, since the size-1 terms would wrap at zero. Example: "hello" into a
// CSTRING of size 5 stores "hell" and a NUL. A PSTRING's capacity is capped at 255 because a
// single length byte counts its text.
void StoreText(TypeCode type, uint32_t size, uint8_t* field, std::string_view text) {
  char* out = reinterpret_cast<char*>(field);
  if (IsStringLike(type)) {
    size_t n = text.size() < size ? text.size() : size;
    std::memmove(out, text.data(), n);
    std::memset(out + n, ' ', size - n);
  } else if (type == TypeCode::kCString) {
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memmove(out, text.data(), n);
    out[n] = '\0';
  } else {  // PSTRING
    size_t capacity = size - 1 < 255 ? size - 1 : 255;
    size_t n = text.size() < capacity ? text.size() : capacity;
    std::memmove(out + 1, text.data(), n);
    out[0] = static_cast<char>(n);
  }
}

// The text held by a text field (STRING, MEMO, GROUP, CSTRING, PSTRING) of
// at least one byte.
std::string_view TextOfField(TypeCode type, uint32_t size, const uint8_t* field) {
  const char* text = reinterpret_cast<const char*>(field);
  size_t length = size;
  if (type == TypeCode::kCString) {
    const void* nul = std::memchr(text, '\0', size);
    if (nul != nullptr) length = static_cast<size_t>(static_cast<const char*>(nul) - text);
  } else if (type == TypeCode::kPString) {
    // Limits the length byte to size-1, so a length byte of 200 in a 10-byte field reads 9 bytes
    // and never reads past the field.
    length = field[0] < size - 1 ? field[0] : size - 1;
    text += 1;
  }
  return std::string_view(text, length);
}

}  // namespace

bool IsStorableType(TypeCode type) {
  switch (type) {
    case TypeCode::kByte:
    case TypeCode::kShort:
    case TypeCode::kUShort:
    case TypeCode::kDate:
    case TypeCode::kTime:
    case TypeCode::kLong:
    case TypeCode::kULong:
    case TypeCode::kSReal:
    case TypeCode::kReal:
    case TypeCode::kDecimal:
    case TypeCode::kPDecimal:
    case TypeCode::kBFloat4:
    case TypeCode::kBFloat8:
    case TypeCode::kString:
    case TypeCode::kCString:
    case TypeCode::kPString:
    case TypeCode::kMemo:
    case TypeCode::kGroup:
      return true;
    default:
      return false;
  }
}

// On kUnsupported, *out is left untouched. A decimal that fails to load is still stored (the
// nearest value) and reported as kOutOfRange.
FieldResult ReadField(TypeCode type, uint32_t size, int places, const uint8_t* field, Value* out) {
  if (field == nullptr || !IsStorableType(type)) return FieldResult::kUnsupported;
  switch (type) {
    case TypeCode::kByte:
      *out = Value::Integer(field[0]);
      return FieldResult::kOk;
    case TypeCode::kShort:
      *out = Value::Integer(Load<int16_t>(field));
      return FieldResult::kOk;
    case TypeCode::kUShort:
      *out = Value::Integer(Load<uint16_t>(field));
      return FieldResult::kOk;
    case TypeCode::kLong:
      *out = Value::Integer(Load<int32_t>(field));
      return FieldResult::kOk;
    case TypeCode::kULong:
      *out = Value::Integer(Load<uint32_t>(field));
      return FieldResult::kOk;
    case TypeCode::kDate:
      *out = Value::Integer(DateFromPacked(field));
      return FieldResult::kOk;
    case TypeCode::kTime:
      *out = Value::Integer(TimeFromPacked(field));
      return FieldResult::kOk;
    case TypeCode::kSReal:
      *out = Value::Real(Load<float>(field));
      return FieldResult::kOk;
    case TypeCode::kReal:
      *out = Value::Real(Load<double>(field));
      return FieldResult::kOk;
    case TypeCode::kBFloat4:
      *out = Value::Real(LoadBFloat(field, 4));
      return FieldResult::kOk;
    case TypeCode::kBFloat8:
      *out = Value::Real(LoadBFloat(field, 8));
      return FieldResult::kOk;
    case TypeCode::kDecimal:
    case TypeCode::kPDecimal: {
      if (!ValidDecimalSize(size, places)) return FieldResult::kUnsupported;
      Decimal value;
      const int bytes = static_cast<int>(size);
      bool ok = type == TypeCode::kDecimal ? LoadDecimal(field, bytes, places, &value)
                                           : LoadPDecimal(field, bytes, places, &value);
      *out = Value::FromDecimal(value);
      return ok ? FieldResult::kOk : FieldResult::kOutOfRange;
    }
    default:
      break;
  }
  // Reached only by the text types. Fixed-size types never consult `size`, but a text field needs
  // at least one byte.
  if (size == 0) return FieldResult::kUnsupported;
  *out = Value::Text(TextOfField(type, size, field));
  return FieldResult::kOk;
}

// Each numeric case converts through the matching As* method, so any Value kind can go into any
// storable type.
FieldResult WriteField(TypeCode type, uint32_t size, int places, uint8_t* field, const Value& value) {
  if (field == nullptr || !IsStorableType(type)) return FieldResult::kUnsupported;
  switch (type) {
    case TypeCode::kByte:
      return StoreInteger<uint8_t>(field, value.AsInteger());
    case TypeCode::kShort:
      return StoreInteger<int16_t>(field, value.AsInteger());
    case TypeCode::kUShort:
      return StoreInteger<uint16_t>(field, value.AsInteger());
    case TypeCode::kLong:
      return StoreInteger<int32_t>(field, value.AsInteger());
    case TypeCode::kULong:
      return StoreInteger<uint32_t>(field, value.AsInteger());
    case TypeCode::kDate: {
      int64_t date = value.AsInteger();
      // The date is packed before it is checked, so an invalid date still writes whatever PackDate
      // stores. Zero is accepted as the empty date.
      PackDate(date, field);
      return date == 0 || IsValidDate(date) ? FieldResult::kOk : FieldResult::kOutOfRange;
    }
    case TypeCode::kTime: {
      int64_t time = value.AsInteger();
      PackTime(time, field);
      return time == 0 || IsValidTime(time) ? FieldResult::kOk : FieldResult::kOutOfRange;
    }
    case TypeCode::kSReal: {
      double real = value.AsReal();
      FieldResult result = FieldResult::kOk;
      constexpr double kMaxFloat = std::numeric_limits<float>::max();
      // Finite doubles beyond the float range are limited first because casting them to float is
      // undefined. 1e300 stores FLT_MAX with kOutOfRange. Infinities convert directly to float
      // infinity.
      if (std::isfinite(real) && std::fabs(real) > kMaxFloat) {
        real = real < 0 ? -kMaxFloat : kMaxFloat;
        result = FieldResult::kOutOfRange;
      }
      Store<float>(field, static_cast<float>(real));
      return result;
    }
    case TypeCode::kReal:
      Store<double>(field, value.AsReal());
      return FieldResult::kOk;
    case TypeCode::kBFloat4:
      return StoreBFloat(field, 4, value.AsReal());
    case TypeCode::kBFloat8:
      return StoreBFloat(field, 8, value.AsReal());
    case TypeCode::kDecimal:
    case TypeCode::kPDecimal: {
      if (!ValidDecimalSize(size, places)) return FieldResult::kUnsupported;
      const int bytes = static_cast<int>(size);
      Decimal decimal = value.AsDecimal();
      bool ok = type == TypeCode::kDecimal ? StoreDecimal(decimal, field, bytes, places)
                                           : StorePDecimal(decimal, field, bytes, places);
      return ok ? FieldResult::kOk : FieldResult::kOutOfRange;
    }
    default:
      break;
  }
  if (size == 0) return FieldResult::kUnsupported;
  // Text values are passed as they are, without a round trip through AsText.
  if (value.kind() == Value::Kind::kText) {
    StoreText(type, size, field, value.text());
  } else {
    StoreText(type, size, field, value.AsText());
  }
  return FieldResult::kOk;
}

// Numbers are pushed in their own stack form: integers by PushLong, REALs by PushReal, and
// decimals as copied text. A decimal that reads as kOutOfRange still pushes its nearest value and
// returns that result.
FieldResult PushField(StringStack& stack, TypeCode type, uint32_t size, int places, const uint8_t* field) {
  if (field != nullptr && size > 0 && (IsStringLike(type) || IsTextType(type))) {
    // Borrow the field's own bytes: the text of a field is never copied.
    std::string_view text = TextOfField(type, size, field);
    stack.PushBorrowed(text.data(), static_cast<int32_t>(text.size()));
    return FieldResult::kOk;
  }
  Value value;
  FieldResult result = ReadField(type, size, places, field, &value);
  if (result == FieldResult::kUnsupported) {
    stack.PushBorrowed(nullptr, 0);
  } else if (value.kind() == Value::Kind::kInteger) {
    stack.PushLong(value.integer());
  } else if (value.kind() == Value::Kind::kReal) {
    stack.PushReal(value.real());
  } else {
    char text[Decimal::kMaxTextLength];
    stack.PushCopy(text, static_cast<int32_t>(value.decimal().ToText(text)));
  }
  return result;
}

// An unusable type or a zero-size text field still discards the entry, so the stack stays balanced
// on every path.
FieldResult PopToField(StringStack& stack, TypeCode type, uint32_t size, int places, uint8_t* field) {
  if (field == nullptr || !IsStorableType(type) ||
      (FixedTypeSize(type) == 0 && !IsDecimalType(type) && size == 0)) {
    stack.Discard();
    return FieldResult::kUnsupported;
  }
  char* out = reinterpret_cast<char*>(field);
  // The text types are handled by the stack's own pop routines, which also deal with fill entries.
  if (IsStringLike(type)) {
    stack.PopToString(out, static_cast<int32_t>(size));
    return FieldResult::kOk;
  }
  if (type == TypeCode::kCString) {
    stack.PopToCString(out, static_cast<int32_t>(size));
    return FieldResult::kOk;
  }
  if (type == TypeCode::kPString) {
    stack.PopToPString(out, static_cast<int32_t>(size));
    return FieldResult::kOk;
  }
  int32_t length = 0;
  const char* text = stack.TopText(&length);
  Value value;
  // The stack marks a fill entry as null text with a non-zero length, and the length's sign
  // chooses the high or low fill. For integer types, the infinity reaches AsInteger as INT64_MAX
  // or INT64_MIN and is then limited to the type's range.
  if (text == nullptr && length != 0) {
    // A fill: the highest or lowest value the field can hold.
    const bool high = length > 0;
    if (type == TypeCode::kDate) {
      value = Value::Integer(high ? kMaxDate : 0);
    } else if (type == TypeCode::kTime) {
      value = Value::Integer(high ? kMaxTime : 0);
    } else if (IsDecimalType(type)) {
      value = Value::FromDecimal(Decimal::Max(!high));
    } else {
      value = Value::Real(high ? std::numeric_limits<double>::infinity()
                               : -std::numeric_limits<double>::infinity());
    }
  } else {
    value = Value::Text(std::string_view(text != nullptr ? text : "", static_cast<size_t>(length)));
  }
  // The entry's text has already been copied into the Value, so discarding it before WriteField
  // leaves the value intact.
  stack.Discard();
  FieldResult result = WriteField(type, size, places, field, value);
  // Limiting a fill to the field's range is what a fill asks for.
  return text == nullptr && length != 0 && result == FieldResult::kOutOfRange ? FieldResult::kOk : result;
}

}  // namespace sums
