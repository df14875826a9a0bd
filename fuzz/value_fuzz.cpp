// Feeds arbitrary bytes to the value conversions: as field bytes of every
// type (read, write back, read again), as text to numbers, and through the
// string stack into fields of every type. Nothing may read or write outside
// the buffers it is given.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "runtime/string_stack.h"
#include "runtime/value.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace sums;
  if (size < 3) return 0;
  const auto type = static_cast<TypeCode>(data[0] % 32);
  const uint32_t field_size = data[1] % 40;
  const int places = data[2] % 70 - 2;
  data += 3;
  size -= 3;

  // The rest as the bytes of a field (copied so that the exact size shows overruns).
  std::vector<uint8_t> field(data, data + (size < field_size ? size : field_size));
  field.resize(FixedTypeSize(type) != 0 ? FixedTypeSize(type) : field_size);
  Value value;
  if (ReadField(type, static_cast<uint32_t>(field.size()), places, field.data(), &value) !=
      FieldResult::kUnsupported) {
    std::vector<uint8_t> copy(field.size());
    WriteField(type, static_cast<uint32_t>(copy.size()), places, copy.data(), value);
    Value again;
    ReadField(type, static_cast<uint32_t>(copy.size()), places, copy.data(), &again);
    (void)again.AsText();
  }

  // The rest as text.
  std::vector<char> text(data, data + size);
  const auto length = static_cast<int32_t>(text.size());
  (void)TextToReal(text.data(), length);
  (void)TextToLong(text.data(), length);
  Value as_text = Value::Text(std::string_view(text.data(), text.size()));
  (void)as_text.AsDecimal();
  for (int code = 0; code <= kLastTypeCode; ++code) {
    std::vector<uint8_t> out(FixedTypeSize(static_cast<TypeCode>(code)) != 0
                                 ? FixedTypeSize(static_cast<TypeCode>(code))
                                 : field_size);
    WriteField(static_cast<TypeCode>(code), static_cast<uint32_t>(out.size()), places, out.data(), as_text);
    StringStack stack;
    stack.PushBorrowed(text.data(), length);
    stack.Narrow(places, field_size);
    stack.Resize(static_cast<int32_t>(field_size) - places);
    PopToField(stack, static_cast<TypeCode>(code), static_cast<uint32_t>(out.size()), places, out.data());
  }
  return 0;
}
