/*
 * Compiles picture text into a Picture: a class plus a list of up to 255 positions, each holding a
 * display character and a role. It then formats values through that Picture and reads formatted
 * text back. Numeric, scientific and pattern pictures turn the value into a Digits record, parsed
 * from text or taken from a whole number. That record is rounded to the picture's decimals, and
 * WriteNumber places its digits, signs and grouping. Date and time pictures split the value into
 * parts and write it run by run, while string and key-in pictures copy text. Deformat reverses
 * each kind into plain number text, and CachedPicture keeps compiled pictures per thread, dropping
 * them when the locale generation changes, because some date and time pictures are built from
 * locale formats.
 */
#include "runtime/picture.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "runtime/charset.h"
#include "runtime/dates.h"
#include "runtime/decimal.h"
#include "runtime/locale.h"

namespace sums {

namespace {

// ---------------------------------------------------------------------------
// Compiling

char Lower(char c) {
  // Only ASCII capitals are lowered; every other byte passes unchanged, which is enough for the
  // class letters and markers this file compares.
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// "_" and "`" written in a picture stand for a blank and a comma.
char PictureChar(char c) {
  if (c == '_') return ' ';
  if (c == '`') return ',';
  return c;
}

// Builds the position list; refuses to grow past 255 positions.
class Builder {
 public:
  explicit Builder(Picture& p) : p_(p) {}
  bool Add(char ch, uint8_t role) {
    // Once the list holds 255 positions every later Add is dropped and the flag stays set, so
    // callers build the whole list and check overflow() once at the end.
    if (p_.count == 255) {
      overflow_ = true;
      return false;
    }
    p_.positions[p_.count++] = PicturePosition{ch, role};
    return true;
  }
  // Adds n positions of one role: the first shows `first`, the rest `rest`. Formatting uses the
  // first character of a run in place of a leading zero, so Run(2, ' ', '0', kRoleDay) gives a day
  // run whose leading zero shows blank.
  void Run(int n, char first, char rest, uint8_t role) {
    for (int i = 0; i < n; ++i) Add(i == 0 ? first : rest, role);
  }
  bool overflow() const { return overflow_; }

 private:
  Picture& p_;
  bool overflow_ = false;
};

// Reads decimal digits at `s[*i]`; false when there are none or the number
// exceeds `limit`.
bool ReadNumber(std::string_view s, size_t* i, int limit, int* out) {
  // Fails without moving *i when no digit is there. On exceeding the limit it fails with *i left
  // on the digit that broke it, e.g. limit 255 and "300" stops at the last '0'.
  if (*i >= s.size() || !IsDigit(s[*i])) return false;
  long v = 0;
  while (*i < s.size() && IsDigit(s[*i])) {
    v = v * 10 + (s[*i] - '0');
    // Checking after every digit keeps v at most ten times the limit, so the long cannot overflow.
    if (v > limit) return false;
    ++*i;
  }
  *out = static_cast<int>(v);
  return true;
}

// "@s10" gives ten blank literal positions: the width must be 1 to 255 and only blanks may follow
// it, and the text is later copied into those positions.
bool CompileString(std::string_view body, Picture& p) {
  size_t i = 0;
  int w = 0;
  if (!ReadNumber(body, &i, 255, &w) || w < 1) return false;
  for (; i < body.size(); ++i)
    if (body[i] != ' ') return false;
  p.cls = PictureClass::kString;
  p.count = static_cast<uint8_t>(w);
  for (int k = 0; k < w; ++k) p.positions[k] = PicturePosition{' ', kRoleLiteral};
  return true;
}

// Currency in front or behind: "$" or a text between two "~".
bool ReadCurrency(std::string_view s, size_t* i, std::string* out) {
  if (*i >= s.size()) return false;
  if (s[*i] == '$') {
    *out = "$";
    ++*i;
    return true;
  }
  if (s[*i] == '~') {
    size_t close = s.find('~', *i + 1);
    // An unclosed "~" or an empty "~~" is no currency; on any false return *i is left unchanged.
    if (close == std::string_view::npos || close == *i + 1) return false;
    out->clear();
    for (size_t k = *i + 1; k < close; ++k) *out += PictureChar(s[k]);
    *i = close + 1;
    return true;
  }
  return false;
}

// Lays out the integer part of a number ending at position `units` (already
// placed): walking left, every fourth position counted from the units digit
// is a grouping position when `grouping` is set.
void LayOutIntegerDigits(Picture& p, int left, int units, char fill, char grouping) {
  // n is the position's distance from the units digit, counting the units digit as 1. Example:
  // units 8, left 0, grouping ',': positions 5 and 1 become grouping (n = 4 and 8), the rest
  // digits, giving d,ddd,ddd. A blank fill makes blank digits; a '0' or '*' fill makes digits
  // showing that character.
  int n = 1;
  for (int q = units - 1; q >= left; --q) {
    ++n;
    if (grouping && n % 4 == 0) {
      p.positions[q] = PicturePosition{grouping, kRoleGrouping};
    } else if (fill == ' ') {
      p.positions[q] = PicturePosition{' ', kRoleBlankDigit};
    } else {
      p.positions[q] = PicturePosition{fill, kRoleDigit};
    }
  }
}

// Reads [grouping] [decimal-char P] after the width. Sets *grouping (0 when
// none is written), *dec (0, '.', '`' or 'v') and *places (-1 when no number
// follows the decimal character). With `places_required` (numeric pictures)
// a decimal character must be followed by its number of places, so "." or
// "`" without digits is a grouping character; otherwise (scientific) a "."
// or "`" not followed by another decimal character is the decimal character.
bool ReadGroupingAndDecimals(std::string_view s, size_t* i, char* grouping, char* dec, int* places,
                             bool places_required) {
  *grouping = 0;
  *dec = 0;
  *places = -1;
  auto is_dec = [&](size_t k) {
    if (k >= s.size()) return false;
    char c = Lower(s[k]);
    return c == '.' || c == '`' || c == 'v';
  };
  auto digit_at = [&](size_t k) { return k < s.size() && IsDigit(s[k]); };
  // A leading '_' is always grouping. Example numeric "9.2": the '.' is followed by a digit, so it
  // is the decimal character with 2 places. In "9..2" the first '.' is not followed by a digit, so
  // it becomes the grouping character and the second '.' introduces the places.
  if (*i < s.size() && (s[*i] == '.' || s[*i] == '`' || s[*i] == '_')) {
    bool is_decimal = s[*i] != '_' && (places_required ? digit_at(*i + 1) : !is_dec(*i + 1));
    if (!is_decimal) *grouping = s[(*i)++];
  }
  if (is_dec(*i)) {
    *dec = Lower(s[(*i)++]);
    if (digit_at(*i)) {
      // Places are limited to 254, the largest width, so a picture can never hold more decimals
      // than positions.
      if (!ReadNumber(s, i, 254, places)) return false;
    } else if (places_required) {
      // A numeric picture such as "9v" with no places after its decimal character does not
      // compile.
      return false;
    }
  }
  return true;
}

// Accepted order: [currency] [sign] [fill] width [grouping] [decimal places] [closing sign] [back
// currency, only without a front one] [B]. Any text left over makes the picture invalid.
bool CompileNumeric(std::string_view s, Picture& p) {
  size_t i = 0;
  std::string cur_front, cur_back;
  char sign_front = 0, sign_back = 0, fill = 0;
  // The result is kept only in cur_front; a non-empty front currency later stops a back currency
  // from being read.
  if (ReadCurrency(s, &i, &cur_front)) {
  }
  if (i < s.size() && (s[i] == '-' || s[i] == '(')) sign_front = s[i++];
  // Fill '0' shows zeros in unused integer positions, '*' shows asterisks, '_' leaves them blank
  // like having no fill.
  if (i < s.size() && (s[i] == '0' || s[i] == '_' || s[i] == '*')) fill = s[i++];
  int width = 0;
  if (!ReadNumber(s, &i, 254, &width) || width < 1) return false;
  char grouping = 0, dec = 0;
  int places = 0;
  if (!ReadGroupingAndDecimals(s, &i, &grouping, &dec, &places, /*places_required=*/true)) return false;
  if (places < 0) places = 0;
  // A closing '-' is refused after any front sign, and ')' is accepted only after a front '(', so
  // a picture carries at most one minus sign or one pair of parentheses.
  if (i < s.size() && (s[i] == '-' || s[i] == ')')) {
    if (s[i] == '-' && sign_front) return false;  // a second sign
    if (s[i] == ')' && sign_front != '(') return false;
    sign_back = s[i++];
  }
  // A front '(' without its closing ')' is refused.
  if (sign_front == '(' && sign_back != ')') return false;
  if (cur_front.empty()) ReadCurrency(s, &i, &cur_back);
  if (i < s.size() && Lower(s[i]) == 'b') {
    p.blank_when_zero = true;
    ++i;
  }
  if (i != s.size()) return false;

  // With 'v' the point takes no visible place: its position becomes the units digit, so "9v2"
  // shows nine digits and no point.
  const bool implied = dec == 'v' && places > 0;
  int fixed =
      static_cast<int>(cur_front.size() + cur_back.size()) + (sign_front ? 1 : 0) + (sign_back ? 1 : 0);
  // Positions the picture cannot do without: currency text, signs, the fraction with its point,
  // and a units digit unless the implied point is that digit. Example "$-9.2": 1 + 1 + 3 + 1 = 6,
  // which fits width 9.
  int need = fixed + (places > 0 ? places + 1 : 0) + (implied ? 0 : 1);
  if (need > width) return false;

  char digit_fill = fill == '0' ? '0' : fill == '*' ? '*' : ' ';
  char group_char = 0;
  // A written grouping character is always used. With no fill and none written, grouping defaults
  // to ',' (or '.' when '`' is the decimal character); any fill turns default grouping off.
  if (grouping) {
    group_char = PictureChar(grouping);
  } else if (fill == 0) {
    group_char = dec == '`' ? '.' : ',';
  }
  p.cls = PictureClass::kNumeric;
  p.count = static_cast<uint8_t>(width);
  p.fill = digit_fill;
  int left = 0, right = width;
  // Front currency and sign fill from the left. The back currency takes the rightmost places, with
  // the closing sign just left of it.
  for (char c : cur_front) p.positions[left++] = PicturePosition{c, kRoleCurrency};
  if (sign_front) p.positions[left++] = PicturePosition{sign_front, kRoleSign};
  for (size_t k = cur_back.size(); k-- > 0;)
    p.positions[--right] = PicturePosition{cur_back[k], kRoleCurrency};
  if (sign_back) p.positions[--right] = PicturePosition{sign_back, kRoleSign};
  // Every position of a numeric picture belongs to the number that WriteNumber lays out.
  p.mantissa_end = static_cast<int16_t>(width);
  p.decimals = static_cast<uint8_t>(places);
  // Example "$9.2" (width 9): '$' at 0, fraction digits at 7 and 8, point at 6, units digit at 5.
  // Then grouping at 2 and blank digits at 1, 3 and 4, so 1234.5 formats as "$1,234.50".
  if (places > 0) {
    for (int k = 0; k < places; ++k) p.positions[--right] = PicturePosition{'0', kRoleDigit};
    --right;
    if (implied) {
      p.positions[right] = PicturePosition{'0', kRoleImpliedPoint};
      p.point = static_cast<int16_t>(right);
      p.units = static_cast<int16_t>(right);
    } else {
      // '`' as decimal character shows a comma as the point.
      p.positions[right] = PicturePosition{dec == '`' ? ',' : '.', kRolePoint};
      p.point = static_cast<int16_t>(right);
      p.positions[--right] = PicturePosition{'0', kRoleDigit};
      p.units = static_cast<int16_t>(right);
    }
  } else {
    p.positions[--right] = PicturePosition{'0', kRoleDigit};
    p.units = static_cast<int16_t>(right);
  }
  LayOutIntegerDigits(p, left, p.units, digit_fill, group_char);
  return true;
}

bool CompileScientific(std::string_view s, Picture& p) {
  size_t i = 0;
  int width = 0;
  // Seven is the least width: sign, one digit, 'E', exponent sign and three exponent digits.
  if (!ReadNumber(s, &i, 254, &width) || width < 7) return false;
  char grouping = 0, dec = 0;
  int places = -1;
  if (!ReadGroupingAndDecimals(s, &i, &grouping, &dec, &places, /*places_required=*/false)) return false;
  if (dec == 'v') return false;
  if (i < s.size() && Lower(s[i]) == 'b') {
    p.blank_when_zero = true;
    ++i;
  }
  if (i != s.size()) return false;
  // Without a written number of places the picture keeps one integer digit and gives the rest to
  // decimals; width 12 gets 4 places.
  if (places < 0) places = width - 8 > 0 ? width - 8 : 0;  // one integer digit, the rest decimals
  // Width minus sign, minus the five exponent positions, minus fraction and point. Example width
  // 12 with 4 places: 12 - 1 - 5 - 5 = 1 integer position.
  int int_positions = width - 1 - 5 - (places > 0 ? places + 1 : 0);
  if (int_positions < 1) return false;
  p.cls = PictureClass::kScientific;
  p.count = static_cast<uint8_t>(width);
  p.fill = ' ';
  p.decimals = static_cast<uint8_t>(places);
  p.positions[0] = PicturePosition{'-', kRoleSign};
  // The layout for width 12 is sign at 0, units digit at 1, point at 2, decimals 3 to 6, then
  // "E+000" at 7 to 11.
  int q = 1 + int_positions;  // one past the units digit
  p.units = static_cast<int16_t>(q - 1);
  p.positions[q - 1] = PicturePosition{'0', kRoleDigit};
  LayOutIntegerDigits(p, 1, q - 1, ' ', grouping ? PictureChar(grouping) : 0);
  if (places > 0) {
    p.point = static_cast<int16_t>(q);
    p.positions[q++] = PicturePosition{dec == '`' ? ',' : '.', kRolePoint};
    for (int k = 0; k < places; ++k) p.positions[q++] = PicturePosition{'0', kRoleDigit};
  }
  // Marks where the mantissa stops: WriteNumber fills only up to here, and FormatDigits writes the
  // exponent from here on.
  p.mantissa_end = static_cast<int16_t>(q);
  p.positions[q++] = PicturePosition{'E', kRoleLiteral};
  p.positions[q++] = PicturePosition{'+', kRoleExponentSign};
  for (int k = 0; k < 3; ++k) p.positions[q++] = PicturePosition{'0', kRoleDigit};
  return true;
}

// "@p...p" and "@k...k": the body between the class letter and the closing
// letter, then an optional "B" (patterns only).
bool CompilePatternOrKeyIn(std::string_view s, char letter, Picture& p) {
  size_t close = std::string_view::npos;
  // The closing letter is the last occurrence of the class letter in either case, so the body may
  // itself contain that letter.
  for (size_t k = s.size(); k-- > 0;) {
    if (Lower(s[k]) == letter) {
      close = k;
      break;
    }
  }
  if (close == std::string_view::npos) return false;
  std::string_view tail = s.substr(close + 1);
  // Only a pattern may end with "B"; anything else after the closing letter makes the picture
  // invalid.
  if (letter == 'p' && tail.size() == 1 && Lower(tail[0]) == 'b') {
    p.blank_when_zero = true;
  } else if (!tail.empty()) {
    return false;
  }
  std::string_view body = s.substr(0, close);
  if (body.empty()) return false;
  Builder b(p);
  for (size_t k = 0; k < body.size(); ++k) {
    char c = body[k];
    // '#' is a digit shown as 0 when unused, and '<' a digit left blank when unused.
    if (c == '#') {
      b.Add('0', kRoleDigit);
    } else if (c == '<') {
      b.Add(' ', kRoleBlankDigit);
    } else if (letter == 'k' && c == '@') {
      b.Add(' ', kRoleKeyAt);
    } else if (letter == 'k' && c == '^') {
      b.Add(' ', kRoleKeyCaret);
    } else if (letter == 'k' && c == '_') {
      b.Add(' ', kRoleKeyUnderscore);
    } else if (letter == 'k' && c == '?') {
      b.Add(' ', kRoleKeyQuestion);
    } else if (letter == 'k' && c == '|') {
      b.Add('|', kRoleKeyBar);
    } else if (letter == 'k' && c == '\\') {
      // A trailing backslash with nothing to escape makes the picture invalid; otherwise the next
      // character is taken literally.
      if (k + 1 >= body.size()) return false;
      b.Add(body[++k], kRoleLiteral);
    } else {
      b.Add(PictureChar(c), kRoleLiteral);
    }
  }
  if (b.overflow()) return false;
  p.cls = letter == 'p' ? PictureClass::kPattern : PictureClass::kKeyIn;
  // A pattern is an integer whose units digit is its last digit position; literals between digits
  // are kept. Example "###-##" with 12345 fills right to left, skipping '-', and gives "123-45".
  if (p.cls == PictureClass::kPattern) {
    p.mantissa_end = p.count;
    p.fill = ' ';
    for (int q = p.count; q-- > 0;) {
      if (p.positions[q].role == kRoleDigit || p.positions[q].role == kRoleBlankDigit) {
        p.units = static_cast<int16_t>(q);
        break;
      }
    }
  }
  return true;
}

// Picture 17: the locale's short date format.
void BuildShortDate(Builder& b, const std::string& fmt) {
  // The first letter decides the field order and the character after its run is the separator.
  // Example "dd.MM.yyyy" gives day, '.', month, '.', four-digit year with zero leading digits;
  // "M/d/yy" gives blank leading month and day digits and a two-digit year.
  char first = fmt.empty() ? 'M' : fmt[0];
  bool dd = fmt.find("dd") != std::string::npos, mm = fmt.find("MM") != std::string::npos;
  bool yyyy = fmt.find("yyyy") != std::string::npos;
  char sep = '/';
  size_t k = 0;
  while (k < fmt.size() && fmt[k] == first) ++k;
  if (k < fmt.size()) sep = fmt[k];
  auto day = [&] { b.Run(2, dd ? '0' : ' ', '0', kRoleDay); };
  auto month = [&] { b.Run(2, mm ? '0' : ' ', '0', kRoleMonth); };
  auto year = [&] { b.Run(yyyy ? 4 : 2, '0', '0', kRoleYear); };
  auto s = [&] { b.Add(sep, kRoleSeparator); };
  if (first == 'd') {
    day(), s(), month(), s(), year();
  } else if (first == 'y') {
    year(), s(), month(), s(), day();
  } else {
    month(), s(), day(), s(), year();
  }
}

// Picture 18: the locale's long date format, token by token. Day-of-week
// fields ("ddd", "dddd") have no place in a picture and are left out together
// with the literal text that follows them; "MMM" and "MMMM" show the month
// name (three letters or in full), quoted text is literal.
void BuildLongDate(Builder& b, const std::string& fmt) {
  // Example "dddd, MMMM d, yyyy": "dddd" and the ", " after it are dropped. "MMMM" becomes 12
  // month-name positions, then a blank, a day with blank leading zero, ", " and a four-digit year.
  size_t k = 0;
  bool skip_literals = false;
  while (k < fmt.size()) {
    char c = fmt[k];
    size_t run = 1;
    while (k + run < fmt.size() && fmt[k + run] == c) ++run;
    if (c == 'd' && run >= 3) {
      skip_literals = true;
      k += run;
      continue;
    }
    if (c == 'd' || c == 'M' || c == 'y') {
      skip_literals = false;
      if (c == 'd') b.Run(2, run >= 2 ? '0' : ' ', '0', kRoleDay);
      // A month name run is 3 positions for "MMM" and 12 for longer runs; when formatting, a name
      // shorter than the run writes only its own letters.
      if (c == 'M' && run >= 3) b.Run(run == 3 ? 3 : 12, ' ', ' ', kRoleMonthName);
      if (c == 'M' && run < 3) b.Run(2, run == 2 ? '0' : ' ', '0', kRoleMonth);
      if (c == 'y') b.Run(run >= 3 ? 4 : 2, '0', '0', kRoleYear);
      k += run;
      continue;
    }
    // An unclosed quote runs to the end of the format.
    if (c == '\'') {
      size_t close = fmt.find('\'', k + 1);
      if (close == std::string::npos) close = fmt.size();
      if (!skip_literals)
        for (size_t q = k + 1; q < close; ++q) b.Add(fmt[q], kRoleLiteral);
      k = close + 1;
      continue;
    }
    if (!skip_literals) b.Add(c, kRoleLiteral);
    ++k;
  }
}

bool CompileDate(std::string_view s, Picture& p) {
  size_t i = 0;
  char fill = 0;
  // An optional fill character comes before the picture number and is applied to the digit runs
  // after building.
  if (i < s.size() && (s[i] == '0' || s[i] == '_' || s[i] == '*')) fill = s[i++];
  int n = 0;
  if (!ReadNumber(s, &i, 18, &n) || n < 1) return false;
  int window = kDefaultCenturyWindow;
  if (i < s.size() && (s[i] == '<' || s[i] == '>')) {
    char dir = s[i++];
    int w = 0;
    if (!ReadNumber(s, &i, 99, &w)) return false;
    // A '<' number is used directly (0 meaning 80); a '>' number is taken from 99 (0 meaning 19).
    // For example ">10" gives 89. The window is passed on to the year expansion when reading
    // two-digit years.
    window = dir == '<' ? (w == 0 ? 80 : w) : 99 - (w == 0 ? 19 : w);
  }
  char sep = 0;
  // The optional separator replaces every separator-role position, '_' giving a blank and '`' a
  // comma; the literal blanks and commas of pictures 3 and 4 stay as they are.
  if (i < s.size() && (s[i] == '.' || s[i] == '-' || s[i] == '_' || s[i] == '`')) sep = PictureChar(s[i++]);
  if (i < s.size() && Lower(s[i]) == 'b') {
    p.blank_when_zero = true;
    ++i;
  }
  if (i != s.size()) return false;
  Builder b(p);
  auto md = [&](uint8_t role, bool blank_first) { b.Run(2, blank_first ? ' ' : '0', '0', role); };
  auto yr = [&](int digits) { b.Run(digits, '0', '0', kRoleYear); };
  auto sl = [&] { b.Add('/', kRoleSeparator); };
  auto names = [&](int letters) { b.Run(letters, ' ', ' ', kRoleMonthName); };
  switch (n) {
    case 1:
      md(kRoleMonth, true), sl(), md(kRoleDay, false), sl(), yr(2);
      break;
    case 2:
      md(kRoleMonth, true), sl(), md(kRoleDay, false), sl(), yr(4);
      break;
    case 3:
      // Pictures 3 and 4 put their blank and comma in as literals, so a separator override does
      // not change them.
      names(3), b.Add(' ', kRoleLiteral), md(kRoleDay, true), b.Add(',', kRoleLiteral), yr(4);
      break;
    case 4:
      names(12), b.Add(' ', kRoleLiteral), md(kRoleDay, true), b.Add(',', kRoleLiteral),
          b.Add(' ', kRoleLiteral);
      yr(4);
      break;
    case 5:
      md(kRoleDay, true), sl(), md(kRoleMonth, false), sl(), yr(2);
      break;
    case 6:
      md(kRoleDay, true), sl(), md(kRoleMonth, false), sl(), yr(4);
      break;
    case 7:
    case 8:
      md(kRoleDay, true), b.Add(' ', kRoleSeparator), names(3), b.Add(' ', kRoleSeparator),
          yr(n == 7 ? 2 : 4);
      break;
    case 9:
      yr(2), sl(), md(kRoleMonth, false), sl(), md(kRoleDay, false);
      break;
    case 10:
      yr(4), sl(), md(kRoleMonth, false), sl(), md(kRoleDay, false);
      break;
    case 11:
      yr(2), md(kRoleMonth, false), md(kRoleDay, false);
      break;
    case 12:
      yr(4), md(kRoleMonth, false), md(kRoleDay, false);
      break;
    case 13:
      md(kRoleMonth, false), sl(), yr(2);
      break;
    case 14:
      md(kRoleMonth, false), sl(), yr(4);
      break;
    case 15:
      yr(2), sl(), md(kRoleMonth, false);
      break;
    case 16:
      yr(4), sl(), md(kRoleMonth, false);
      break;
    case 17:
      BuildShortDate(b, Locale().short_date);
      break;
    case 18:
      BuildLongDate(b, Locale().long_date);
      break;
    default:
      return false;
  }
  // A locale format that yields no positions, or more than 255, makes the picture invalid.
  if (b.overflow() || p.count == 0) return false;
  // Only the first character of a digit run is shown, in place of a leading zero, so changing
  // every position's character sets what leading zeros show. Month names keep their blanks.
  for (int q = 0; q < p.count; ++q) {
    PicturePosition& pos = p.positions[q];
    bool fillable =
        pos.role == kRoleMonth || pos.role == kRoleDay || pos.role == kRoleYear || pos.role == kRoleMonthName;
    if (fill && fillable && pos.role != kRoleMonthName) pos.ch = PictureChar(fill);
    if (sep && pos.role == kRoleSeparator) pos.ch = sep;
  }
  p.cls = PictureClass::kDate;
  p.number = static_cast<uint8_t>(n);
  p.window = static_cast<uint8_t>(window);
  return true;
}

bool CompileTime(std::string_view s, Picture& p) {
  size_t i = 0;
  char fill = 0;
  if (i < s.size() && (s[i] == '0' || s[i] == '_' || s[i] == '*')) fill = s[i++];
  int n = 0;
  // Time pictures are numbered 1 to 8; fill, separator and "B" follow the same rules as dates.
  if (!ReadNumber(s, &i, 8, &n) || n < 1) return false;
  char sep = 0;
  if (i < s.size() && (s[i] == '.' || s[i] == '-' || s[i] == '_' || s[i] == '`')) sep = PictureChar(s[i++]);
  if (i < s.size() && Lower(s[i]) == 'b') {
    p.blank_when_zero = true;
    ++i;
  }
  if (i != s.size()) return false;
  Builder b(p);
  auto two = [&](uint8_t role, char first) { b.Run(2, first, '0', role); };
  auto colon = [&](char c) { b.Add(c, kRoleSeparator); };
  const LocaleSettings& loc = Locale();
  switch (n) {
    case 1:
      two(kRoleHour, ' '), colon(':'), two(kRoleMinute, '0');
      break;
    case 2:
      two(kRoleHour, ' '), two(kRoleMinute, '0');
      break;
    case 3:
      // The 'A' position becomes 'A' or 'P' when formatting and the literal 'M' completes "AM" or
      // "PM".
      two(kRoleHour, ' '), colon(':'), two(kRoleMinute, '0'), b.Add('A', kRoleAmPm), b.Add('M', kRoleLiteral);
      break;
    case 4:
      two(kRoleHour, ' '), colon(':'), two(kRoleMinute, '0'), colon(':'), two(kRoleSecond, '0');
      break;
    case 5:
      two(kRoleHour, ' '), two(kRoleMinute, '0'), two(kRoleSecond, '0');
      break;
    case 6:
      two(kRoleHour, ' '), colon(':'), two(kRoleMinute, '0'), colon(':'), two(kRoleSecond, '0');
      b.Add('A', kRoleAmPm), b.Add('M', kRoleLiteral);
      break;
    case 7:
    case 8: {
      // Pictures 7 and 8 follow the locale: its first separator character, whether hours keep a
      // leading zero, and for 12-hour clocks a blank, the letter position and the second character
      // of the morning text.
      char tsep = loc.time_separator.empty() ? ':' : loc.time_separator[0];
      two(kRoleHour, loc.time_lead_zero ? '0' : ' '), colon(tsep), two(kRoleMinute, '0');
      if (n == 8) colon(tsep), two(kRoleSecond, '0');
      if (!loc.time_24h) {
        b.Add(' ', kRoleLiteral);
        b.Add('A', kRoleAmPm);
        if (loc.s1159.size() > 1) b.Add(loc.s1159[1], kRoleLiteral);
      }
      // Set for both locale pictures, so the letter written for the AmPm position comes from the
      // locale's texts.
      p.ampm_from_locale = true;
      break;
    }
    default:
      return false;
  }
  if (b.overflow()) return false;
  for (int q = 0; q < p.count; ++q) {
    PicturePosition& pos = p.positions[q];
    bool digit = pos.role == kRoleHour || pos.role == kRoleMinute || pos.role == kRoleSecond;
    if (fill && digit) pos.ch = PictureChar(fill);
    if (sep && pos.role == kRoleSeparator) pos.ch = sep;
  }
  p.cls = PictureClass::kTime;
  p.number = static_cast<uint8_t>(n);
  return true;
}

// ---------------------------------------------------------------------------
// Numbers as digit strings

// A decimal number held as its digits: int_len integer digits followed by
// frac_len fraction digits in `d`, no leading integer zeros.
struct Digits {
  // The digit buffer holds integer and fraction digits back to back; too_large marks a value whose
  // integer part could not be held.
  static constexpr int kMaxInt = 400;   // beyond any picture (and any REAL)
  static constexpr int kMaxFrac = 400;  // beyond any picture's decimals
  bool negative = false;
  bool too_large = false;
  int int_len = 0;
  int frac_len = 0;
  char d[kMaxInt + kMaxFrac];

  // A value with no digits at all counts as zero.
  bool IsZero() const {
    for (int i = 0; i < int_len + frac_len; ++i)
      if (d[i] != '0') return false;
    return true;
  }
};

// Reads a number from text: blanks, sign, digits, ".", digits, exponent.
void ParseDigits(std::string_view s, Digits* out) {
  // Blanks and a sign are skipped first; the number ends at the first character that is not a
  // digit or the first '.', and an exponent may follow.
  out->negative = false;
  out->too_large = false;
  out->int_len = out->frac_len = 0;
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) out->negative = s[i++] == '-';
  char buf[Digits::kMaxInt + Digits::kMaxFrac];
  int n = 0, point = -1;
  bool lead = true;
  int dropped_int = 0;  // integer digits beyond what we can hold
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (IsDigit(c)) {
      // Zeros before the first significant integer digit are not stored; zeros after a point are,
      // since they place later digits.
      if (lead && c == '0' && point < 0) continue;
      lead = false;
      // Digits beyond the buffer are dropped: integer ones are counted so the magnitude stays
      // right, fraction ones are lost.
      if (n < static_cast<int>(sizeof buf))
        buf[n++] = c;
      else if (point < 0)
        ++dropped_int;
    } else if (c == '.' && point < 0) {
      point = n;
      lead = false;
    } else {
      break;
    }
  }
  if (point < 0) point = n;
  long exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    size_t k = i + 1;
    bool eneg = false;
    if (k < s.size() && (s[k] == '-' || s[k] == '+')) eneg = s[k++] == '-';
    if (k < s.size() && IsDigit(s[k])) {
      while (k < s.size() && IsDigit(s[k])) {
        // Accumulation stops growing at 100000, so a huge exponent cannot overflow but still puts
        // the value far past kMaxInt.
        if (exponent < 100000) exponent = exponent * 10 + (s[k] - '0');
        ++k;
      }
      if (eneg) exponent = -exponent;
    }
  }
  // The point's place after shifting by the exponent. Example "0.00123e2": stored digits "00123",
  // point 0, exponent 2, so int_len is 2.
  long int_len = point + dropped_int + exponent;
  if (int_len > Digits::kMaxInt) {
    out->too_large = true;
    return;
  }
  // Place digits so that the first int_len of them (with zeros added on
  // either side as needed) form the integer part.
  int pos = 0;
  // Example "1.5e-3": digits "15", point 1, int_len -2, so two zeros are put in front: fraction
  // "0015", which is 0.0015.
  if (int_len < 0) {
    for (long k = 0; k < -int_len && pos < Digits::kMaxFrac; ++k) out->d[pos++] = '0';
    for (int k = 0; k < n && pos < Digits::kMaxFrac; ++k) out->d[pos++] = buf[k];
    out->int_len = 0;
    out->frac_len = pos;
  } else {
    for (int k = 0; k < n && pos < Digits::kMaxInt + Digits::kMaxFrac; ++k) out->d[pos++] = buf[k];
    while (pos < int_len) out->d[pos++] = '0';
    out->int_len = static_cast<int>(int_len);
    out->frac_len = pos - out->int_len;
    if (out->frac_len > Digits::kMaxFrac) out->frac_len = Digits::kMaxFrac;
  }
  // Drop leading integer zeros (from a shifted exponent).
  int z = 0;
  while (z < out->int_len && out->d[z] == '0') ++z;
  // Example continued from "0.00123e2": "00123" with int_len 2 loses its two leading zeros and
  // becomes 0.123.
  if (z) {
    std::memmove(out->d, out->d + z, out->int_len + out->frac_len - z);
    out->int_len -= z;
  }
}

void Int64Digits(int64_t v, Digits* out) {
  out->negative = v < 0;
  out->too_large = false;
  // Negating in unsigned arithmetic keeps the smallest int64 value exact.
  uint64_t u = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  char tmp[24];
  int n = 0;
  // Zero produces no digits; IsZero treats that as zero and WriteNumber shows it through the units
  // digit.
  while (u) {
    tmp[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  }
  for (int k = 0; k < n; ++k) out->d[k] = tmp[n - 1 - k];
  out->int_len = n;
  out->frac_len = 0;
}

// Rounds to `places` fraction digits (half away from zero), padding with
// zeros; a carry out of the first digit adds a leading "1".
void RoundDigits(Digits* x, int places) {
  // Works on the magnitude, the sign being kept apart. Example 9.995 to 2 places: the dropped '5'
  // rounds up, the 9s carry to 0s and a '1' is put in front, giving 10.00.
  int total = x->int_len + places;
  if (x->frac_len > places) {
    // d[total] is the first digit that is dropped.
    bool up = x->d[total] >= '5';
    x->frac_len = places;
    if (up) {
      int k = total - 1;
      while (k >= 0 && x->d[k] == '9') x->d[k--] = '0';
      if (k >= 0) {
        ++x->d[k];
      } else if (x->int_len < Digits::kMaxInt) {
        std::memmove(x->d + 1, x->d, total);
        x->d[0] = '1';
        ++x->int_len;
      } else {
        x->too_large = true;
      }
    }
  }
  while (x->frac_len < places) x->d[x->int_len + x->frac_len++] = '0';
}

// ---------------------------------------------------------------------------
// Formatting

bool IsDigitSlot(uint8_t role) {
  // The implied point counts as a digit because its position is the units digit of a "v" picture.
  return role == kRoleDigit || role == kRoleBlankDigit || role == kRoleImpliedPoint;
}

// Writes `x` (already rounded to the picture's decimals) into positions
// [0, p.mantissa_end) of `out`. False when the integer part does not fit.
bool WriteNumber(const Picture& p, const Digits& x, char* out) {
  const int end = p.mantissa_end;
  for (int q = 0; q < end; ++q) out[q] = ' ';
  // A picture without an integer digit position accepts only a value with no integer digits.
  if (p.units < 0) return x.int_len == 0;
  // Integer slots from the units digit leftwards.
  int16_t digit_at[255];
  bool converted[255];
  int digit_slots = 0, group_slots = 0;
  for (int q = p.units; q >= 0; --q) {
    uint8_t r = p.positions[q].role;
    if (IsDigitSlot(r)) ++digit_slots;
    if (r == kRoleGrouping) ++group_slots;
  }
  const int k = x.int_len;
  // Grouping positions may carry digits when the digit positions run out. Example "$9.2" has 4
  // integer digits and 1 grouping position, so 12345.67 prints "$12345.67" while a six-digit
  // integer part does not fit.
  if (k > digit_slots + group_slots) return false;
  int to_convert = k > digit_slots ? k - digit_slots : 0;
  // The leftmost grouping positions become digits when the value needs them.
  for (int q = 0; q <= p.units; ++q) {
    converted[q] = false;
    if (to_convert && p.positions[q].role == kRoleGrouping) {
      converted[q] = true;
      --to_convert;
    }
  }
  int j = 0;  // digit index counted from the units digit
  for (int q = p.units; q >= 0; --q) {
    uint8_t r = p.positions[q].role;
    if (IsDigitSlot(r) || converted[q]) {
      // digit_at holds the digit for each integer slot counted from the units digit, or -1 where
      // the value has no digit.
      digit_at[q] = j < k ? static_cast<int16_t>(x.d[k - 1 - j] - '0') : -1;
      ++j;
    } else {
      digit_at[q] = -1;
    }
  }
  // Rounding comes first, so a value that rounds to zero shows no sign.
  const bool negative = x.negative && !x.IsZero();
  bool digit_written = false;
  int sign_at = -1;  // where a leading sign was just written
  int frac = 0;
  for (int q = 0; q < end; ++q) {
    const PicturePosition& pos = p.positions[q];
    const bool integer_part = q <= p.units;
    if (integer_part && (IsDigitSlot(pos.role) || converted[q])) {
      int d = digit_at[q];
      // The units digit is always written, as 0 when the value has no integer digits.
      if (d >= 0 || q == p.units) {
        out[q] = static_cast<char>('0' + (d < 0 ? 0 : d));
        digit_written = true;
        sign_at = -1;
      } else if (pos.role == kRoleDigit) {
        out[q] = pos.ch;
        if (pos.ch == '0') digit_written = true;
        sign_at = -1;
      } else if (sign_at == q - 1 && sign_at >= 0) {
        // A floating sign moves right over blank leading positions so that
        // it stands next to the first digit.
        out[q] = out[q - 1];
        out[q - 1] = ' ';
        sign_at = q;
      }
      continue;
    }
    switch (pos.role) {
      // A grouping character appears only after a digit is written; before that it passes a
      // floating sign along or shows the '*' fill, else stays blank.
      case kRoleGrouping:
        if (digit_written) {
          out[q] = pos.ch;
        } else if (sign_at == q - 1 && sign_at >= 0) {
          out[q] = out[q - 1];
          out[q - 1] = ' ';
          sign_at = q;
        } else if (p.fill == '*') {
          out[q] = '*';
        }
        break;
      // Signs appear only for negative values. Example "-9.2" with -5: the '-' at 0 moves right
      // over each blank position until it stands before the units digit: "    -5.00".
      case kRoleSign:
        if (negative) {
          out[q] = pos.ch;
          sign_at = integer_part && pos.ch != ')' ? q : -1;
        }
        break;
      // Positions right of the units digit read the fraction digits in order, with 0 once they run
      // out.
      case kRoleDigit:
      case kRoleBlankDigit:
        out[q] = frac < x.frac_len ? x.d[x.int_len + frac] : '0';
        ++frac;
        sign_at = -1;
        break;
      // Points, currency and literals show their own character and stop a floating sign.
      default:
        out[q] = pos.ch;
        sign_at = -1;
        break;
    }
  }
  return true;
}

std::string Hashes(const Picture& p) {
  // A value that cannot be shown fills the whole width with '#'.
  return std::string(p.count, '#');
}

std::string FormatDigits(const Picture& p, Digits& x) {
  // Only numeric, scientific and pattern pictures are formatted here; the other classes give an
  // empty string.
  if (!p.valid()) return {};
  if (p.cls == PictureClass::kString || p.cls == PictureClass::kKeyIn || p.cls == PictureClass::kDate ||
      p.cls == PictureClass::kTime)
    return {};  // handled by the callers
  if (x.too_large) return Hashes(p);
  // Tested on the value before rounding.
  if (p.blank_when_zero && x.IsZero()) return std::string(p.count, ' ');
  std::string out(p.count, ' ');
  if (p.cls == PictureClass::kScientific) {
    // Normalise to one non-zero integer digit and an exponent.
    int first = 0;
    const int total = x.int_len + x.frac_len;
    while (first < total && x.d[first] == '0') ++first;
    long exponent = 0;
    Digits m;
    m.negative = x.negative;
    if (first < total) {
      // Example 1234.5 (digits "12345", int_len 4): first 0, exponent 3, mantissa 1.2345. For
      // 0.00123 (digits "00123", int_len 0): first 2, exponent -3, mantissa 1.23.
      exponent = x.int_len - first - 1;
      m.int_len = 1;
      m.frac_len = total - first - 1;
      std::memcpy(m.d, x.d + first, total - first);
      RoundDigits(&m, p.decimals);
      if (m.int_len == 2) {  // 9.99.. rounded up to 10
        m.int_len = 1;
        ++exponent;
        m.frac_len = p.decimals;
        for (int k = 1; k <= p.decimals; ++k) m.d[k] = '0';
      }
    } else {
      // Zero keeps exponent 0 and is padded to 0 followed by the picture's decimals.
      m.int_len = 0;
      m.frac_len = 0;
      RoundDigits(&m, p.decimals);
    }
    // Exponents need at most three digits; a larger one, or a mantissa that does not fit, gives
    // hashes.
    if (exponent > 999 || exponent < -999 || !WriteNumber(p, m, out.data())) return Hashes(p);
    int q = p.mantissa_end;
    // Example width 12 and 1234.5: " 1.2345E+003".
    out[q + 1] = exponent < 0 ? '-' : '+';
    long e = exponent < 0 ? -exponent : exponent;
    out[q + 2] = static_cast<char>('0' + e / 100);
    out[q + 3] = static_cast<char>('0' + e / 10 % 10);
    out[q + 4] = static_cast<char>('0' + e % 10);
    out[q] = 'E';
    return out;
  }
  // Numeric and pattern pictures round the value itself; a carry past the largest integer length
  // marks it too large.
  RoundDigits(&x, p.decimals);
  if (x.too_large || !WriteNumber(p, x, out.data())) return Hashes(p);
  return out;
}

char UpperByte(char c) {
  return static_cast<char>(charset::ToUpper(static_cast<uint8_t>(c)));
}

// Writes the digits of `value` into the run of `len` positions starting at
// `q`; the run's first digit, when 0, is replaced by that position's fill.
void WriteRun(const Picture& p, int q, int len, long value, std::string& out) {
  // Writes the low `len` digits of value (len is at most 4). Example day 5 in a run " 0": digits
  // "05" show as " 5".
  char buf[8];
  for (int k = len - 1; k >= 0; --k) {
    buf[k] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  if (buf[0] == '0') buf[0] = p.positions[q].ch;
  out.append(buf, len);
}

int RunLength(const Picture& p, int q) {
  // Counts the positions from q on that share q's role, which is how a field's digit count is
  // found.
  int len = 1;
  while (q + len < p.count && p.positions[q + len].role == p.positions[q].role) ++len;
  return len;
}

std::string FormatDate(const Picture& p, int64_t value) {
  DateParts parts;
  // The split happens before the blank test; an invalid value still prints literals with its
  // fields blank.
  bool valid = SplitDate(value, &parts);
  if (p.blank_when_zero && value == 0) return std::string(p.count, ' ');
  const LocaleSettings& loc = Locale();
  // Pictures 4 and 18 keep the month name's case; the others show it in capitals.
  const bool keep_case = p.number == 4 || p.number == 18;
  std::string out;
  out.reserve(p.count);
  for (int q = 0; q < p.count;) {
    const PicturePosition& pos = p.positions[q];
    int len = 1;
    switch (pos.role) {
      case kRoleMonth:
      case kRoleDay:
      case kRoleYear: {
        len = RunLength(p, q);
        if (!valid) {
          out.append(len, ' ');
        } else {
          long v = pos.role == kRoleMonth ? parts.month : pos.role == kRoleDay ? parts.day : parts.year;
          // A year run shorter than four keeps its last two digits.
          if (pos.role == kRoleYear && len < 4) v %= 100;
          WriteRun(p, q, len > 4 ? 4 : len, v, out);
          if (len > 4) out.append(len - 4, ' ');
        }
        break;
      }
      case kRoleMonthName: {
        len = RunLength(p, q);
        if (!valid) {
          out.append(len, ' ');
        } else {
          // A three-position run takes the first three letters of the full name.
          const std::string& name = loc.month_names[parts.month - 1];
          for (int k = 0; k < len && k < static_cast<int>(name.size()); ++k)
            out += keep_case ? name[k] : UpperByte(name[k]);
        }
        break;
      }
      default:
        out += pos.ch;
        break;
    }
    q += len;
  }
  return out;
}

std::string FormatTime(const Picture& p, int64_t value) {
  TimeParts t;
  bool valid = SplitTime(value, &t);
  if (p.blank_when_zero && value == 0) return std::string(p.count, ' ');
  bool has_ampm = false;
  for (int q = 0; q < p.count; ++q) has_ampm |= p.positions[q].role == kRoleAmPm;
  bool afternoon = t.hours >= 12;
  int hours = t.hours;
  // A picture with an AmPm position shows a 12-hour clock: hour 0 becomes 12, 13 to 23 become 1 to
  // 11, and 12 stays 12 with 'P'.
  if (has_ampm) {
    if (hours > 12) hours -= 12;
    if (hours == 0) hours = 12;
  }
  const LocaleSettings& loc = Locale();
  std::string out;
  out.reserve(p.count);
  for (int q = 0; q < p.count;) {
    const PicturePosition& pos = p.positions[q];
    int len = 1;
    switch (pos.role) {
      case kRoleHour:
      case kRoleMinute:
      case kRoleSecond: {
        len = RunLength(p, q);
        if (!valid) {
          out.append(len, ' ');
        } else {
          long v = pos.role == kRoleHour ? hours : pos.role == kRoleMinute ? t.minutes : t.seconds;
          WriteRun(p, q, len > 4 ? 4 : len, v, out);
          if (len > 4) out.append(len - 4, ' ');
        }
        break;
      }
      case kRoleAmPm: {
        char letter = afternoon ? 'P' : 'A';
        // The locale's morning or afternoon text supplies the letter when it is not empty.
        if (p.ampm_from_locale) {
          const std::string& text = afternoon ? loc.pm_text : loc.am_text;
          if (!text.empty()) letter = text[0];
        }
        out += valid ? letter : ' ';
        break;
      }
      default:
        out += pos.ch;
        break;
    }
    q += len;
  }
  return out;
}

// Reads a whole number from text (for dates and times given as text).
int64_t ParseWhole(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
  int64_t v = 0;
  while (i < s.size() && IsDigit(s[i])) {
    // Once the value reaches 100000000000, further digits are read but not added, so the int64
    // cannot overflow.
    if (v < 100000000000LL) v = v * 10 + (s[i] - '0');
    ++i;
  }
  return neg ? -v : v;
}

std::string CopyText(const Picture& p, std::string_view value) {
  std::string out(p.count, ' ');
  // The text is cut to the picture width or padded with blanks to it.
  std::memcpy(out.data(), value.data(), value.size() < p.count ? value.size() : p.count);
  return out;
}

// ---------------------------------------------------------------------------
// Deformatting

std::string DeformatString(std::string_view text) {
  // Keeps digits, the first point before an exponent, the first 'e', and signs at the start or
  // after 'e'. Example "$-1,234.50" gives "-1234.50".
  std::string out;
  bool point = false, exp = false;
  for (char c : text) {
    if (IsDigit(c)) {
      out += c;
    } else if (c == '.' && !point && !exp) {
      point = true;
      out += c;
    } else if ((c == 'e' || c == 'E') && !exp) {
      exp = true;
      out += c;
    } else if (c == '-' && (out.empty() || out.back() == 'e' || out.back() == 'E')) {
      out += c;
    } else if (c == '+' && !out.empty() && (out.back() == 'e' || out.back() == 'E')) {
      out += c;
    }
  }
  return out;
}

// Tidies the digits read: no leading zeros before the units digit, "0" when
// nothing was read, and a "-" for a negative non-zero value.
std::string TidyNumber(bool negative, std::string body) {
  // Example negative "000.50": the first two zeros are stripped because a digit follows each,
  // leaving "0.50", then "-0.50".
  size_t z = 0;
  while (z + 1 < body.size() && body[z] == '0' && IsDigit(body[z + 1])) ++z;
  body.erase(0, z);
  if (body.empty() || body[0] == '.') body.insert(0, "0");
  bool zero = true;
  for (char c : body) {
    // The zero test stops at an exponent, so exponent digits do not count.
    if (c == 'e') break;
    if (c >= '1' && c <= '9') zero = false;
  }
  if (negative && !zero) body.insert(0, "-");
  return body;
}

std::string DeformatNumber(const Picture& p, std::string_view text) {
  char point_char = 0, group_char = 0;
  bool implied = false;
  for (int q = 0; q < p.count; ++q) {
    if (p.positions[q].role == kRolePoint) point_char = p.positions[q].ch;
    if (p.positions[q].role == kRoleImpliedPoint) implied = true;
    if (p.positions[q].role == kRoleGrouping) group_char = p.positions[q].ch;
  }
  // Without a point or implied point the point is '.', or ',' when grouping is '.'; patterns read
  // no point.
  if (!point_char && !implied && p.cls != PictureClass::kPattern) point_char = group_char == '.' ? ',' : '.';
  const bool scientific = p.cls == PictureClass::kScientific;
  // Patterns have no sign: their "(" and "-" are literal text.
  const bool signed_picture = p.cls != PictureClass::kPattern;
  bool negative = false, seen_point = false, in_exp = false, exp_negative = false;
  std::string mantissa, exponent;
  // Any other character, grouping and currency included, is skipped.
  for (char c : text) {
    if (IsDigit(c)) {
      (in_exp ? exponent : mantissa) += c;
    } else if ((c == '-' || c == '(') && signed_picture) {
      if (in_exp)
        exp_negative = true;
      else
        negative = true;
    } else if (c == '+') {
      // A '+' outside the exponent undoes an earlier minus.
      if (!in_exp) negative = false;
    } else if (point_char && c == point_char && !seen_point && !in_exp) {
      seen_point = true;
      mantissa += '.';
    } else if (scientific && (c == 'E' || c == 'e') && !in_exp) {
      in_exp = true;
    }
  }
  // Example "v2" picture and text "5": padded to "005" and split into "0.05"; "12345" becomes
  // "123.45".
  if (implied && !seen_point) {
    // The last `decimals` digits are the fraction.
    while (mantissa.size() < static_cast<size_t>(p.decimals) + 1) mantissa.insert(0, "0");
    mantissa.insert(mantissa.size() - p.decimals, ".");
  }
  std::string out = TidyNumber(negative, mantissa);
  // Scientific results keep the exponent with an explicit sign after the mantissa.
  if (scientific && !exponent.empty()) out += std::string("e") + (exp_negative ? "-" : "+") + exponent;
  return out;
}

std::string DeformatKeyIn(const Picture& p, std::string_view text) {
  std::string out;
  size_t i = 0;
  // Positions and text advance together, one character each, so each text character is judged by
  // the role of the position it stands under.
  for (int q = 0; q < p.count && i < text.size(); ++q, ++i) {
    uint8_t r = p.positions[q].role;
    char c = text[i];
    // Key-in characters are kept as typed; the range relies on the roles from kRoleKeyAt to
    // kRoleKeyQuestion being numbered together.
    if (r >= kRoleKeyAt && r <= kRoleKeyQuestion) {
      out += c;
    } else if (r == kRoleDigit || r == kRoleBlankDigit) {
      if (IsDigit(c))
        out += c;
      else if (c == ' ' && r == kRoleBlankDigit)
        out += '0';
    }
  }
  return out;
}

bool IsLetter(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  // ASCII letters, every byte from 0xC0 up, and what the charset counts as alphabetic.
  return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u >= 0xC0 || charset::IsAlpha(u);
}

bool SameLetters(std::string_view a, std::string_view b, size_t n) {
  // Both texts need at least n characters; they are compared in capitals through the charset.
  if (a.size() < n || b.size() < n) return false;
  for (size_t k = 0; k < n; ++k)
    if (charset::ToUpper(static_cast<uint8_t>(a[k])) != charset::ToUpper(static_cast<uint8_t>(b[k])))
      return false;
  return true;
}

std::string DeformatDateTime(const Picture& p, std::string_view text) {
  const LocaleSettings& loc = Locale();
  // -1 marks a field that was not read, so defaults can be chosen afterwards.
  long month = -1, day = -1, year = -1, hour = -1, minute = -1, second = -1;
  int year_digits = 0;
  char ampm = 0;
  size_t i = 0;
  auto skip_blanks = [&] {
    while (i < text.size() && text[i] == ' ') ++i;
  };
  for (int q = 0; q < p.count && i < text.size();) {
    const uint8_t role = p.positions[q].role;
    if (role == kRoleMonth || role == kRoleDay || role == kRoleYear || role == kRoleHour ||
        role == kRoleMinute || role == kRoleSecond) {
      // Example run of 2 and text "5/": '5' is read as one digit and '/' ends the run early; with
      // " 5/" the blank uses one place of the run.
      int len = RunLength(p, q);
      // A blank stands for a leading zero shown blank and fills a position
      // of the run; only a run of nothing but blanks lets us look further.
      int used = 0, got = 0;
      while (used < len && i < text.size() && text[i] == ' ') ++i, ++used;
      // A run of only blanks skips any further blanks and starts the run again, so fields may be
      // spaced more widely than the picture.
      if (used == len) {
        skip_blanks();
        used = 0;
      }
      long v = 0;
      // At most as many digits as the run still has are read, so packed fields like picture 12
      // split correctly.
      while (used < len && i < text.size() && IsDigit(text[i])) {
        v = v * 10 + (text[i++] - '0');
        ++used;
        ++got;
      }
      if (got) {
        long* part = role == kRoleMonth    ? &month
                     : role == kRoleDay    ? &day
                     : role == kRoleYear   ? &year
                     : role == kRoleHour   ? &hour
                     : role == kRoleMinute ? &minute
                                           : &second;
        *part = v;
        if (role == kRoleYear) year_digits = got;
      }
      q += len;
    } else if (role == kRoleMonthName) {
      int len = RunLength(p, q);
      skip_blanks();
      // The first three letters of the word are matched against each month's name or abbreviation;
      // no match leaves the month unset.
      size_t start = i;
      while (i < text.size() && IsLetter(text[i])) ++i;
      std::string_view word = text.substr(start, i - start);
      for (int m = 0; m < 12 && word.size() >= 3; ++m) {
        if (SameLetters(word, loc.month_names[m], 3) || SameLetters(word, loc.month_abbrevs[m], 3)) {
          month = m + 1;
          break;
        }
      }
      q += len;
    } else if (role == kRoleAmPm) {
      // Only the first letter counts, compared with the locale's text when the picture uses it,
      // else with 'P' and 'A'.
      skip_blanks();
      if (i < text.size() && IsLetter(text[i])) {
        char c = UpperByte(text[i++]);
        char pm = p.ampm_from_locale && !loc.pm_text.empty() ? UpperByte(loc.pm_text[0]) : 'P';
        char am = p.ampm_from_locale && !loc.am_text.empty() ? UpperByte(loc.am_text[0]) : 'A';
        if (c == pm)
          ampm = 'P';
        else if (c == am)
          ampm = 'A';
      }
      ++q;
    } else {
      // Literals and separators take one character that is not a digit.
      if (!IsDigit(text[i])) ++i;
      ++q;
    }
  }
  if (p.cls == PictureClass::kDate) {
    // Text with no date field reads as 0; a missing day is 1 and a missing year the current one.
    if (month < 0 && day < 0 && year < 0) return "0";
    if (day < 0) day = 1;
    if (year < 0) year = CurrentYear();
    // Only a year typed with at most two digits is expanded through the picture's window.
    if (year_digits <= 2 && year < 100) year = ExpandTwoDigitYear(year, p.window);
    // A date without a month, or one the parts do not make, reads as 0.
    int32_t d = month < 0 ? -1 : DateFromParts(month, day, year, p.window);
    return d < 0 ? "0" : std::to_string(d);
  }
  // Text with no time field reads as 0; missing parts count as 0.
  if (hour < 0 && minute < 0 && second < 0) return "0";
  if (hour < 0) hour = 0;
  // Example "3:15 PM": hour 3 becomes 15; "12:00 AM" becomes hour 0.
  if (ampm == 'P' && hour >= 1 && hour <= 11) hour += 12;
  if (ampm == 'A' && hour == 12) hour = 0;
  int32_t t = TimeFromParts(hour, minute < 0 ? 0 : minute, second < 0 ? 0 : second, 0);
  return std::to_string(t);
}

}  // namespace

// ---------------------------------------------------------------------------
// Public interface

Picture CompilePicture(std::string_view text) {
  // The text is kept on the result whether or not it compiles.
  Picture p;
  p.text = std::string(text);
  std::string_view s = text;
  // An empty picture is a string picture of the greatest width, 255.
  if (s.empty()) {
    p.cls = PictureClass::kString;
    p.count = 255;
    return p;
  }
  // The leading '@' is optional; the rest may be at most 254 characters, and its first letter, in
  // either case, chooses the class.
  if (s[0] == '@') s.remove_prefix(1);
  if (s.empty() || s.size() > 254) return Picture{};
  char kind = Lower(s[0]);
  std::string_view body = s.substr(1);
  bool ok = false;
  switch (kind) {
    case 's':
      ok = CompileString(body, p);
      break;
    case 'n':
      ok = CompileNumeric(body, p);
      break;
    case 'e':
      ok = CompileScientific(body, p);
      break;
    case 'd':
      ok = CompileDate(body, p);
      break;
    case 't':
      ok = CompileTime(body, p);
      break;
    case 'p':
      ok = CompilePatternOrKeyIn(body, 'p', p);
      break;
    case 'k':
      ok = CompilePatternOrKeyIn(body, 'k', p);
      break;
    default:
      break;
  }
  // A failed compile may have filled positions already, so a fresh Picture carrying only the text
  // is returned instead.
  if (!ok) {
    Picture empty;
    empty.text = std::string(text);
    return empty;
  }
  return p;
}

// Each thread keeps its own cache, so no locking is needed. The returned reference lasts until a
// later call on the same thread clears the cache.
const Picture& CachedPicture(std::string_view text) {
  struct Cache {
    uint64_t generation = 0;
    std::unordered_map<std::string, Picture> entries;
  };
  thread_local Cache cache;
  uint64_t gen = LocaleGeneration();
  // A locale change clears every entry since locale pictures depend on it; reaching 64 entries
  // clears the cache instead of evicting one.
  if (gen != cache.generation || cache.entries.size() >= 64) {
    cache.entries.clear();
    cache.generation = gen;
  }
  auto it = cache.entries.find(std::string(text));
  if (it != cache.entries.end()) return it->second;
  // A picture that fails to compile is cached too, so repeating bad text does not compile it
  // again.
  return cache.entries.emplace(std::string(text), CompilePicture(text)).first->second;
}

namespace {

// FORMAT of a value given as text or as a whole number: the two differ only in
// how the value is read for each kind of picture.
std::string AsText(std::string_view value) {
  return std::string(value);
}
std::string AsText(int64_t value) {
  return std::to_string(value);
}
// Text read as a whole number keeps digits up to the first other character, so "12.5" gives 12.
int64_t AsWhole(std::string_view value) {
  return ParseWhole(value);
}
int64_t AsWhole(int64_t value) {
  return value;
}
void AsDigits(std::string_view value, Digits* out) {
  ParseDigits(value, out);
}
void AsDigits(int64_t value, Digits* out) {
  Int64Digits(value, out);
}

template <typename Value>
std::string FormatValue(const Picture& p, Value value) {
  // String and key-in pictures copy the value's text, date and time pictures read a whole number,
  // and the rest read a decimal number.
  if (!p.valid()) return {};
  switch (p.cls) {
    case PictureClass::kString:
    case PictureClass::kKeyIn:
      return CopyText(p, AsText(value));
    case PictureClass::kDate:
      return FormatDate(p, AsWhole(value));
    case PictureClass::kTime:
      return FormatTime(p, AsWhole(value));
    default: {
      Digits x;
      AsDigits(value, &x);
      return FormatDigits(p, x);
    }
  }
}

}  // namespace

std::string Format(const Picture& p, std::string_view value) {
  return FormatValue(p, value);
}

std::string Format(const Picture& p, int64_t value) {
  return FormatValue(p, value);
}

std::string Format(const Picture& p, double value) {
  // NaN shows as zero and an infinity as a number beyond every picture.
  if (value != value) return Format(p, std::string_view("0"));
  // "1e999" parses as too large, so infinities show as hashes.
  if (value > 1e308 || value < -1e308) return Format(p, std::string_view(value > 0 ? "1e999" : "-1e999"));
  // 15 significant digits in general notation (as "%.15g" gives them).
  char buf[64];
  // A failed conversion gives empty text, which reads as zero.
  const auto written = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 15);
  return Format(p, std::string_view(buf, written.ec == std::errc() ? static_cast<size_t>(written.ptr - buf) : 0));
}

std::string Format(const Picture& p, const Decimal& value) {
  char buf[80];
  // The decimal's text form is formatted like any other text value.
  size_t n = value.ToText(buf);
  return Format(p, std::string_view(buf, n));
}

std::string Deformat(const Picture& p, std::string_view text) {
  // Pattern, numeric and scientific pictures all read back through DeformatNumber.
  if (!p.valid()) return {};
  switch (p.cls) {
    case PictureClass::kString:
      return DeformatString(text);
    case PictureClass::kKeyIn:
      return DeformatKeyIn(p, text);
    case PictureClass::kDate:
    case PictureClass::kTime:
      return DeformatDateTime(p, text);
    default:
      return DeformatNumber(p, text);
  }
}

// Both helpers compile through the thread's cache, so repeated picture text is parsed only once
// per locale generation.
std::string FormatWith(std::string_view picture_text, std::string_view value) {
  return Format(CachedPicture(picture_text), value);
}

std::string DeformatWith(std::string_view picture_text, std::string_view text) {
  return Deformat(CachedPicture(picture_text), text);
}

}  // namespace sums
