/*
 * Turns a list format string into column and group records in one left-to-right pass. Parser holds
 * a cursor into the text and the running layout state: the next column's left edge, the running
 * sum of widths, the row inside a group, the next field number and whether the last item was
 * resizable. Run hands each item to ParseGroup or ParseColumn, and both read modifiers through
 * ParseShared; columns also read them through ParseColumnModifier. Widths and indents go through
 * ListUnits into device units and are clamped so no position overflows. ColumnFlagNames and
 * AlignName turn results back into short text for display.
 */
#include "ui/list_format.h"

#include <algorithm>
#include <climits>

namespace sums::ui {

namespace {

// Numbers in a format are bounded so that no width, offset or product can
// overflow; no real list comes near these figures.
constexpr int64_t kMaxNumber = 1000000;
// Every left, right, top and offset passes through ClampCoordinate. Sums such as x_ plus a clamped
// width stay below 2e9, which still fits in int64_t before clamping.
constexpr int64_t kMaxCoordinate = 1000000000;

// The bound is below INT_MAX, so the narrowing keeps the clamped value; for example 5e9 becomes
// 1e9 and -5e9 becomes -1e9.
int ClampCoordinate(int64_t v) {
  return static_cast<int>(std::clamp(v, -kMaxCoordinate, kMaxCoordinate));
}

bool IsAlignLetter(char c) {
  return c == 'L' || c == 'R' || c == 'C' || c == 'D';
}

// The codes equal the Align enumerators. They can be stored as they are in the data-align bits, or
// shifted by kHeaderAlignShift into the header-align bits.
uint32_t AlignCode(char c) {
  switch (c) {
    case 'R':
      return 1;
    case 'C':
      return 2;
    case 'D':
      return 3;
    default:
      return 0;  // 'L' and every other character
  }
}

// Callers use the -1 to stop a digit scan.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A Parser serves a single Run, because Run moves the result out of out_.
class Parser {
 public:
  Parser(std::string_view text, const ListUnits& units) : s_(text), units_(units) {}

  // Each pass consumes at least one character: ParseGroup eats the '[', and outside a group
  // ParseColumn eats an alignment letter whenever text remains. The loop therefore ends.
  ListFormat Run() {
    while (!AtEnd()) {
      if (Peek() == '[')
        ParseGroup();
      else
        ParseColumn(-1, nullptr);
    }
    return std::move(out_);
  }

 private:
  bool AtEnd() const { return i_ >= s_.size(); }
  char Peek() const { return s_[i_]; }
  bool Accept(char c) {
    if (!AtEnd() && Peek() == c) {
      ++i_;
      return true;
    }
    return false;
  }

  // An optional '-' and decimal digits; 0 when there are no digits.
  int64_t ReadNumber() {
    bool negative = Accept('-');
    int64_t v = 0;
    while (!AtEnd() && Peek() >= '0' && Peek() <= '9') {
      // Digits keep being consumed after the value saturates, so the whole number is skipped;
      // "12345678" yields 1000000. A lone '-' yields 0.
      v = std::min<int64_t>(v * 10 + (Peek() - '0'), kMaxNumber);
      ++i_;
    }
    return negative ? -v : v;
  }

  // "(" number ")" where the "(" has been seen; a missing ")" is forgiven.
  int64_t ReadParenthesised() {
    int64_t v = ReadNumber();
    Accept(')');
    return v;
  }

  // Arguments come from ReadNumber, so they lie within ±kMaxNumber and the int cast keeps their
  // value.
  int Device(int64_t dialog) const { return ClampCoordinate(units_.ToDeviceX(static_cast<int>(dialog))); }

  // Text up to the next `close`, which is consumed; the rest of the format
  // when there is none.
  std::string ReadUntil(char close) {
    size_t end = s_.find(close, i_);
    if (end == std::string_view::npos) end = s_.size();
    std::string text(s_.substr(i_, end - i_));
    // The cursor steps past the closing character only when one was found, otherwise it stays at
    // the end. ReadUntil('~') on "abc~x" returns "abc" and leaves the cursor on 'x'.
    i_ = end < s_.size() ? end + 1 : end;
    return text;
  }

  // E( value, value, value, value ) after "E(": decimal, or hexadecimal
  // ending in H, each with an optional '-'; empty positions stay none.
  void ParseColours(ListColumn& c) {
    // Each comma moves to the next of the four positions. Values past the fourth are consumed and
    // dropped.
    int index = 0;
    while (!AtEnd() && Peek() != ')') {
      if (Accept(',')) {
        ++index;
        continue;
      }
      bool negative = Accept('-');
      size_t start = i_;
      while (!AtEnd() && HexValue(Peek()) >= 0) ++i_;
      std::string_view digits = s_.substr(start, i_ - start);
      uint32_t value = 0;
      bool any = false;
      // A trailing H reads the digits as hexadecimal, so "0FFH" gives 255.
      if (!AtEnd() && (Peek() == 'H' || Peek() == 'h')) {
        ++i_;
        for (char d : digits) value = value * 16 + static_cast<uint32_t>(HexValue(d));
        any = !digits.empty();
      } else {
        // Without the H the same digits are read as decimal up to the first letter, so "1A" gives
        // 1 and the 'A' is skipped below.
        for (char d : digits) {
          if (d < '0' || d > '9') break;
          value = value * 10 + static_cast<uint32_t>(d - '0');
          any = true;
        }
      }
      // Anything else up to the next separator is not part of a colour.
      while (!AtEnd() && Peek() != ',' && Peek() != ')') ++i_;
      // Negation wraps in unsigned arithmetic and the int32_t cast restores the sign, so "-5" is
      // stored as -5.
      if (negative) value = 0u - value;
      // The array is created on the first value given, with the other positions set to kNoColour.
      if (any && index < 4) {
        if (!c.colours) c.colours = std::array<int32_t, 4>{kNoColour, kNoColour, kNoColour, kNoColour};
        (*c.colours)[index] = static_cast<int32_t>(value);
      }
    }
    Accept(')');
  }

  // Q followed by a text in single or double quotes; the quote written twice
  // stands for itself.
  std::string ReadQuoted() {
    std::string text;
    // Without an opening quote nothing is consumed and the text is empty. An unclosed quote runs
    // to the end of the format.
    if (AtEnd() || (Peek() != '\'' && Peek() != '"')) return text;
    char quote = s_[i_++];
    while (!AtEnd()) {
      char c = s_[i_++];
      // A doubled quote stays in the text: 'it''s' gives it's.
      if (c == quote) {
        if (Accept(quote)) {
          text.push_back(quote);
          continue;
        }
        break;
      }
      text.push_back(c);
    }
    return text;
  }

  // The modifiers columns and groups share. Returns false (consuming nothing)
  // when the next character is none of them.
  template <class Item>
  bool ParseShared(Item& item) {
    if (AtEnd()) return false;
    char m = Peek();
    switch (m) {
      case 'M':
      case 'm':
        ++i_;
        item.flags_a |= kResizable;
        return true;
      case 'F':
      case 'f':
        ++i_;
        item.flags_a |= kFixed;
        return true;
      case 'S':
      case 's':
        ++i_;
        item.flags_a |= kScroll;
        // The format records that at least one item scrolls, whether that item is a column or a
        // group.
        out_.has_scroll = true;
        if (Accept('(')) item.scroll_width = Device(ReadParenthesised());
        return true;
      case 'H':
      case 'h':
        ++i_;
        item.flags_b |= kLetterH;
        if (Accept('(')) item.h_value = static_cast<int>(ReadParenthesised());
        return true;
      case '|':
        ++i_;
        item.flags_a |= kRightBorder;
        return true;
      case '_':
        ++i_;
        item.flags_a |= kUnderline;
        return true;
      case '~': {
        ++i_;
        std::string text = ReadUntil('~');
        // An empty ~~ clears a header set earlier on the same item.
        if (text.empty()) {
          item.header.reset();
          item.flags_a &= ~kHasHeader;
        } else {
          item.header = std::move(text);
          item.flags_a |= kHasHeader;
        }
        // Only a letter straight after the closing '~' is the header's own
        // alignment, and only then may its indent follow.
        if (!AtEnd() && IsAlignLetter(Peek())) {
          // Only the header-align bits change, and the data alignment is kept.
          item.flags_a = (item.flags_a & ~kHeaderAlignMask) | (AlignCode(s_[i_++]) << kHeaderAlignShift);
          if (Accept('(')) item.header_indent = Device(ReadParenthesised());
        }
        return true;
      }
      default:
        return false;
    }
  }

  // Returns true when the modifier was a column-only one and was consumed.
  bool ParseColumnModifier(ListColumn& c) {
    char m = Peek();
    switch (m) {
      case 'E':
      case 'e':
        // An E without '(' is not a modifier. The column ends there and the E becomes the next
        // column's alignment letter, with code 0 (left).
        if (i_ + 1 < s_.size() && s_[i_ + 1] == '(') {
          i_ += 2;
          ParseColours(c);
          return true;
        }
        return false;
      case '/':
        ++i_;
        c.flags_a |= kLineBreak;
        return true;
      case '@': {
        ++i_;
        std::string picture = "@" + ReadUntil('@');
        if (!c.picture) {  // a column takes at most one picture
          c.picture = std::move(picture);
          c.flags_a |= kHasPicture;
        }
        return true;
      }
      case '?':
        ++i_;
        c.flags_a |= kMarked;
        // Each marked column overwrites the index, so the last '?' in the format wins.
        out_.marked_column = c.number;
        return true;
      case '#': {
        ++i_;
        int64_t field = ReadNumber();
        Accept('#');
        // The number is taken as the 1-based field. The closing '#' is optional, and ReadNumber's
        // bound keeps the cast in range.
        c.field = static_cast<int>(field);
        c.flags_a |= kHasFieldNumber;
        return true;
      }
      case '*':
        ++i_;
        c.flags_b |= kCellColours;
        return true;
      case 'I':
      case 'i':
        ++i_;
        c.flags_a |= kIcon;
        return true;
      case 'J':
      case 'j':
        ++i_;
        c.flags_a |= kIcon;
        c.flags_b |= kTransparentIcon;
        return true;
      case 'Y':
      case 'y':
        ++i_;
        c.flags_b |= kLetterY;
        return true;
      case 'Z':
      case 'z':
        ++i_;
        c.flags_b |= kLetterZ;
        if (Accept('(')) c.z_value = static_cast<int>(ReadParenthesised());
        return true;
      case 'P':
      case 'p':
        ++i_;
        c.flags_b |= kLetterP;
        return true;
      case 'Q':
      case 'q':
        ++i_;
        c.flags_b |= kLetterQ;
        c.quoted_text = ReadQuoted();
        return true;
      case 'T':
      case 't':
        ++i_;
        c.flags_a |= kTree;
        if (Accept('(')) {
          while (!AtEnd() && Peek() != ')') {
            // Letters inside T(...) are case-sensitive here, unlike the modifier letters. Any
            // other character is skipped.
            switch (s_[i_++]) {
              case 'L':
                c.flags_b |= kTreeLines;
                break;
              case '1':
                c.flags_b |= kTreeOffsetOne;
                break;
              case 'R':
                c.flags_b |= kTreeRoot;
                break;
              case 'B':
                c.flags_b |= kTreeBoxes;
                break;
              case 'I':
                c.flags_b |= kTreeIndent;
                break;
              default:
                break;
            }
          }
          Accept(')');
        }
        return true;
      default:
        return false;
    }
  }

  // One column; `group_index` is -1 outside a group, else the group whose
  // left edge `group` gives for line breaks.
  void ParseColumn(int group_index, const ListGroup* group) {
    ListColumn c;
    c.number = static_cast<int>(out_.columns.size());
    c.group = group_index;
    // The width may be negative or absent; either way it gives a zero-width column below.
    int64_t width = ReadNumber();
    // Inside a group a ']' always closes the group, never serves as a letter.
    if (!AtEnd() && !(group && Peek() == ']')) {
      // The character after the width is always the alignment, even a modifier letter: in "20M"
      // the M gives left alignment, not kResizable.
      uint32_t align = AlignCode(s_[i_++]);
      // Data and header share the alignment until a letter after ~text~ replaces the header part.
      c.flags_a = align | (align << kHeaderAlignShift);
    }
    if (Accept('(')) {
      int indent = Device(ReadParenthesised());
      c.data_indent = indent;
      c.header_indent = indent;
    }
    // The first character that is no modifier ends the column and starts the next one.
    while (!AtEnd()) {
      if (ParseColumnModifier(c)) continue;
      if (ParseShared(c)) continue;
      break;
    }
    // An E(...) that left every position at kNoColour counts as no colours.
    if (c.colours &&
        std::all_of(c.colours->begin(), c.colours->end(), [](int32_t v) { return v == kNoColour; }))
      c.colours.reset();
    if (c.colours) c.flags_b |= kHasColours;

    // Fields number on from the previous column, so "#5#" followed by an unnumbered column gives 5
    // and 6.
    if (!(c.flags_a & kHasFieldNumber)) c.field = next_field_;
    next_field_ = c.field + 1 > kMaxNumber ? static_cast<int>(kMaxNumber) : c.field + 1;

    // The std::max keeps the width at 0 or above when the unit factors make the device width
    // negative.
    c.width = width < 1 ? 0 : std::max(0, Device(width));
    c.left = ClampCoordinate(x_);
    c.row = row_;
    c.top = ClampCoordinate(static_cast<int64_t>(row_) * units_.row_height);
    // For a zero width the right edge is set below the left, for example left 40 gives right 39,
    // so the extent is empty.
    c.right = c.width == 0 ? c.left - 1 : ClampCoordinate(x_ + c.width);
    // Unlike x_, offset_ is never reset by a line break, so it sums every width so far.
    c.offset = ClampCoordinate(offset_);
    if (c.width == 0) c.flags_a |= kZeroWidth | kFixed;
    if (c.flags_a & kFixed) ++out_.fixed_count;
    // The flag comes from the item just before, whether that was a column or a group.
    if (previous_resizable_) c.flags_a |= kFollowsResizable;
    previous_resizable_ = c.flags_a & kResizable;

    x_ = std::min(x_ + c.width, kMaxCoordinate);
    offset_ = std::min(offset_ + c.width, kMaxCoordinate);
    // Tracks the widest row in a group. For "[10/20]" at left 0, the first column ends at 10, the
    // break returns to 0, the second ends at 20, and group_right_ becomes 20.
    group_right_ = std::max(group_right_, x_);
    // A line break moves to a new row only inside a group; elsewhere it only sets the flag.
    if (group && (c.flags_a & kLineBreak)) {
      x_ = group->left;
      ++row_;
    }
    // The list's width follows items at the top level; a group accounts for
    // its members once its own width is known.
    if (!group) out_.total_width = std::max(out_.total_width, ClampCoordinate(x_));
    out_.columns.push_back(std::move(c));
  }

  void ParseGroup() {
    ++i_;  // '['
    int index = static_cast<int>(out_.groups.size());
    ListGroup g;
    g.left = ClampCoordinate(x_);
    g.first_column = static_cast<int>(out_.columns.size());
    group_right_ = x_;
    // Rows count from 0 in each group. The reset after the group keeps later columns on row 0.
    row_ = 0;
    while (!AtEnd() && Peek() != ']') ParseColumn(index, &g);
    Accept(']');
    row_ = 0;
    g.column_count = static_cast<int>(out_.columns.size()) - g.first_column;
    // An explicit (width) replaces the width measured from the members.
    if (Accept('(')) {
      g.has_width = true;
      g.width = std::max(0, Device(ReadParenthesised()));
    } else {
      // Without an explicit width, the group spans to its widest row: left 30 with group_right_ 60
      // gives 30.
      g.width = ClampCoordinate(group_right_ - g.left);
    }
    while (ParseShared(g)) {
    }
    // The border adds border_width only to a group that has some width.
    if ((g.flags_a & kRightBorder) && g.width != 0) g.width += units_.border_width;
    g.right = ClampCoordinate(static_cast<int64_t>(g.left) + g.width);
    // The next item starts at the group's right edge, wherever its member columns ended.
    x_ = g.right;
    if (g.flags_a & kFixed) ++out_.fixed_count;
    previous_resizable_ = g.flags_a & kResizable;
    out_.total_width = std::max(out_.total_width, ClampCoordinate(x_));
    out_.groups.push_back(std::move(g));
  }

  // A view and a reference: the format text and the units must outlive the Parser. ParseListFormat
  // keeps them alive because it uses the Parser only as a temporary.
  std::string_view s_;
  const ListUnits& units_;
  size_t i_ = 0;
  ListFormat out_;
  int64_t x_ = 0;       // left edge of the next column
  int64_t offset_ = 0;  // sum of the widths so far
  int64_t group_right_ = 0;
  int row_ = 0;
  // Fields are 1-based.
  int next_field_ = 1;
  bool previous_resizable_ = false;
};

}  // namespace

int ListUnits::ToDeviceX(int dialog) const {
  // A zero denominator is treated as 1. The division truncates toward zero: with factors 3/2, 10
  // gives 15 and -5 gives -7.
  int64_t den = x_den == 0 ? 1 : x_den;
  return ClampCoordinate(static_cast<int64_t>(dialog) * x_num / den);
}

ListFormat ParseListFormat(std::string_view format, const ListUnits& units) {
  return Parser(format, units).Run();
}

const char* AlignName(Align align) {
  switch (align) {
    case Align::kRight:
      return "R";
    case Align::kCenter:
      return "C";
    case Align::kDecimal:
      return "D";
    default:
      return "L";
  }
}

// Names come in the table's order, not bit order. Alignment bits are never named.
std::string ColumnFlagNames(const ListColumn& column) {
  static const struct {
    uint32_t bit;
    bool word_b;
    const char* name;
  } kNames[] = {
      {kRightBorder, false, "border"},
      {kUnderline, false, "underline"},
      {kFixed, false, "fixed"},
      {kZeroWidth, false, "zero-width"},
      {kScroll, false, "scroll"},
      {kResizable, false, "resizable"},
      {kFollowsResizable, false, "after-resizable"},
      {kIcon, false, "icon"},
      {kMarked, false, "marked"},
      {kLineBreak, false, "line-break"},
      {kTree, false, "tree"},
      {kHasPicture, false, "picture"},
      {kHasFieldNumber, false, "field-number"},
      {kHasHeader, false, "header"},
      {kCellColours, true, "cell-colours"},
      {kTransparentIcon, true, "transparent-icon"},
      {kTreeLines, true, "tree-L"},
      {kTreeOffsetOne, true, "tree-1"},
      {kTreeRoot, true, "tree-R"},
      {kTreeBoxes, true, "tree-B"},
      {kTreeIndent, true, "tree-I"},
      {kLetterY, true, "Y"},
      {kLetterZ, true, "Z"},
      {kLetterP, true, "P"},
      {kLetterQ, true, "Q"},
      {kLetterH, true, "H"},
      {kHasColours, true, "colours"},
  };
  std::string names;
  for (const auto& n : kNames) {
    // word_b chooses which flags word the bit is tested in.
    if (!((n.word_b ? column.flags_b : column.flags_a) & n.bit)) continue;
    if (!names.empty()) names += ',';
    names += n.name;
  }
  return names;
}

}  // namespace sums::ui
