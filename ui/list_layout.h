// The column layout a list control draws and hit-tests: for each column its
// horizontal place and width in dialog units, alignment, indent, border,
// underline, header and display picture, and the queue field it shows.
//
// Built from a list format string. This reader keeps only what drawing and
// hit-testing need; it follows the format grammar closely enough to place
// columns exactly (widths, groups, modifiers with arguments) and never
// rejects a format: a character that is not a modifier ends the column and
// starts the next one, as the grammar says.
//
// Pure functions; safe from any thread.
#pragma once

#include <string>
#include <vector>

namespace sums::ui {

enum class Align { Left = 0, Right = 1, Center = 2, Decimal = 3 };

struct ListColumn {
  int left = 0;   // dialog units from the list's left edge
  int width = 0;  // dialog units; 0 for a zero-width column
  Align align = Align::Left;
  Align header_align = Align::Left;
  int indent = 0;
  int header_indent = 0;
  bool right_border = false;
  bool underline = false;
  std::string header;   // empty: no header
  std::string picture;  // empty: no picture
  int field = 0;        // 0-based queue field shown
};

std::vector<ListColumn> ParseListColumns(const std::string& format);

// Index of the column at horizontal offset `x` (dialog units from the list's
// left edge, after horizontal scrolling), or -1 when x is past the last one.
int ColumnAt(const std::vector<ListColumn>& columns, int x);

}  // namespace sums::ui
