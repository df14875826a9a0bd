// sumstool listformat FORMAT: shows how a list format string is parsed, one
// line per column, then the groups and the list-wide figures.
#include <cstdio>
#include <string>

#include "tools/sumstool/command.h"
#include "ui/list_format.h"

namespace sums::tool {
namespace {

// Quotes a text for display: printable bytes as they are, others as \xNN.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// kNoColour prints as "none". Any other value prints as eight upper-case hex digits plus H, via
// the unsigned cast, so 255 gives 000000FFH.
std::string Colour(int32_t v) {
  if (v == ui::kNoColour) return "none";
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08XH", static_cast<uint32_t>(v));
  return buf;
}

int Run(const Args& args);

const Command kCommand = {
    "listformat",
    "show how a list format string lays out its columns",
    "usage: sumstool listformat FORMAT\n"
    "\n"
    "Parses FORMAT as a list control's format string and prints one line per\n"
    "column: its number, width, left edge, data and header alignment with their\n"
    "indents, source field, flags by name, header text and picture, then one line\n"
    "per group and a summary. Widths are in dialog units, as written.\n"
    "Example: sumstool listformat '32L(2)|M~ID~C(0)@n-14@55L(2)|M~Name~C(0)@S20@'\n",
    Run,
};

int Run(const Args& args) {
  // Exactly one argument is accepted; the message tells a missing FORMAT from extra arguments.
  if (args.size() != 1)
    return UsageError(kCommand, args.empty() ? "FORMAT is missing" : "too many arguments");
  ui::ListFormat list = ui::ParseListFormat(args[0]);
  for (const auto& c : list.columns) {
    // Column and group numbers are printed 1-based: number 0 shows as "column 1".
    std::printf("column %d: width %d left %d data %s(%d) header %s(%d) field %d", c.number + 1, c.width,
                c.left, ui::AlignName(c.data_align()), c.data_indent, ui::AlignName(c.header_align()),
                c.header_indent, c.field);
    std::string flags = ui::ColumnFlagNames(c);
    // A dash stands in for an empty flag list so every line keeps the same shape.
    std::printf(" flags %s", flags.empty() ? "-" : flags.c_str());
    if (c.header) std::printf(" header %s", Quoted(*c.header).c_str());
    if (c.picture) std::printf(" picture %s", Quoted(*c.picture).c_str());
    // The row appears only when nonzero, and the group only when it is not negative.
    if (c.row) std::printf(" row %d", c.row);
    if (c.group >= 0) std::printf(" group %d", c.group + 1);
    if (c.has(ui::kScroll)) std::printf(" scroll-width %d", c.scroll_width);
    if (c.has(ui::kLetterZ)) std::printf(" z %d", c.z_value);
    if (c.has(ui::kLetterH)) std::printf(" h %d", c.h_value);
    if (c.quoted_text) std::printf(" quoted %s", Quoted(*c.quoted_text).c_str());
    // All four colour slots are printed, comma-separated, each through Colour.
    if (c.colours)
      std::printf(" colours %s,%s,%s,%s", Colour((*c.colours)[0]).c_str(), Colour((*c.colours)[1]).c_str(),
                  Colour((*c.colours)[2]).c_str(), Colour((*c.colours)[3]).c_str());
    std::printf("\n");
  }
  for (size_t i = 0; i < list.groups.size(); ++i) {
    const auto& g = list.groups[i];
    // The range ends at first_column + column_count in 1-based terms: first_column 0 with
    // column_count 3 prints "columns 1-3".
    std::printf("group %zu: columns %d-%d width %d left %d%s header %s(%d)", i + 1, g.first_column + 1,
                g.first_column + g.column_count, g.width, g.left, g.has_width ? " (given)" : "",
                ui::AlignName(g.header_align()), g.header_indent);
    if (g.header) std::printf(" %s", Quoted(*g.header).c_str());
    std::string flags;
    // Appends a flag name only when set, separating names with commas.
    auto add = [&flags](bool on, const char* name) {
      if (!on) return;
      if (!flags.empty()) flags += ',';
      flags += name;
    };
    add(g.has(ui::kRightBorder), "border");
    add(g.has(ui::kUnderline), "underline");
    add(g.has(ui::kFixed), "fixed");
    add(g.has(ui::kScroll), "scroll");
    add(g.has(ui::kResizable), "resizable");
    std::printf(" flags %s\n", flags.empty() ? "-" : flags.c_str());
  }
  // marked_column is printed 1-based, so a value of -1 shows as 0.
  std::printf("columns %zu fixed %d scroll %s marked %d total-width %d\n", list.columns.size(),
              list.fixed_count, list.has_scroll ? "yes" : "no", list.marked_column + 1, list.total_width);
  return 0;
}

// This object is constructed during static initialization with kCommand, which is defined above it
// in this file.
const CommandRegistration kRegistration(kCommand);

}  // namespace
}  // namespace sums::tool
