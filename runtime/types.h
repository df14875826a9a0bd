// Data type codes of the runtime and the field-description record.
//
// Every field or variable descriptor carries a one-byte type code. The same
// codes appear in field descriptors of classes, groups and queues, in file
// declarations and in record dumps, so this header is the one place that
// defines them. The numeric values are stored in files: never renumber.
//
// Storage of each code (all integers little-endian):
//   BYTE 8-bit unsigned; SHORT 16-bit signed; USHORT 16-bit unsigned;
//   LONG 32-bit signed; ULONG 32-bit unsigned;
//   DATE four bytes: day, month, 16-bit year;
//   TIME four bytes: hundredths, seconds, minutes, hours;
//   SREAL / REAL IEEE single / double;
//   BFLOAT4 / BFLOAT8 binary floating point with an 8-bit exponent (bias 129)
//     in the last byte, the sign in the top bit of the byte before it and the
//     mantissa below; an exponent of zero is the value zero;
//   DECIMAL / PDECIMAL packed decimal of 2*size-1 digits (runtime/decimal.h);
//   STRING fixed length, blank padded; CSTRING NUL terminated inside its
//     size; PSTRING a length byte followed by the text.
//
// Thread-safety: everything here is constant or a plain value type.
#pragma once

#include <cstdint>
#include <string>

namespace sums {

enum class TypeCode : uint8_t {
  kEnd = 0,
  kByte = 1,
  kShort = 2,
  kUShort = 3,
  kDate = 4,
  kTime = 5,
  kLong = 6,
  kULong = 7,
  kSReal = 8,
  kReal = 9,
  kDecimal = 10,
  kPDecimal = 11,
  kDum1 = 12,
  kBFloat4 = 13,
  kBFloat8 = 14,
  kAny = 15,
  kTempUfo = 16,
  kCode17 = 17,  // reserved; shown as "(17)"
  kString = 18,
  kCString = 19,
  kPString = 20,
  kMemo = 21,
  kGroup = 22,
  kClass = 23,
  kArray = 24,
  kField = 25,
  kQueue = 26,
  kBlob = 27,
  kStackStr = 28,
  kPicture = 29,
  kStdNum = 30,
};

// The highest defined type code.
inline constexpr int kLastTypeCode = 30;

// The name under which the runtime shows a type code ("LONG", "STRING",
// "(17)" for code 17). Codes below 0 or above 30 give "UNKNOWN". The result
// is a static string.
const char* TypeName(int code);
inline const char* TypeName(TypeCode code) {
  return TypeName(static_cast<int>(code));
}

// True for codes 0..30.
inline constexpr bool IsKnownTypeCode(int code) {
  return code >= 0 && code <= kLastTypeCode;
}

// True for the three text types (STRING, CSTRING, PSTRING).
inline constexpr bool IsTextType(TypeCode type) {
  return type == TypeCode::kString || type == TypeCode::kCString || type == TypeCode::kPString;
}

// True for DECIMAL and PDECIMAL.
inline constexpr bool IsDecimalType(TypeCode type) {
  return type == TypeCode::kDecimal || type == TypeCode::kPDecimal;
}

// Bytes occupied by a value of a fixed-size type (BYTE 1 ... BFLOAT8 8), or 0
// for types whose size comes from their declaration (texts, decimals, groups
// and the rest).
inline constexpr uint32_t FixedTypeSize(TypeCode type) {
  switch (type) {
    case TypeCode::kByte:
      return 1;
    case TypeCode::kShort:
    case TypeCode::kUShort:
      return 2;
    case TypeCode::kDate:
    case TypeCode::kTime:
    case TypeCode::kLong:
    case TypeCode::kULong:
    case TypeCode::kSReal:
    case TypeCode::kBFloat4:
      return 4;
    case TypeCode::kReal:
    case TypeCode::kBFloat8:
      return 8;
    default:
      return 0;
  }
}

// One field of a record (class, group, queue or file record), in declaration
// order. A record's description is a sequence of these.
//   label           upper-case label ("CUS:NAME", "AUTOREFRESH")
//   type            the field's type code
//   size            bytes of storage: the declared length of a text field, the
//                   byte size of a DECIMAL/PDECIMAL or group; for fixed-size
//                   types it is FixedTypeSize(type)
//   places          decimal places of a DECIMAL/PDECIMAL (0 otherwise)
//   reference_size  for reference fields, the size of what is referenced
//                   (0 for plain fields)
struct FieldDescription {
  std::string label;
  TypeCode type = TypeCode::kEnd;
  uint32_t size = 0;
  uint8_t places = 0;
  uint32_t reference_size = 0;
};

// Builds a description with the size filled in for fixed-size types (the
// given size is used for the others).
FieldDescription DescribeField(std::string label, TypeCode type, uint32_t size = 0, uint8_t places = 0);

}  // namespace sums
