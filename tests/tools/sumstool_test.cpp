/*
 * Checks the top level of sumstool: --help exits 0 with usage, while no command or an unknown one
 * exits 2 and the latter is named on standard error.
 */
#include <gtest/gtest.h>

#include "tests/tools/run_tool.h"

using sums::test::RunTool;

TEST(Sumstool, HelpAndUsageErrors) {
  auto help = RunTool({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("usage: sumstool"), std::string::npos);

  auto none = RunTool({});
  EXPECT_EQ(none.exit_code, 2);

  auto unknown = RunTool({"no-such-command"});
  EXPECT_EQ(unknown.exit_code, 2);
  EXPECT_NE(unknown.err.find("unknown command"), std::string::npos);
}
