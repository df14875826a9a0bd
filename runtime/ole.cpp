/*
 * Converts between the runtime's byte texts and UTF-16 wide strings, and manages the text a
 * Variant may own. WideAlloc takes one text block holding a 32-bit byte count, the characters and
 * a 0 unit, and hands out a pointer to the characters; WideLength and WideFree step back over that
 * header, so they take only pointers from WideAlloc, or nullptr. A zero-length wide string is
 * nullptr. VariantClear frees a string variant's text, VariantCopy gives the destination its own
 * copy, and VariantToWide renders a variant as a new wide string the caller frees with WideFree.
 */
#include "runtime/ole.h"

#include <cstring>

#include "runtime/charset.h"
#include "runtime/string_stack.h"
#include "runtime/value.h"

namespace sums::ole {

namespace {

// The header in front of a wide string's characters: its byte count.
constexpr size_t kHeaderSize = sizeof(uint32_t);

}  // namespace

// Every Windows-1252 character lies in the basic multilingual plane, so one
// UTF-16 unit holds it.
WideChar ByteToWide(unsigned char byte) {
  return static_cast<WideChar>(charset::Cp1252ToCodePoint(byte));
}

char WideToByte(WideChar character) {
  const int byte = charset::CodePointToCp1252(character);
  return byte < 0 ? '?' : static_cast<char>(byte);
}

WideString WideAlloc(const WideChar* text, uint32_t length) {
  // The byte count is stored in 32 bits; keep the total well inside it.
  if (length == 0 || length > 0x3FFFFFF0u / sizeof(WideChar)) return nullptr;
  // With a 2-byte WideChar, length 3 needs 4 + (3 + 1) * 2 = 12 bytes, the extra unit holding the
  // terminating 0.
  size_t bytes = kHeaderSize + (static_cast<size_t>(length) + 1) * sizeof(WideChar);
  char* block = AllocateText(static_cast<int32_t>(bytes));
  if (block == nullptr) return nullptr;
  uint32_t byte_count = length * sizeof(WideChar);
  std::memcpy(block, &byte_count, kHeaderSize);
  auto* characters = reinterpret_cast<WideChar*>(block + kHeaderSize);
  // Without text the characters are zeroed, and WideFromBytes fills them afterwards.
  if (text != nullptr) {
    std::memcpy(characters, text, byte_count);
  } else {
    std::memset(characters, 0, byte_count);
  }
  characters[length] = 0;
  return characters;
}

void WideFree(WideString text) {
  if (text == nullptr) return;
  FreeText(reinterpret_cast<char*>(text) - kHeaderSize);
}

uint32_t WideLength(const WideChar* text) {
  if (text == nullptr) return 0;
  uint32_t byte_count;
  // Copying the header with memcpy avoids reading it through a misaligned or differently typed
  // pointer.
  std::memcpy(&byte_count, reinterpret_cast<const char*>(text) - kHeaderSize, kHeaderSize);
  return byte_count / sizeof(WideChar);
}

WideString WideFromBytes(const char* text, int32_t length) {
  if (text == nullptr || length <= 0) return nullptr;
  // One wide unit per byte, so the wide length equals the byte length.
  WideString wide = WideAlloc(nullptr, static_cast<uint32_t>(length));
  if (wide == nullptr) return nullptr;
  for (int32_t i = 0; i < length; ++i) wide[i] = ByteToWide(static_cast<unsigned char>(text[i]));
  return wide;
}

int32_t WideToBytes(const WideChar* text, uint32_t length, char* out, int32_t out_size) {
  if (text == nullptr) return 0;
  // A zero or negative out_size writes nothing.
  uint32_t limit = out_size > 0 ? static_cast<uint32_t>(out_size) : 0;
  for (uint32_t i = 0; i < length && i < limit; ++i) out[i] = WideToByte(text[i]);
  // Returns the full length even when fewer units fit, so a result above out_size shows the text
  // was cut: 10 units into 4 bytes writes 4 and returns 10; no terminator is written.
  return static_cast<int32_t>(length);
}

void VariantInit(Variant* variant) {
  variant->type = VariantType::kEmpty;
  variant->real_value = 0;
}

void VariantClear(Variant* variant) {
  if (variant == nullptr) return;
  // Only string variants own memory.
  if (variant->type == VariantType::kString) WideFree(variant->string_value);
  VariantInit(variant);
}

bool VariantCopy(Variant* destination, const Variant* source) {
  // Must stop here for a self-copy, since clearing the destination would free the source's text.
  if (destination == source) return true;
  VariantClear(destination);
  // A null source leaves the destination empty.
  if (source == nullptr) return true;
  if (source->type == VariantType::kString) {
    WideString copy = nullptr;
    uint32_t length = WideLength(source->string_value);
    // An empty source string stays nullptr, matching WideAlloc's rule that length 0 has no block.
    if (length > 0) {
      copy = WideAlloc(source->string_value, length);
      // On failure the destination has already been cleared to empty.
      if (copy == nullptr) return false;
    }
    destination->type = VariantType::kString;
    destination->string_value = copy;
    return true;
  }
  destination->type = source->type;
  // Zeroes the value before the member its type uses is copied; empty and null carry no value.
  destination->real_value = 0;
  switch (source->type) {
    case VariantType::kLong:
      destination->long_value = source->long_value;
      break;
    case VariantType::kReal:
      destination->real_value = source->real_value;
      break;
    case VariantType::kBool:
      destination->bool_value = source->bool_value;
      break;
    default:
      break;
  }
  return true;
}

bool VariantToWide(const Variant& variant, WideString* out) {
  *out = nullptr;
  char buffer[kNumberTextSize];
  int32_t length = 0;
  switch (variant.type) {
    case VariantType::kEmpty:
      return true;
    case VariantType::kNull:
      // Null has no text form and fails, unlike empty, which succeeds with a nullptr string.
      return false;
    case VariantType::kLong:
      length = LongToText(variant.long_value, buffer);
      break;
    case VariantType::kReal:
      length = RealToText(variant.real_value, buffer);
      break;
    case VariantType::kBool:
      length = variant.bool_value ? 4 : 5;
      std::memcpy(buffer, variant.bool_value ? "True" : "False", length);
      break;
    case VariantType::kString: {
      uint32_t wide_length = WideLength(variant.string_value);
      if (wide_length == 0) return true;
      *out = WideAlloc(variant.string_value, wide_length);
      return *out != nullptr;
    }
  }
  *out = WideFromBytes(buffer, length);
  // WideFromBytes also returns nullptr for a zero length, which here counts as failure.
  return *out != nullptr;
}

}  // namespace sums::ole
