/*
 * Builds a reduced column layout from a list format string for drawing and hit-testing, and finds
 * the column under a horizontal offset. FormatReader is a cursor with helpers for numbers,
 * parenthesised arguments, delimited text and quoted text. ColumnModifier and SharedModifier each
 * consume one modifier, keep alignment, indent, border, underline, header and picture, and skip
 * the rest together with their arguments. ParseListColumns walks the format once, placing columns
 * side by side from offset 0 and numbering fields from 0.
 */
#include "ui/list_layout.h"

#include <cctype>

namespace sums::ui {

namespace {

class FormatReader {
 public:
  // The reader keeps a reference, so the text must outlive it.
  explicit FormatReader(const std::string& text) : s_(text) {}
  bool AtEnd() const { return pos_ >= s_.size(); }
  // At the end, Peek and Next give '\0', which matches no modifier or digit, so callers need no
  // AtEnd check.
  char Peek() const { return AtEnd() ? '\0' : s_[pos_]; }
  char Next() { return AtEnd() ? '\0' : s_[pos_++]; }

  int Number() {
    bool negative = false;
    if (Peek() == '-') {
      negative = true;
      ++pos_;
    }
    long value = 0;
    while (std::isdigit(static_cast<unsigned char>(Peek()))) {
      // Digits past the bound are consumed but ignored, so "12345678" gives 1234567.
      if (value < 1000000)
        value = value * 10 + (Next() - '0');
      else
        Next();
    }
    return static_cast<int>(negative ? -value : value);
  }
  // Skips "( ... )" when the next character opens it; returns its number.
  int Parenthesised() {
    if (Peek() != '(') return 0;
    ++pos_;
    const int value = Number();
    while (!AtEnd() && Peek() != ')') ++pos_;
    if (Peek() == ')') ++pos_;
    return value;
  }
  std::string UpTo(char end) {
    std::string text;
    while (!AtEnd() && Peek() != end) text.push_back(Next());
    if (Peek() == end) ++pos_;
    return text;
  }
  void SkipQuoted() {
    const char quote = Peek();
    if (quote != '\'' && quote != '"') return;
    ++pos_;
    while (!AtEnd()) {
      if (Next() == quote) {
        if (Peek() == quote) {
          ++pos_;
          continue;
        }
        return;
      }
    }
  }

 private:
  const std::string& s_;
  std::size_t pos_ = 0;
};

// An unknown character gives Left with *known false.
Align AlignOf(char c, bool* known) {
  *known = true;
  switch (c) {
    case 'L':
      return Align::Left;
    case 'R':
      return Align::Right;
    case 'C':
      return Align::Center;
    case 'D':
      return Align::Decimal;
    default:
      *known = false;
      return Align::Left;
  }
}

// Modifiers common to columns and groups. Returns false when `c` is none.
bool SharedModifier(FormatReader& r, char c, ListColumn* col) {
  switch (c) {
    case 'M':
    case 'm':
    case 'F':
    case 'f':
      r.Next();
      return true;
    case 'S':
    case 's':
      r.Next();
      r.Parenthesised();
      return true;
    case 'H':
    case 'h':
      r.Next();
      r.Parenthesised();
      return true;
    case '|':
      r.Next();
      col->right_border = true;
      return true;
    case '_':
      r.Next();
      col->underline = true;
      return true;
    case '~': {
      r.Next();
      col->header = r.UpTo('~');
      bool known;
      // The header takes an alignment only from a letter straight after the closing '~'.
      const Align a = AlignOf(r.Peek(), &known);
      if (known) {
        r.Next();
        col->header_align = a;
        if (r.Peek() == '(') col->header_indent = r.Parenthesised();
      }
      return true;
    }
    default:
      return false;
  }
}

bool ColumnModifier(FormatReader& r, char c, ListColumn* col, int* explicit_field) {
  switch (c) {
    case 'E':
    case 'e':
      r.Next();
      if (r.Peek() == '(') r.UpTo(')');
      return true;
    case '/':
    case '?':
    case '*':
    case 'I':
    case 'i':
    case 'J':
    case 'j':
    case 'Y':
    case 'y':
    case 'P':
    case 'p':
      r.Next();
      return true;
    case '@':
      r.Next();
      // The first picture is kept; later ones are consumed and dropped.
      if (col->picture.empty())
        col->picture = "@" + r.UpTo('@');
      else
        r.UpTo('@');
      return true;
    case '#':
      r.Next();
      *explicit_field = r.Number();
      r.UpTo('#');
      return true;
    case 'Z':
    case 'z':
      r.Next();
      r.Parenthesised();
      return true;
    case 'Q':
    case 'q':
      r.Next();
      r.SkipQuoted();
      return true;
    case 'T':
    case 't':
      r.Next();
      if (r.Peek() == '(') r.UpTo(')');
      return true;
    default:
      return SharedModifier(r, c, col);
  }
}

}  // namespace

std::vector<ListColumn> ParseListColumns(const std::string& format) {
  std::vector<ListColumn> columns;
  FormatReader r(format);
  int offset = 0;
  int next_field = 0;
  std::size_t group_start = 0;
  bool in_group = false;
  while (!r.AtEnd()) {
    const char c = r.Peek();
    if (c == '[') {
      r.Next();
      in_group = true;
      group_start = columns.size();
      continue;
    }
    // A ']' outside a group is read as a column's alignment letter, which gives Left.
    if (c == ']' && in_group) {
      r.Next();
      in_group = false;
      if (r.Peek() == '(') r.Parenthesised();
      // The group's own modifiers (header, border) apply to the group box;
      // columns keep theirs.
      ListColumn group;
      // The group's modifiers go into a column that is thrown away, so member columns keep their
      // own. The group width is skipped too, and columns after the group continue from the sum of
      // member widths.
      while (!r.AtEnd() && SharedModifier(r, r.Peek(), &group)) {
      }
      (void)group_start;
      continue;
    }
    ListColumn col;
    int width = r.Number();
    if (width < 0) width = 0;
    bool known;
    // Whatever character follows the width is consumed as the alignment, even a modifier letter;
    // at the end, '\0' gives Left.
    col.align = AlignOf(r.Next(), &known);
    col.header_align = col.align;
    if (r.Peek() == '(') col.indent = col.header_indent = r.Parenthesised();
    int explicit_field = 0;
    while (!r.AtEnd() && ColumnModifier(r, r.Peek(), &col, &explicit_field)) {
    }
    col.left = offset;
    col.width = width;
    // "#3#" gives field 2 and the next unnumbered column 3. An explicit 0 or a negative number is
    // ignored.
    col.field = explicit_field > 0 ? explicit_field - 1 : next_field;
    next_field = col.field + 1;
    // Line breaks are skipped, so columns always sit side by side.
    offset += width;
    columns.push_back(std::move(col));
  }
  return columns;
}

// Zero-width columns are never hit, and the first column whose [left, left + width) holds x wins.
// With widths 20 and 30, x = 20 gives column 1.
int ColumnAt(const std::vector<ListColumn>& columns, int x) {
  if (x < 0) return -1;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].width > 0 && x >= columns[i].left && x < columns[i].left + columns[i].width)
      return static_cast<int>(i);
  }
  return -1;
}

}  // namespace sums::ui
