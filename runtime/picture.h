// Display pictures: how a value is shown as text and how typed text is read
// back.
//
// A picture text ("@n-14", "@s20", "@d6", "@t4", "@p(###)###-####p", ...) is
// compiled once into a Picture: a class, a few flags and a list of output
// positions, each a (character, role) pair. Format() turns a value into text
// of exactly `count` characters (month names may make a date shorter);
// Deformat() turns display text back into the bare value: a number in plain
// digits with an optional leading "-" and ".", or a date or time as its
// standard number (runtime/dates.h).
//
// Picture syntax (letters in either case, a leading "@" optional):
//   @sW                 string of W (1..255) characters
//   @n[cur][sign][fill]W[grp][dec P][sign][cur][B]   numbers
//   @eW[grp][dec][P]    scientific (W 7..254)
//   @d[fill]N[<W|>W][sep][B]   dates, N 1..18 (17, 18 from the locale)
//   @t[fill]N[sep][B]   times, N 1..8 (7, 8 from the locale)
//   @p...p[B]           pattern: "#" digit, "<" blank-while-leading digit
//   @k...k              key-in: "#", "<", "@", "^", "_", "?", "|", "\x"
// "_" and "`" stand for a blank and a comma wherever a character is taken
// from the picture. An empty text is a string picture of 255 characters. A
// text that breaks the syntax compiles to an empty picture (count 0), which
// formats and deformats everything to empty text; nothing here ever fails
// louder than that.
//
// Numbers are formatted exactly from their decimal digits (no binary
// rounding): text, LONG and Decimal values keep every digit, and a REAL is
// first written with 15 significant digits. A number too large for its
// picture shows "#" in every position.
//
// Thread-safety: Compile, Format and Deformat are pure functions of their
// arguments and the locale (runtime/locale.h). CachedPicture keeps a small
// cache per thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace sums {

class Decimal;

enum class PictureClass : uint8_t {
  kNumeric = 0,
  kScientific = 1,
  kDate = 2,
  kTime = 3,
  kPattern = 4,
  kString = 5,
  kKeyIn = 6,
};

// What goes into one output position.
enum PictureRole : uint8_t {
  kRoleLiteral = 0,         // the character itself
  kRoleGrouping = 1,        // thousands separator
  kRolePoint = 2,           // decimal point, character shown
  kRoleDigit = 3,           // digit always shown; the character is the fill ("0" or "*")
  kRoleBlankDigit = 4,      // digit shown blank while it is a leading zero
  kRoleSign = 5,            // "-", "(" or ")", shown only for negative values
  kRoleCurrency = 6,        // currency character
  kRoleMonth = 7,           // month digit
  kRoleDay = 8,             // day digit
  kRoleYear = 9,            // year digit
  kRoleMonthName = 10,      // month-name letter
  kRoleHour = 11,           // hour digit
  kRoleMinute = 12,         // minute digit
  kRoleSecond = 13,         // second digit
  kRoleKeyAt = 14,          // key-in "@"
  kRoleKeyCaret = 15,       // key-in "^"
  kRoleKeyUnderscore = 16,  // key-in "_"
  kRoleKeyQuestion = 17,    // key-in "?"
  kRoleSeparator = 19,      // date or time separator (replaceable)
  kRoleAmPm = 20,           // first letter of the AM/PM indicator
  kRoleExponentSign = 21,   // sign of a scientific exponent
  kRoleImpliedPoint = 22,   // units digit of an implied-point number (no point shown)
  kRoleKeyBar = 23,         // key-in "|"
};

struct PicturePosition {
  char ch = ' ';
  uint8_t role = kRoleLiteral;
};

struct Picture {
  PictureClass cls = PictureClass::kString;
  bool blank_when_zero = false;   // the picture ends in "B"
  uint8_t count = 0;              // number of positions; 0 for an invalid picture
  uint8_t number = 0;             // date or time picture number
  uint8_t window = 80;            // century window for two-digit years (dates)
  uint8_t decimals = 0;           // digits after the point (numbers)
  int16_t units = -1;             // index of the units digit (numbers), -1 if none
  int16_t point = -1;             // index of the point (role 2 or 22), -1 if none
  int16_t mantissa_end = 0;       // numbers: positions [0, mantissa_end) hold the number
  char fill = ' ';                // numbers: "0", "*" or " "
  bool ampm_from_locale = false;  // times 7 and 8 take the locale's AM/PM texts
  std::array<PicturePosition, 255> positions{};
  std::string text;  // the source text

  bool valid() const { return count > 0; }
};

// Compiles `text`; an invalid text gives a Picture with count 0.
Picture CompilePicture(std::string_view text);

// The compiled form of `text` from a small per-thread cache (rebuilt when the
// locale changes). The reference stays valid until the next CachedPicture
// call on the same thread.
const Picture& CachedPicture(std::string_view text);

// FORMAT. The text overload reads numbers from their text (leading blanks, an
// optional sign, digits, an optional "." with digits and an optional exponent;
// reading stops at the first character that does not fit), dates and times
// as their standard numbers, and copies text into string and key-in pictures.
std::string Format(const Picture& picture, std::string_view value);
std::string Format(const Picture& picture, int64_t value);
inline std::string Format(const Picture& picture, int value) {
  return Format(picture, int64_t{value});
}
std::string Format(const Picture& picture, double value);
std::string Format(const Picture& picture, const Decimal& value);

// DEFORMAT: the bare value of display text. Never fails; characters that do
// not fit the picture are skipped.
std::string Deformat(const Picture& picture, std::string_view text);

// FORMAT and DEFORMAT with the picture given as text (through the cache).
std::string FormatWith(std::string_view picture_text, std::string_view value);
std::string DeformatWith(std::string_view picture_text, std::string_view text);

}  // namespace sums
