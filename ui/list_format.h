// List format strings: the text that says how a list control lays out the
// fields of its queue rows in columns (width, alignment, header, picture,
// borders, colours, icons, tree lines, grouping).
//
// ParseListFormat() turns a format into column and group records. The parser
// never rejects a format: a character that is no modifier ends the current
// column and starts the next one (see ParseListFormat). Drawing, hit-testing
// and resizing are the window system's business; it reads the records here.
//
// Ownership and threads: a ListFormat is a plain value owned by its list; the
// parser keeps no state, so any thread may parse while others do.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sums::ui {

// Alignment of a cell's data or of its header (the format letters L R C D).
enum class Align : uint8_t { kLeft = 0, kRight = 1, kCenter = 2, kDecimal = 3 };

// Flags word A of a column (and, for the shared modifiers, of a group).
enum ColumnFlagA : uint32_t {
  kDataAlignMask = 0x3,   // bits 0-1: data Align
  kHeaderAlignShift = 2,  // bits 2-3: header Align
  kHeaderAlignMask = 0xC,
  kRightBorder = 1u << 4,        // |
  kUnderline = 1u << 5,          // _
  kFixed = 1u << 6,              // F, and every zero-width column
  kScroll = 1u << 7,             // S
  kResizable = 1u << 8,          // M
  kIcon = 1u << 9,               // I or J
  kMarked = 1u << 10,            // ?
  kLineBreak = 1u << 11,         // /
  kTree = 1u << 12,              // T
  kHasPicture = 1u << 13,        // @picture@
  kHasFieldNumber = 1u << 14,    // #n#
  kFollowsResizable = 1u << 15,  // the column before this one is resizable
  kZeroWidth = 1u << 16,         // width below 1
  kHasHeader = 1u << 17,         // ~text~ with some text
};

// Flags word B: per-cell colours, icon and tree options, letter flags.
enum ColumnFlagB : uint32_t {
  kCellColours = 1u << 0,      // * : colours come with each row
  kTransparentIcon = 1u << 1,  // J
  kTreeLines = 1u << 2,        // T(L)
  kTreeRoot = 1u << 3,         // T(R)
  kTreeBoxes = 1u << 4,        // T(B)
  kTreeIndent = 1u << 5,       // T(I)
  kTreeOffsetOne = 1u << 6,    // T(1)
  kLetterY = 1u << 7,          // Y
  kLetterZ = 1u << 8,          // Z(n), number in z_value
  kLetterP = 1u << 9,          // P
  kLetterQ = 1u << 10,         // Q'text', text in quoted_text
  kLetterH = 1u << 11,         // H(n), number in h_value
  kHasColours = 1u << 12,      // E(...) left at least one colour set
};

// A colour value of an E(...) modifier; kNoColour where none was given.
constexpr int32_t kNoColour = -1 - 0x7FFFFFFF;  // INT32_MIN, which no colour uses

// Converts the format's dialog units to the list's device units. The default
// keeps dialog units (what sumstool shows). A window passes its own factors.
struct ListUnits {
  int x_num = 1, x_den = 1;  // device x = dialog x * x_num / x_den
  int row_height = 1;        // device height of one row (for line breaks)
  int border_width = 1;      // device width of a group's right border
  int ToDeviceX(int dialog) const;
};

struct ListColumn {
  int left = 0;          // left edge within the list (device units)
  int top = 0;           // top edge: row * row_height
  int right = 0;         // right edge: left + width, or left - 1 for a zero width
  int width = 0;         // device units; 0 for a zero-width column
  int row = 0;           // 0, or the line (after line breaks inside a group)
  uint32_t flags_a = 0;  // ColumnFlagA
  uint32_t flags_b = 0;  // ColumnFlagB
  int data_indent = 0;
  int header_indent = 0;
  std::optional<std::string> header;              // absent when no header text
  std::optional<std::string> picture;             // display picture text, e.g. "@n-14"
  int field = 0;                                  // 1-based field of the queue row shown here
  std::optional<std::array<int32_t, 4>> colours;  // E(...), kNoColour = none
  std::optional<std::string> quoted_text;         // Q'...'
  int scroll_width = 0;                           // S(width), device units
  int z_value = 0;                                // Z(n)
  int h_value = 0;                                // H(n)
  int number = 0;                                 // 0-based position in the format
  int offset = 0;                                 // running sum of the widths before this column
  int group = -1;                                 // index into ListFormat::groups, or -1

  Align data_align() const { return static_cast<Align>(flags_a & kDataAlignMask); }
  Align header_align() const { return static_cast<Align>((flags_a & kHeaderAlignMask) >> kHeaderAlignShift); }
  bool has(ColumnFlagA f) const { return flags_a & f; }
  bool has(ColumnFlagB f) const { return flags_b & f; }
};

// Columns enclosed in [ ... ], sharing a header, border and underline.
struct ListGroup {
  int left = 0;
  int right = 0;
  int width = 0;
  bool has_width = false;  // [..](width) gave the width
  uint32_t flags_a = 0;    // shared-modifier flags (border, underline, ...)
  uint32_t flags_b = 0;
  int header_indent = 0;
  std::optional<std::string> header;
  int scroll_width = 0;
  int h_value = 0;
  int first_column = 0;  // index of the first member in ListFormat::columns
  int column_count = 0;

  Align header_align() const { return static_cast<Align>((flags_a & kHeaderAlignMask) >> kHeaderAlignShift); }
  bool has(ColumnFlagA f) const { return flags_a & f; }
};

struct ListFormat {
  std::vector<ListColumn> columns;  // in format order
  std::vector<ListGroup> groups;
  int fixed_count = 0;  // columns flagged F or of zero width
  bool has_scroll = false;
  int marked_column = -1;  // index of the column marked with ?, or -1
  int total_width = 0;
};

// Parses `format` into column and group records. Never fails: every byte is
// consumed, unknown characters end a column (the next column starts there
// with width 0 and takes that character as its alignment letter), and
// unterminated texts run to the end of the format.
ListFormat ParseListFormat(std::string_view format, const ListUnits& units = {});

// Names of the set flags, comma separated ("border,underline,resizable"), for
// showing a parsed column.
std::string ColumnFlagNames(const ListColumn& column);

// "L", "R", "C" or "D".
const char* AlignName(Align align);

}  // namespace sums::ui
