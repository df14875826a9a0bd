// Windows-1252, the character set of the runtime's single-byte text, and
// UTF-8, the form the rest of the system (locales, fonts, window titles)
// takes text in: the one table and the one encoder for both.
//
// The code page leaves five bytes unassigned (0x81, 0x8D, 0x8F, 0x90, 0x9D).
// They map to the C1 control characters of the same number, so that every
// one of the 256 bytes has a code point and comes back from it unchanged;
// code that shows text decides itself whether to show controls.
//
// The runtime reaches these through runtime/charset.h; they live here so that
// the platform layer (collation) can use them too. Thread-safe: constant
// tables and pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sums::platform {

// The Unicode code point of a Windows-1252 byte.
char32_t Cp1252ToCodePoint(unsigned char byte);

// The Windows-1252 byte of a code point, or -1 when the code page has none.
int CodePointToCp1252(char32_t code_point);

// Appends the UTF-8 form of a code point (up to U+10FFFF; anything above, or
// a surrogate, is written as U+FFFD).
void AppendUtf8(std::string& out, char32_t code_point);

// The UTF-8 form of one Windows-1252 byte.
std::string Cp1252ToUtf8(unsigned char byte);

// Reads the code point that starts at text[*pos] and moves *pos past it. A
// byte that cannot start a sequence, or a sequence that is cut short or
// broken, gives U+FFFD and moves past that one byte. *pos must be below
// text.size().
char32_t DecodeUtf8(std::string_view text, std::size_t* pos);

}  // namespace sums::platform
