// End-to-end tests of "sumstool calc" and "sumstool decimal".
#include <gtest/gtest.h>

#include "tests/tools/run_tool.h"

namespace {

using sums::test::RunTool;

// Each case passes the keys as separate arguments and expects only the last display line. Keys act
// in the order typed, not by precedence: 2 + 3 gives 5, then * 4 gives 20. "1 / 3" shows 13 digits
// after the point.
TEST(SumstoolCalc, PrintsTheDisplay) {
  struct Case {
    std::vector<std::string> args;
    const char* out;
  };
  // "seven dot five Sqr" shows the square root of 7.5, so words are accepted for digits and the
  // point. "7 +M C" clears the display but still shows the M mark after a tab; "CM" clears memory,
  // so no mark. "200 * 10 Pct" gives ten percent of 200, which is 20.
  const Case cases[] = {
      {{"calc", "1", "/", "3", "="}, "0.3333333333333\n"},
      {{"calc", "2", "+", "3", "*", "4", "="}, "20\n"},
      {{"calc", "-", "5", "*", "2", "="}, "-10\n"},  // a lone - is the minus key
      {{"calc", "seven", "dot", "five", "Sqr"}, "2.7386127875258\n"},
      {{"calc", "7", "+M", "C"}, "0\tM\n"},
      {{"calc", "7", "+M", "CM"}, "7\n"},
      {{"calc", "2", "0", "0", "*", "1", "0", "Pct"}, "20\n"},
      {{"calc", "4", "1/x"}, "0.25\n"},
      {{"calc", "1", "2", "x^2"}, "144\n"},
  };
  for (const auto& c : cases) {
    auto r = RunTool(c.args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The last key labels a failing case, since several cases share a first key.
    EXPECT_EQ(r.out, c.out) << c.args.back();
  }
}

TEST(SumstoolCalc, TraceStdinAndErrors) {
  // With --trace each key prints a tab-separated line: the key, the display after it, and M while
  // memory is set. Here +M stores 7, "-" keeps 7 on show, 2 replaces it, and "=" gives 7 - 2 = 5.
  auto trace = RunTool({"calc", "--trace", "7", "+M", "-", "2", "="});
  EXPECT_EQ(trace.exit_code, 0);
  EXPECT_EQ(trace.out, "7\t7\n+M\t7\tM\n-\t7\tM\n2\t2\tM\n=\t5\tM\n");

  // Keys from standard input: the display after each line, no prompt when
  // not on a terminal.
  auto in = RunTool({"calc"}, "1 + 2\n=\n\n* 3 =\n");
  EXPECT_EQ(in.exit_code, 0);
  // Each input line prints one display: "1 + 2" shows the 2 just typed, "=" gives 3, the blank
  // line repeats 3, and "* 3 =" gives 9.
  EXPECT_EQ(in.out, "2\n3\n3\n9\n");

  // "quit" on a line of its own ends piped input as it ends typed input.
  auto quit = RunTool({"calc"}, "1 + 2 =\nquit\n5\n");
  EXPECT_EQ(quit.exit_code, 0);
  // Output stops at "quit", so the 5 after it is never shown.
  EXPECT_EQ(quit.out, "3\n");
  EXPECT_EQ(quit.err, "");

  // On standard input an unknown key is reported and skipped, the rest still runs, and the exit
  // status is 2.
  auto bad_in = RunTool({"calc"}, "1 + x 2 =\n");
  EXPECT_EQ(bad_in.exit_code, 2);
  EXPECT_EQ(bad_in.out, "3\n");  // the unknown key is skipped
  EXPECT_NE(bad_in.err.find("unknown key 'x'"), std::string::npos);

  // On the command line an unknown key prints nothing to standard output and adds the usage text
  // to the error.
  auto bad = RunTool({"calc", "1", "plus", "2"});
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_NE(bad.err.find("unknown key 'plus'"), std::string::npos);
  EXPECT_NE(bad.err.find("usage: sumstool calc"), std::string::npos);

  // --help is honoured after a key as well as first, with exit status 0.
  for (auto args : {std::vector<std::string>{"calc", "--help"}, {"calc", "1", "--help"}}) {
    auto help = RunTool(args);
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.out.find("usage: sumstool calc"), std::string::npos);
  }
}

// Each case checks both the exit status and the text. "add 0.1 0.2" gives exactly 0.3, "div 5 0"
// prints 0 with status 0, and "parse" accepts leading blanks and an exponent and drops trailing
// zeros. "store" takes a value, a byte count and a number of decimal places and prints the stored
// bytes in hex; --packed may come before or after them. "2.345" in 2 bytes with 2 places is
// rounded to 2.35.
TEST(SumstoolDecimal, ArithmeticParseAndStore) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    const char* out;
  };
  const Case cases[] = {
      {{"decimal", "add", "0.1", "0.2"}, 0, "0.3\n"},
      {{"decimal", "sub", "-1.5", "2.25"}, 0, "-3.75\n"},
      {{"decimal", "mul", "12345678901234.56", "1000.001"}, 0, "12345691246913461.23456\n"},
      {{"decimal", "div", "1", "3"}, 0, "0.33333333333333333333333333333333\n"},
      {{"decimal", "div", "5", "0"}, 0, "0\n"},
      {{"decimal", "parse", "  -12.50"}, 0, "-12.5\n"},
      {{"decimal", "parse", "+7"}, 0, "0\n"},
      {{"decimal", "parse", "3.5E2"}, 0, "350\n"},
      {{"decimal", "store", "-1.23", "3", "2"}, 0, "F0 01 23\n"},
      {{"decimal", "store", "1.23", "3", "2"}, 0, "00 01 23\n"},
      {{"decimal", "store", "-123", "3", "0", "--packed"}, 0, "00 12 3D\n"},
      {{"decimal", "store", "--packed", "123", "3", "0"}, 0, "00 12 3F\n"},
      {{"decimal", "store", "2.345", "2", "2"}, 0, "02 35\n"},
      // Too large for the field: its largest value, and a failure.
      {{"decimal", "store", "1234", "2", "0"}, 1, "09 99\n"},
      {{"decimal", "mul", "99999999999999999999999999999999", "10"},
       1,
       "99999999999999999999999999999999.99999999999999999999999999999999\n"},
  };
  for (const auto& c : cases) {
    auto r = RunTool(c.args);
    // The subcommand and first operand identify the case that failed.
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args[1] << ' ' << c.args[2] << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.args[1] << ' ' << c.args[2];
  }
}

// Every one of these exits 2 with the decimal usage on standard error: no subcommand, an unknown
// one, too few operands, a store size of 0 or 33, more places than a 2-byte field allows,
// non-numeric places, or places left out.
TEST(SumstoolDecimal, UsageErrors) {
  const std::vector<std::vector<std::string>> wrong = {
      {"decimal"},
      {"decimal", "pow", "2", "3"},
      {"decimal", "add", "1"},
      {"decimal", "parse"},
      {"decimal", "store", "1", "0", "0"},
      {"decimal", "store", "1", "33", "0"},
      {"decimal", "store", "1", "2", "4"},
      {"decimal", "store", "1", "2", "x"},
      {"decimal", "store", "1", "2"},
  };
  for (const auto& args : wrong) {
    auto r = RunTool(args);
    EXPECT_EQ(r.exit_code, 2) << args.size();
    EXPECT_NE(r.err.find("usage: sumstool decimal"), std::string::npos);
  }
  auto help = RunTool({"decimal", "store", "--help"});
  EXPECT_EQ(help.exit_code, 0);
  // Help for store lists the --packed option.
  EXPECT_NE(help.out.find("--packed"), std::string::npos);
}

}  // namespace
