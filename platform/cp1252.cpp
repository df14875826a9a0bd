/*
 * Converts between Windows-1252 bytes, Unicode code points and UTF-8; only bytes 0x80..0x9F need
 * the table, and every other byte equals its code point.
 */
#include "platform/cp1252.h"

namespace sums::platform {

namespace {

// Bytes 0x80..0x9F; below and above them a byte is its own code point.
constexpr char16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

}  // namespace

char32_t Cp1252ToCodePoint(unsigned char byte) {
  return byte >= 0x80 && byte <= 0x9F ? kHigh[byte - 0x80] : byte;
}

// Code points below 0x80 and from 0xA0 to 0xFF map to themselves; any other is searched in the
// 32-entry table, so U+20AC gives 0x80 and U+0100 gives -1.
int CodePointToCp1252(char32_t code_point) {
  if (code_point < 0x80 || (code_point >= 0xA0 && code_point <= 0xFF)) return static_cast<int>(code_point);
  for (int i = 0; i < 32; ++i)
    if (kHigh[i] == code_point) return 0x80 + i;
  return -1;
}

void AppendUtf8(std::string& out, char32_t cp) {
  // Values UTF-8 cannot carry become U+FFFD before the length is chosen, so the four-byte branch
  // only sees code points up to 0x10FFFF.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    // For example U+20AC takes three bytes: E2 82 AC.
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string Cp1252ToUtf8(unsigned char byte) {
  std::string out;
  AppendUtf8(out, Cp1252ToCodePoint(byte));
  return out;
}

char32_t DecodeUtf8(std::string_view text, std::size_t* pos) {
  const std::size_t i = *pos;
  const unsigned char lead = static_cast<unsigned char>(text[i]);
  int length;
  char32_t cp;
  if (lead < 0x80) {
    *pos = i + 1;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2;
    cp = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    cp = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    cp = lead & 0x07;
  } else {
    *pos = i + 1;
    return 0xFFFD;
  }
  // A lead byte that promises more bytes than remain gives U+FFFD and advances one byte, so the
  // checks below never read past the end.
  if (text.size() - i < static_cast<std::size_t>(length)) {
    *pos = i + 1;
    return 0xFFFD;
  }
  for (int k = 1; k < length; ++k) {
    const unsigned char next = static_cast<unsigned char>(text[i + k]);
    // Each following byte must have the form 10xxxxxx; on the first that does not, only the lead
    // is consumed, so the next call starts right after it.
    if ((next & 0xC0) != 0x80) {
      *pos = i + 1;
      return 0xFFFD;
    }
    cp = (cp << 6) | (next & 0x3F);
  }
  *pos = i + static_cast<std::size_t>(length);
  return cp;
}

}  // namespace sums::platform
