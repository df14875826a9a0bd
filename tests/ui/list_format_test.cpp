/*
 * Checks ParseListFormat on list FORMAT strings. Each column gets a width, alignments, indents, a
 * header, a picture and flags, and the parser derives left and right edges, field numbers, the
 * total width and the fixed-column count from them. Modifier letters, colour lists, quoted text,
 * groups with line breaks and unit scaling are covered as well. Empty, truncated, unknown or
 * oversized input always yields a column list instead of an error.
 */
#include "ui/list_format.h"

#include <gtest/gtest.h>

namespace {

using namespace sums::ui;

TEST(ListFormat, WorkedExamples) {
  // The format reads as width 20, 'C' centred, '|' right border, '_' underline and an @s5@
  // picture. With no ~header~, header_align follows the data alignment.
  ListFormat calc = ParseListFormat("20C|_@s5@");
  ASSERT_EQ(calc.columns.size(), 1u);
  const ListColumn& b = calc.columns[0];
  EXPECT_EQ(b.width, 20);
  EXPECT_EQ(b.data_align(), Align::kCenter);
  EXPECT_EQ(b.header_align(), Align::kCenter);
  EXPECT_TRUE(b.has(kRightBorder) && b.has(kUnderline) && b.has(kHasPicture));
  EXPECT_EQ(b.picture, "@s5");
  EXPECT_FALSE(b.header);

  ListFormat browse =
      ParseListFormat("32L(2)|M~ID~C(0)@n-14@55L(2)|M~Name~C(0)@S20@80L(2)|M~Suburb~C(0)@s20@");
  ASSERT_EQ(browse.columns.size(), 3u);
  const ListColumn& id = browse.columns[0];
  EXPECT_EQ(id.width, 32);
  EXPECT_EQ(id.data_align(), Align::kLeft);
  EXPECT_EQ(id.data_indent, 2);
  EXPECT_EQ(id.header_align(), Align::kCenter);
  EXPECT_EQ(id.header_indent, 0);
  EXPECT_EQ(id.header, "ID");
  EXPECT_EQ(id.picture, "@n-14");
  EXPECT_TRUE(id.has(kRightBorder) && id.has(kResizable));
  EXPECT_FALSE(id.has(kFollowsResizable));
  const ListColumn& name = browse.columns[1];
  EXPECT_EQ(name.header, "Name");
  EXPECT_EQ(name.picture, "@S20");
  // Columns after a resizable one are flagged kFollowsResizable; the resizable one itself is not.
  EXPECT_TRUE(name.has(kFollowsResizable));
  // left is the running sum of widths, 32. right is left + width - 1, plus one for the border: 32
  // + 55 - 1 + 1 = 87.
  EXPECT_EQ(name.left, 32);
  EXPECT_EQ(name.offset, 32);
  EXPECT_EQ(name.right, 87);
  // Fields count columns from 1.
  EXPECT_EQ(name.field, 2);
  EXPECT_EQ(browse.columns[2].number, 2);
  EXPECT_EQ(browse.columns[2].left, 87);
  EXPECT_EQ(browse.total_width, 167);
  EXPECT_EQ(browse.fixed_count, 0);
  EXPECT_EQ(browse.marked_column, -1);
}

TEST(ListFormat, NeverRejectsAndSplitsOnUnknownCharacters) {
  EXPECT_TRUE(ParseListFormat("").columns.empty());

  // A zero-width column is flagged both kZeroWidth and kFixed and counts toward fixed_count. Its
  // right edge is 0 + 0 - 1 = -1.
  ListFormat zero = ParseListFormat("0L");
  ASSERT_EQ(zero.columns.size(), 1u);
  EXPECT_EQ(zero.columns[0].width, 0);
  EXPECT_EQ(zero.columns[0].right, -1);
  EXPECT_TRUE(zero.columns[0].has(kZeroWidth) && zero.columns[0].has(kFixed));
  EXPECT_EQ(zero.fixed_count, 1);

  // 'X' is not a modifier, so it starts a new column with width 0 and default left alignment, at
  // left 20.
  ListFormat split = ParseListFormat("20C|X");
  ASSERT_EQ(split.columns.size(), 2u);
  EXPECT_EQ(split.columns[1].width, 0);
  EXPECT_EQ(split.columns[1].data_align(), Align::kLeft);
  EXPECT_EQ(split.columns[1].left, 20);
  EXPECT_EQ(split.columns[1].field, 2);

  // Header alignment only straight after the closing '~': here the 'C' after
  // '|' starts a new zero-width, centred column.
  ListFormat late = ParseListFormat("20L~Hd~|C");
  ASSERT_EQ(late.columns.size(), 2u);
  EXPECT_EQ(late.columns[0].header_align(), Align::kLeft);
  EXPECT_EQ(late.columns[1].data_align(), Align::kCenter);
  EXPECT_EQ(ParseListFormat("20L~Hd~R(3)").columns[0].header_align(), Align::kRight);
  EXPECT_EQ(ParseListFormat("20L~Hd~R(3)").columns[0].header_indent, 3);
  // An indent given with the data alignment carries over to the header when no header alignment
  // follows it.
  EXPECT_EQ(ParseListFormat("20L(5)~Hd~").columns[0].header_indent, 5);

  // An empty header is no header; a negative width is a zero width.
  EXPECT_FALSE(ParseListFormat("20L~~").columns[0].header);
  EXPECT_EQ(ParseListFormat("-5R").columns[0].width, 0);
}

TEST(ListFormat, TruncatedFormatsEndCleanly) {
  struct Case {
    const char* format;
    size_t columns;
  } cases[] = {
      {"20", 1},   {"20C(", 1},     {"20C(3", 1},    {"20C@abc", 1}, {"20C~head", 1}, {"20CQ'ab", 1},
      {"20CQ", 1}, {"20CE(1,2", 1}, {"20CT(L", 1},   {"20C#5", 1},   {"20CZ(", 1},    {"[", 0},
      {"[20L", 1}, {"[20L](", 1},   {"20C~h~C(", 1}, {"20CS(", 1},   {"-", 1},        {"20CE", 2},
  };
  // Each format stops mid-token; parsing must still end and count the columns seen so far, with a
  // lone "[" giving none.
  for (const auto& c : cases) {
    ListFormat f = ParseListFormat(c.format);
    EXPECT_EQ(f.columns.size(), c.columns) << c.format;
  }
  // An unterminated picture keeps the text it has.
  ListFormat pic = ParseListFormat("20C@abc");
  EXPECT_EQ(pic.columns[0].picture, "@abc");
  EXPECT_EQ(ParseListFormat("20C~head").columns[0].header, "head");
}

TEST(ListFormat, ColumnModifiers) {
  // E() takes four comma-separated colours and the 'H' suffix marks hex. An empty slot is
  // kNoColour, and a list with all four empty gives no colour array.
  ListFormat c1 = ParseListFormat("10LE(,,0FFH)");
  ASSERT_TRUE(c1.columns[0].colours);
  EXPECT_EQ((*c1.columns[0].colours)[0], kNoColour);
  EXPECT_EQ((*c1.columns[0].colours)[1], kNoColour);
  EXPECT_EQ((*c1.columns[0].colours)[2], 0xFF);
  EXPECT_EQ((*c1.columns[0].colours)[3], kNoColour);
  EXPECT_FALSE(ParseListFormat("10LE(,,,)").columns[0].colours);
  // Lowercase 'e' works too, and negative decimals are kept as given.
  auto c2 = ParseListFormat("10Le(12,-1,8000000H,7)").columns[0];
  ASSERT_TRUE(c2.colours);
  EXPECT_EQ((*c2.colours)[0], 12);
  EXPECT_EQ((*c2.colours)[1], -1);
  EXPECT_EQ((*c2.colours)[2], 0x8000000);
  EXPECT_EQ((*c2.colours)[3], 7);

  // Inside Q quotes a doubled quote stands for one quote; 'q' with double quotes works the same
  // way.
  EXPECT_EQ(ParseListFormat("10LQ'it''s'").columns[0].quoted_text, "it's");
  EXPECT_EQ(ParseListFormat("10Lq\"say \"\"hi\"\"\"").columns[0].quoted_text, "say \"hi\"");

  // Many modifiers are packed onto one column; the second column starts at "20R".
  ListFormat f = ParseListFormat("10L#3#?*JT(L1RBI)YZ(4)PH(6)S(7)F20R@a@@b@");
  ASSERT_EQ(f.columns.size(), 2u);
  const ListColumn& c = f.columns[0];
  EXPECT_EQ(c.field, 3);
  EXPECT_EQ(f.columns[1].field, 4);  // fields continue after an explicit one
  EXPECT_EQ(f.marked_column, 0);
  EXPECT_TRUE(c.has(kCellColours) && c.has(kIcon) && c.has(kTransparentIcon) && c.has(kTree));
  EXPECT_TRUE(c.has(kTreeLines) && c.has(kTreeOffsetOne) && c.has(kTreeRoot) && c.has(kTreeBoxes) &&
              c.has(kTreeIndent));
  EXPECT_TRUE(c.has(kLetterY) && c.has(kLetterZ) && c.has(kLetterP) && c.has(kLetterH));
  EXPECT_EQ(c.z_value, 4);
  EXPECT_EQ(c.h_value, 6);
  EXPECT_EQ(c.scroll_width, 7);
  // S(7) sets the scroll width and also marks the column fixed and the whole format as scrolling.
  EXPECT_TRUE(c.has(kScroll) && c.has(kFixed));
  EXPECT_TRUE(f.has_scroll);
  EXPECT_EQ(f.fixed_count, 1);
  EXPECT_EQ(f.columns[1].picture, "@a");  // the first picture holds
}

TEST(ListFormat, GroupsLineBreaksAndUnits) {
  // '[' and ']' group columns, with an optional (width) after the ']'; '/' starts a new line
  // inside a group.
  ListFormat f = ParseListFormat("5L[20L30R/40C](0)[10L10L]|~Both~C_M8L");
  ASSERT_EQ(f.columns.size(), 7u);
  ASSERT_EQ(f.groups.size(), 2u);
  const ListGroup& g1 = f.groups[0];
  EXPECT_TRUE(g1.has_width);
  EXPECT_EQ(g1.width, 0);
  // first_column is a zero-based index: "5L" is column 0, so the group starts at 1 and holds three
  // columns.
  EXPECT_EQ(g1.first_column, 1);
  EXPECT_EQ(g1.column_count, 3);
  EXPECT_EQ(f.columns[3].left, 5);  // line break: back to the group's left edge
  EXPECT_EQ(f.columns[3].row, 1);
  EXPECT_EQ(f.columns[3].group, 0);
  const ListGroup& g2 = f.groups[1];
  EXPECT_EQ(g2.left, 5);
  EXPECT_EQ(g2.width, 21);  // 10 + 10, plus one border width
  EXPECT_EQ(g2.header, "Both");
  EXPECT_EQ(g2.header_align(), Align::kCenter);
  EXPECT_TRUE(g2.has(kUnderline) && g2.has(kResizable));
  // The last column starts after the second group: 5 + 21 = 26.
  EXPECT_EQ(f.columns[6].left, 26);
  EXPECT_TRUE(f.columns[6].has(kFollowsResizable));
  EXPECT_EQ(f.columns[6].group, -1);
  // The total is 26 plus the last column's 8.
  EXPECT_EQ(f.total_width, 34);

  ListUnits units;
  // x is scaled by 3/2, so width 20 becomes 30 and indent 4 becomes 6. The row after '/' gets top
  // = row_height, 16.
  units.x_num = 3;
  units.x_den = 2;
  units.row_height = 16;
  ListFormat scaled = ParseListFormat("[20L(4)/10R]", units);
  EXPECT_EQ(scaled.columns[0].width, 30);
  EXPECT_EQ(scaled.columns[0].data_indent, 6);
  EXPECT_EQ(scaled.columns[1].top, 16);
}

TEST(ListFormat, HugeNumbersStayBounded) {
  // Numbers far beyond int range must not overflow: the left and right edges stay positive and
  // ordered.
  ListFormat f = ParseListFormat("99999999999999999999L99999999999999999999R#99999999999999999999#");
  ASSERT_EQ(f.columns.size(), 2u);
  EXPECT_GT(f.columns[1].left, 0);
  EXPECT_GT(f.columns[1].right, f.columns[1].left);
}

}  // namespace
