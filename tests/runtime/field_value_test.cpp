/*
 * Tests conversion between Value objects and the raw bytes of typed fields. WriteField stores a
 * Value into a field of a given type, size and decimal places, and ReadField turns the bytes back
 * into a Value. PushField and PopToField do the same through a StringStack. Each call returns a
 * FieldResult: kOutOfRange when a value was clamped or stored bytes are malformed, and
 * kUnsupported when the type, size or places are refused, in which case the field and the output
 * are left untouched.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "runtime/string_stack.h"
#include "runtime/value.h"

namespace sums {
namespace {

using Bytes = std::vector<uint8_t>;

// Writes each byte as two upper-case hex digits, high nibble first, separated by single spaces,
// e.g. {0x0C, 0xFF} gives "0C FF", the form of the expected strings in the tables.
std::string Hex(const uint8_t* bytes, size_t n) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    if (i) out += ' ';
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

struct WriteCase {
  TypeCode type;
  uint32_t size;
  int places;
  Value value;
  std::string bytes;  // expected field bytes in hex
  FieldResult result;
  // Can differ from the written value when that value was clamped or cut to fit.
  std::string read_back;  // AsText() of the value read back
};

// Every storable type: what a value writes, what reading it gives back.
TEST(FieldValueTest, WriteAndReadEveryType) {
  // An integer that does not fit is clamped to the type's nearest limit with kOutOfRange, so 300
  // in a BYTE reads back 255. A REAL or text goes to an integer type by truncating toward zero: "
  // -12.9xyz" gives -12, skipping leading blanks and ignoring trailing characters. Text that is no
  // number writes 0 with kOk.
  const WriteCase cases[] = {
      {TypeCode::kByte, 1, 0, Value::Integer(200), "C8", FieldResult::kOk, "200"},
      {TypeCode::kByte, 1, 0, Value::Integer(300), "FF", FieldResult::kOutOfRange, "255"},
      {TypeCode::kByte, 1, 0, Value::Integer(-1), "00", FieldResult::kOutOfRange, "0"},
      {TypeCode::kShort, 2, 0, Value::Integer(-2), "FE FF", FieldResult::kOk, "-2"},
      {TypeCode::kShort, 2, 0, Value::Text("40000"), "FF 7F", FieldResult::kOutOfRange, "32767"},
      {TypeCode::kUShort, 2, 0, Value::Real(65535.9), "FF FF", FieldResult::kOk, "65535"},
      {TypeCode::kLong, 4, 0, Value::Text("  -12.9xyz"), "F4 FF FF FF", FieldResult::kOk, "-12"},
      {TypeCode::kLong, 4, 0, Value::Real(-3e10), "00 00 00 80", FieldResult::kOutOfRange, "-2147483648"},
      {TypeCode::kLong, 4, 0, Value::Text("abc"), "00 00 00 00", FieldResult::kOk, "0"},
      {TypeCode::kULong, 4, 0, Value::Text("4294967295"), "FF FF FF FF", FieldResult::kOk, "4294967295"},
      {TypeCode::kULong, 4, 0, Value::FromDecimal(Decimal::FromText("12.99")), "0C 00 00 00",
       FieldResult::kOk, "12"},
      {TypeCode::kSReal, 4, 0, Value::Real(1.5), "00 00 C0 3F", FieldResult::kOk, "1.5"},
      {TypeCode::kSReal, 4, 0, Value::Real(1e300), "FF FF 7F 7F", FieldResult::kOutOfRange,
       "3.4028234663853e+38"},
      {TypeCode::kReal, 8, 0, Value::Text("3E2"), "00 00 00 00 00 C0 72 40", FieldResult::kOk, "300"},
      {TypeCode::kBFloat4, 4, 0, Value::Real(1.0), "00 00 00 81", FieldResult::kOk, "1"},
      {TypeCode::kBFloat4, 4, 0, Value::Real(10.0), "00 00 20 84", FieldResult::kOk, "10"},
      {TypeCode::kBFloat4, 4, 0, Value::Real(-0.5), "00 00 80 80", FieldResult::kOk, "-0.5"},
      {TypeCode::kBFloat4, 4, 0, Value::Integer(0), "00 00 00 00", FieldResult::kOk, "0"},
      {TypeCode::kBFloat4, 4, 0, Value::Real(1e40), "FF FF 7F FF", FieldResult::kOutOfRange,
       "1.7014117331926e+38"},
      {TypeCode::kBFloat4, 4, 0, Value::Real(1e-40), "00 00 00 00", FieldResult::kOutOfRange, "0"},
      {TypeCode::kBFloat8, 8, 0, Value::Real(-1.0), "00 00 00 00 00 00 80 81", FieldResult::kOk, "-1"},
      {TypeCode::kBFloat8, 8, 0, Value::Real(0.1), "D0 CC CC CC CC CC 4C 7D", FieldResult::kOk, "0.1"},
      {TypeCode::kDecimal, 3, 2, Value::Real(-1.23), "F0 01 23", FieldResult::kOk, "-1.23"},
      {TypeCode::kDecimal, 3, 2, Value::Text("1.23"), "00 01 23", FieldResult::kOk, "1.23"},
      {TypeCode::kDecimal, 3, 2, Value::Real(2.345), "00 02 35", FieldResult::kOk, "2.35"},
      {TypeCode::kDecimal, 3, 2, Value::Text("-2.345"), "F0 02 35", FieldResult::kOk, "-2.35"},
      {TypeCode::kDecimal, 3, 2, Value::Text("2.344"), "00 02 34", FieldResult::kOk, "2.34"},
      {TypeCode::kDecimal, 3, 2, Value::Text("+7"), "00 00 00", FieldResult::kOk, "0"},
      {TypeCode::kDecimal, 3, 2, Value::Integer(1000), "09 99 99", FieldResult::kOutOfRange, "999.99"},
      {TypeCode::kDecimal, 3, 2, Value::Real(1e300), "09 99 99", FieldResult::kOutOfRange, "999.99"},
      {TypeCode::kPDecimal, 3, 0, Value::Integer(-123), "00 12 3D", FieldResult::kOk, "-123"},
      {TypeCode::kPDecimal, 3, 0, Value::Text("123"), "00 12 3F", FieldResult::kOk, "123"},
      {TypeCode::kDate, 4, 0, Value::Integer(73330), "05 0A D1 07", FieldResult::kOk, "73330"},
      {TypeCode::kDate, 4, 0, Value::Integer(0), "00 00 00 00", FieldResult::kOk, "0"},
      {TypeCode::kDate, 4, 0, Value::Integer(3), "00 00 00 00", FieldResult::kOutOfRange, "0"},
      {TypeCode::kTime, 4, 0, Value::Integer(8640000), "63 3B 3B 17", FieldResult::kOk, "8640000"},
      {TypeCode::kTime, 4, 0, Value::Integer(8640001), "00 00 00 00", FieldResult::kOutOfRange, "1"},
      {TypeCode::kString, 5, 0, Value::Text("ab"), "61 62 20 20 20", FieldResult::kOk, "ab   "},
      {TypeCode::kString, 3, 0, Value::Real(-0.5), "2D 30 2E", FieldResult::kOk, "-0."},
      {TypeCode::kCString, 5, 0, Value::Text("abcdefg"), "61 62 63 64 00", FieldResult::kOk, "abcd"},
      {TypeCode::kPString, 4, 0, Value::Integer(12345), "03 31 32 33", FieldResult::kOk, "123"},
      {TypeCode::kGroup, 4, 0, Value::Text("g"), "67 20 20 20", FieldResult::kOk, "g   "},
  };
  // STRING and GROUP pad with blanks. CSTRING keeps size - 1 characters and a NUL, so "abcdefg" in
  // 5 bytes reads "abcd". PSTRING keeps a length byte and at most size - 1 characters, so 12345 in
  // 4 bytes reads "123". A number in a text field is its text cut to the field.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(TypeName(c.type)) + " <- " + c.value.AsText());
    // Prefilling with 0xEE makes any byte that WriteField left unwritten show in the hex
    // comparison.
    Bytes field(c.size, 0xEE);
    EXPECT_EQ(WriteField(c.type, c.size, c.places, field.data(), c.value), c.result);
    // DECIMAL halves round away from zero, 2.345 to 2.35 and -2.345 to -2.35. "+7" stores 0 under
    // the decimal text rules tested below.
    EXPECT_EQ(Hex(field.data(), field.size()), c.bytes);
    Value back;
    EXPECT_EQ(ReadField(c.type, c.size, c.places, field.data(), &back), FieldResult::kOk);
    EXPECT_EQ(back.AsText(), c.read_back);
  }
}

TEST(FieldValueTest, BFloatRoundTripsKeepTheirPrecision) {
  // BFLOAT8 carries more mantissa bits than a REAL: every REAL survives.
  // BFLOAT4 keeps 24 bits, like an SREAL.
  const double values[] = {1.0 / 3, -123456.789, 1e-30, 6.02e23, 0.75, -1e38, 2.9387358770557188e-39};
  for (double value : values) {
    uint8_t field[8];
    ASSERT_EQ(WriteField(TypeCode::kBFloat8, 8, 0, field, Value::Real(value)), FieldResult::kOk) << value;
    Value back;
    ReadField(TypeCode::kBFloat8, 8, 0, field, &back);
    EXPECT_EQ(back.real(), value);
    ASSERT_EQ(WriteField(TypeCode::kBFloat4, 4, 0, field, Value::Real(value)), FieldResult::kOk) << value;
    ReadField(TypeCode::kBFloat4, 4, 0, field, &back);
    EXPECT_EQ(back.real(), static_cast<double>(static_cast<float>(value))) << value;
  }
  // The largest magnitude a BFLOAT8 holds is below that of a REAL.
  uint8_t field[8];
  // -INFINITY is stored as all-ones bytes and NaN as all zero bytes, both reported as kOutOfRange.
  EXPECT_EQ(WriteField(TypeCode::kBFloat8, 8, 0, field, Value::Real(-INFINITY)), FieldResult::kOutOfRange);
  EXPECT_EQ(Hex(field, 8), "FF FF FF FF FF FF FF FF");
  EXPECT_EQ(WriteField(TypeCode::kBFloat8, 8, 0, field, Value::Real(NAN)), FieldResult::kOutOfRange);
  EXPECT_EQ(Hex(field, 8), "00 00 00 00 00 00 00 00");
}

TEST(FieldValueTest, BadSizesAndTypesAreRefusedWithoutTouchingTheField) {
  // Refused: DECIMAL sizes 0 and 33, a 2-byte PDECIMAL with 4 places, negative places, empty text
  // fields, and several type codes, one of them outside the enumeration.
  const struct {
    TypeCode type;
    uint32_t size;
    int places;
  } cases[] = {{TypeCode::kDecimal, 0, 0},  {TypeCode::kDecimal, 33, 0},      {TypeCode::kPDecimal, 2, 4},
               {TypeCode::kDecimal, 2, -1}, {TypeCode::kString, 0, 0},        {TypeCode::kCString, 0, 0},
               {TypeCode::kAny, 8, 0},      {TypeCode::kEnd, 4, 0},           {TypeCode::kCode17, 4, 0},
               {TypeCode::kQueue, 4, 0},    {static_cast<TypeCode>(99), 4, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(TypeName(c.type)) + " size " + std::to_string(c.size));
    // The 40-byte buffer is larger than every size tried, so a stray write anywhere in it would
    // show.
    Bytes field(40, 0xEE);
    EXPECT_EQ(WriteField(c.type, c.size, c.places, field.data(), Value::Integer(1)),
              FieldResult::kUnsupported);
    EXPECT_EQ(field, Bytes(40, 0xEE));
    Value out = Value::Text("kept");
    EXPECT_EQ(ReadField(c.type, c.size, c.places, field.data(), &out), FieldResult::kUnsupported);
    EXPECT_EQ(out.text(), "kept");
    // PopToField removes the entry even when it refuses the field, so the stack ends empty and the
    // field unchanged.
    StringStack stack;
    stack.PushLong(5);
    EXPECT_EQ(PopToField(stack, c.type, c.size, c.places, field.data()), FieldResult::kUnsupported);
    EXPECT_EQ(stack.Count(), 0);
    EXPECT_EQ(field, Bytes(40, 0xEE));
  }
}

TEST(FieldValueTest, ReadingMalformedBytesStaysInsideTheField) {
  Value out;
  // A decimal digit nibble above 9.
  const uint8_t bad_decimal[2] = {0x0A, 0xBC};
  EXPECT_EQ(ReadField(TypeCode::kDecimal, 2, 0, bad_decimal, &out), FieldResult::kOutOfRange);
  // A PSTRING whose length byte claims more than the field holds.
  const uint8_t pstring[4] = {200, 'a', 'b', 'c'};
  // Reading stops at the end of the field, so the length byte 200 yields only the three bytes
  // present.
  EXPECT_EQ(ReadField(TypeCode::kPString, 4, 0, pstring, &out), FieldResult::kOk);
  EXPECT_EQ(out.text(), "abc");
  // A CSTRING with no NUL gives all its bytes.
  const uint8_t cstring[3] = {'x', 'y', 'z'};
  EXPECT_EQ(ReadField(TypeCode::kCString, 3, 0, cstring, &out), FieldResult::kOk);
  EXPECT_EQ(out.text(), "xyz");
  // A packed date with parts that make no date reads as no date.
  const uint8_t date[4] = {1, 0, 0xD1, 0x07};
  EXPECT_EQ(ReadField(TypeCode::kDate, 4, 0, date, &out), FieldResult::kOk);
  EXPECT_EQ(out.integer(), 0);
}

TEST(FieldValueTest, StringStackMovesValuesBetweenFields) {
  StringStack stack;
  uint8_t decimal[3] = {0xF0, 0x01, 0x23};  // -1.23
  uint8_t long_field[4];
  uint8_t text[6];
  // A DECIMAL is pushed as its text; popped into a LONG, -1.23 truncates toward zero to -1.
  ASSERT_EQ(PushField(stack, TypeCode::kDecimal, 3, 2, decimal), FieldResult::kOk);
  int32_t length = 0;
  const char* top = stack.TopText(&length);
  EXPECT_EQ(std::string(top, length), "-1.23");
  stack.Rotate(0);
  ASSERT_EQ(PopToField(stack, TypeCode::kLong, 4, 0, long_field), FieldResult::kOk);
  EXPECT_EQ(Hex(long_field, 4), "FF FF FF FF");

  // Text fields are pushed as borrowed text of the field itself.
  uint8_t pstring[5] = {2, 'h', 'i', '!', '!'};
  PushField(stack, TypeCode::kPString, 5, 0, pstring);
  // The entry points at the PSTRING's own bytes after the length byte and takes its length, 2,
  // from that byte, so the trailing '!' characters are excluded. Popping it into the 6-byte STRING
  // pads with blanks.
  EXPECT_EQ(stack.Peek()->text(), reinterpret_cast<char*>(pstring + 1));
  EXPECT_EQ(stack.Peek()->length, 2);
  PopToField(stack, TypeCode::kString, 6, 0, text);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(text), 6), "hi    ");

  // Fill entries store the highest or lowest value of numeric fields.
  const struct {
    TypeCode type;
    uint32_t size;
    int sign;
    std::string bytes;
  } fills[] = {{TypeCode::kLong, 4, 1, "FF FF FF 7F"},  {TypeCode::kLong, 4, -1, "00 00 00 80"},
               {TypeCode::kByte, 1, -1, "00"},          {TypeCode::kDecimal, 2, 1, "09 99"},
               {TypeCode::kDecimal, 2, -1, "F9 99"},    {TypeCode::kDate, 4, 1, "1F 0C 0F 27"},
               {TypeCode::kTime, 4, -1, "00 00 00 00"}, {TypeCode::kUShort, 2, 1, "FF FF"}};
  // A positive fill stores the largest value the field type holds and a negative one the smallest.
  // Each pop consumes its fill entry.
  for (const auto& f : fills) {
    uint8_t field[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    stack.PushFill(f.sign);
    EXPECT_EQ(PopToField(stack, f.type, f.size, 0, field), FieldResult::kOk) << TypeName(f.type);
    EXPECT_EQ(Hex(field, f.size), f.bytes) << TypeName(f.type) << ' ' << f.sign;
  }
  EXPECT_EQ(stack.Count(), 0);
}

TEST(FieldValueTest, TextToDecimalFollowsItsOwnRules) {
  // Text becomes a decimal by the decimal reading rules, which differ from
  // the REAL ones: a comma is a decimal point and an exponent needs a point.
  const struct {
    const char* text;
    const char* as_decimal;
    double as_real;
  } cases[] = {{"  -12.50", "-12.5", -12.5}, {"12,5", "12.5", 12}, {"+7", "0", 7}, {"abc", "0", 0},
               {"3.5E2", "350", 350},        {"3E2", "3", 300}};
  // As a decimal, "12,5" reads 12.5, and "3E2" reads only 3 because an exponent without a point is
  // not taken. As a REAL, the comma ends the number at 12 and "3E2" is 300. A leading plus gives 0
  // as a decimal but 7 as a REAL.
  for (const auto& c : cases) {
    Value value = Value::Text(c.text);
    EXPECT_EQ(value.AsDecimal().ToString(), c.as_decimal) << c.text;
    EXPECT_EQ(value.AsReal(), c.as_real) << c.text;
  }
  // A REAL becomes a decimal through its exact shortest text, never through
  // an exponent form that the decimal reading would cut short.
  EXPECT_EQ(Value::Real(1e20).AsDecimal().ToString(), "100000000000000000000");
  EXPECT_EQ(Value::Real(1.5e-7).AsDecimal().ToString(), "0.00000015");
  // -INFINITY becomes Decimal::Max(true), NaN gives 0 both as a decimal and as an integer, and
  // 1e300 as an integer saturates at the largest int64.
  EXPECT_EQ(Value::Real(-INFINITY).AsDecimal().ToString(), Decimal::Max(true).ToString());
  EXPECT_EQ(Value::Real(NAN).AsDecimal().ToString(), "0");
  EXPECT_EQ(Value::Real(NAN).AsInteger(), 0);
  EXPECT_EQ(Value::Real(1e300).AsInteger(), std::numeric_limits<int64_t>::max());
}

}  // namespace
}  // namespace sums
