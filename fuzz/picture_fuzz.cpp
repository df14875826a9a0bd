// Compiles any picture text and runs FORMAT and DEFORMAT through it with the
// rest of the input as value and display text. Input: picture text, a NUL,
// then the value text (without a NUL the whole input is the picture).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "runtime/picture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  size_t nul = in.find('\0');
  std::string_view picture_text = in.substr(0, nul);
  std::string_view value =
      nul == std::string_view::npos ? std::string_view("-1234567.895") : in.substr(nul + 1);
  sums::Picture p = sums::CompilePicture(picture_text);
  if (p.valid() && p.cls != sums::PictureClass::kString && p.count == 0) __builtin_trap();
  std::string shown = sums::Format(p, value);
  if (p.valid() && p.cls != sums::PictureClass::kDate && shown.size() != p.count) __builtin_trap();
  sums::Deformat(p, value);
  sums::Deformat(p, shown);
  int64_t whole = 0;
  std::memcpy(&whole, value.data(), value.size() < sizeof whole ? value.size() : sizeof whole);
  sums::Format(p, whole);
  double real = 0;
  std::memcpy(&real, &whole, sizeof real);
  sums::Format(p, real);
  sums::Format(p, int64_t{73330});
  return 0;
}
