// Wide strings and variants: the two automation value kinds that the string
// stack can hold besides byte text.
//
// WideString is a length-prefixed UTF-16 string. The handle is the address of
// the first character; the 32-bit byte count of the text is stored just
// before it and a NUL character just after it, so a handle can be read as a
// NUL-terminated UTF-16 string as well as a counted one. A null handle is the
// empty string. Handles are made only by WideAlloc/WideFromBytes and released
// only by WideFree.
//
// Variant is a tagged value: empty, null, LONG, REAL, boolean or a wide
// string. A variant of type kString owns its wide string; VariantClear
// releases it and VariantCopy duplicates it.
//
// Byte text of the runtime is Windows-1252. The conversions map the 256 byte
// values one to one onto UTF-16 (the five unassigned bytes 0x81, 0x8D, 0x8F,
// 0x90 and 0x9D map to the control characters of the same value), so byte
// text survives a round trip unchanged. A UTF-16 character with no byte
// equivalent becomes '?'.
//
// Thread-safety: none of these functions touch shared state other than the
// runtime heap, which only the thread holding the runtime lock uses.
#pragma once

#include <cstdint>

namespace sums::ole {

using WideChar = char16_t;
using WideString = WideChar*;

// A new wide string of `length` characters copied from `text` (zero-filled
// when text is null). Returns null when length is 0 or memory runs out.
WideString WideAlloc(const WideChar* text, uint32_t length);

// Releases a wide string; null is ignored.
void WideFree(WideString text);

// Characters in a wide string (0 for null).
uint32_t WideLength(const WideChar* text);

// A new wide string holding `length` bytes of Windows-1252 text. Null when the
// text is empty (length <= 0 or null text) or memory runs out.
WideString WideFromBytes(const char* text, int32_t length);

// Converts `length` wide characters to Windows-1252, writing at most
// `out_size` bytes to `out` (which may be null when out_size is 0). Returns
// the number of bytes the whole text needs (always equal to length).
int32_t WideToBytes(const WideChar* text, uint32_t length, char* out, int32_t out_size);

// Maps one byte of Windows-1252 to its UTF-16 character and back.
WideChar ByteToWide(unsigned char byte);
char WideToByte(WideChar character);  // '?' when there is no equivalent

enum class VariantType : uint16_t {
  kEmpty = 0,
  kNull = 1,
  kLong = 3,
  kReal = 5,
  kString = 8,
  kBool = 11,
};

struct Variant {
  VariantType type = VariantType::kEmpty;
  union {
    int32_t long_value;
    double real_value;
    bool bool_value;
    WideString string_value;  // owned
  };
  Variant() : real_value(0) {}
};

// Sets a variant to empty without releasing anything.
void VariantInit(Variant* variant);

// Releases what the variant owns and makes it empty. Null is ignored.
void VariantClear(Variant* variant);

// Makes `destination` (cleared first) an independent copy of `source`.
// Returns false (destination empty) when memory runs out.
bool VariantCopy(Variant* destination, const Variant* source);

// Converts the variant to a new wide string: empty gives the empty string,
// LONG its decimal digits, REAL the runtime's REAL text (at most 14
// significant digits), boolean "True" or "False", a string a copy. Returns
// false for null (which has no text) and when memory runs out; *out is then
// null.
bool VariantToWide(const Variant& variant, WideString* out);

}  // namespace sums::ole
