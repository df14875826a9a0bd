/*
 * Runs "sumstool eval" on one expression and checks the value on standard output, or a numbered
 * error on standard error with exit status 1. Values given as --bind NAME=VALUE are read as
 * variables in the expression. No expression, two expressions or a malformed --bind exit 2.
 */
#include <gtest/gtest.h>

#include "tests/tools/run_tool.h"

using sums::test::RunTool;

TEST(SumstoolEval, PrintsValuesAndNumberedErrors) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string out;
    std::string err;
  };
  // DATE takes month, day and year here, so DATE(2, 29, 2000) gives year 2000 and month 2, and
  // their sum is 2002.
  const Case cases[] = {
      {{"eval", "1 + 2 * 3"}, 0, "7\n", ""},
      {{"eval", "'  padded  '"}, 0, "  padded  \n", ""},
      {{"eval", "FORMAT(1234.5, @n10.2)"}, 0, "  1,234.50\n", ""},
      {{"eval", "YEAR(DATE(2, 29, 2000)) + MONTH(DATE(2, 29, 2000))"}, 0, "2002\n", ""},
      {{"eval", "-1 + 3"}, 0, "2\n", ""},
      {{"eval", "--bind", "N=Smith", "--bind", "ID=101", "SUB(N, 1, 1) = 'S' AND ID > 100"}, 0, "1\n", ""},
      {{"eval", "1 +"}, 1, "", "error 800: Invalid expression for EVALUATE\n"},
      {{"eval", "X + 1"}, 1, "", "error 801: No BIND on variable (X)\n"},
  };
  for (const auto& c : cases) {
    auto r = RunTool(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args.back();
    EXPECT_EQ(r.out, c.out) << c.args.back();
    EXPECT_EQ(r.err, c.err) << c.args.back();
  }
  EXPECT_EQ(RunTool({"eval"}).exit_code, 2);
  EXPECT_EQ(RunTool({"eval", "1", "2"}).exit_code, 2);
  EXPECT_EQ(RunTool({"eval", "--bind", "bad", "1"}).exit_code, 2);
}

// The result depends on the day the check runs, so it only compares against a fixed past date and
// checks that AGE gives a non-empty value.
TEST(SumstoolEval, TodayAndAgeAreDates) {
  auto today = RunTool({"eval", "TODAY() > DATE(1, 1, 2020) AND AGE(DATE(1, 1, 2000)) <> ''"});
  EXPECT_EQ(today.exit_code, 0);
  EXPECT_EQ(today.out, "1\n");
}
