/*
 * Runs "sumstool listformat" on a list-box format string and checks its dump: one line per column
 * with width, left offset, alignments, field number and flags, then a totals line. Left offsets
 * add up the widths before: 0, then 32, then 32 + 20 = 52. Bracketed groups add row and group
 * lines.
 */
#include <gtest/gtest.h>

#include "tests/tools/run_tool.h"

using sums::test::RunTool;

TEST(ListformatTool, PrintsOneLinePerColumn) {
  auto r = RunTool({"listformat", "32L(2)|M~ID~C(0)@n-14@20C|X"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "column 1: width 32 left 0 data L(2) header C(0) field 1 flags border,resizable,picture,header "
            "header \"ID\" picture \"@n-14\"\n"
            "column 2: width 20 left 32 data C(0) header C(0) field 2 flags border,after-resizable\n"
            "column 3: width 0 left 52 data L(0) header L(0) field 3 flags fixed,zero-width\n"
            "columns 3 fixed 1 scroll no marked 0 total-width 52\n");

  auto g = RunTool({"listformat", "[10L10L/5C](30)|~G~"});
  ASSERT_EQ(g.exit_code, 0);
  EXPECT_NE(g.out.find("row 1 group 1"), std::string::npos) << g.out;
  EXPECT_NE(g.out.find("group 1: columns 1-3 width 31 left 0 (given) header L(0) \"G\" flags border"),
            std::string::npos)
      << g.out;
}

TEST(ListformatTool, UsageErrors) {
  EXPECT_EQ(RunTool({"listformat"}).exit_code, 2);
  // Exactly one format argument is accepted; none or two exit 2.
  EXPECT_EQ(RunTool({"listformat", "a", "b"}).exit_code, 2);
  auto help = RunTool({"listformat", "--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("usage: sumstool listformat"), std::string::npos);
}
