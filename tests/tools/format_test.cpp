/*
 * Runs "sumstool format" or "sumstool deformat" with a value and a picture and compares the
 * printed text, blanks included. The date cases show that a day number and a date text name the
 * same day both ways: 73330 prints as 10/05/01, and 10/05/2001 deformats to 73330. A bad picture
 * exits 1 after an empty line; too few arguments exit 2.
 */
#include <gtest/gtest.h>

#include "tests/tools/run_tool.h"

using sums::test::RunTool;

namespace {

// In deformat, the parentheses in "(1,234.50)" make the value negative.
TEST(SumstoolFormat, FormatsAndDeformatsKeepingBlanks) {
  struct Case {
    const char *cmd, *value, *picture, *want;
  } cases[] = {
      {"format", "1234567", "@n-14", "     1,234,567\n"},
      {"format", "-0.5", "@n-10.2", "     -0.50\n"},
      {"format", "abcdefg", "@s5", "abcde\n"},
      {"format", "ab", "@s5", "ab   \n"},
      {"format", "2001-10-05", "@d3", "OCT  5,2001\n"},
      {"format", "73330", "@d1", "10/05/01\n"},
      {"format", "13:07:45", "@t6", " 1:07:45PM\n"},
      {"deformat", "  (1,234.50)", "@n(12.2)", "-1234.50\n"},
      {"deformat", "10/05/2001", "@d2", "73330\n"},
      {"deformat", " 1:07PM", "@t3", "4722001\n"},
  };
  for (const auto& c : cases) {
    auto r = RunTool({c.cmd, c.value, c.picture});
    EXPECT_EQ(r.exit_code, 0) << c.cmd << " " << c.value << " " << c.picture << ": " << r.err;
    EXPECT_EQ(r.out, c.want) << c.cmd << " " << c.value << " " << c.picture;
  }
}

TEST(SumstoolFormat, InvalidPictureAndUsage) {
  auto bad = RunTool({"format", "12", "@x5"});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(bad.out, "\n");
  EXPECT_NE(bad.err.find("invalid picture"), std::string::npos);
  EXPECT_EQ(RunTool({"deformat", "12"}).exit_code, 2);
  EXPECT_EQ(RunTool({"format"}).exit_code, 2);
  auto help = RunTool({"format", "--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("usage: sumstool format"), std::string::npos);
}

}  // namespace
