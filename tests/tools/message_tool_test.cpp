/*
 * Runs "sumstool message", which prints error texts by number, one tab-separated line each.
 * Numbers with no text of their own get a generic text, and 511 also gets its number appended.
 * --all lists only numbers that have a text, --system describes a system error code, and --errno
 * maps an errno value to the tool's own number and text. Wrong usage exits 2 with nothing on
 * standard output.
 */
#include <gtest/gtest.h>

#include "tests/tools/run_tool.h"

namespace sums {
namespace {

using test::RunTool;

TEST(MessageTool, PrintsMessagesByNumber) {
  auto r = RunTool({"message", "305", "81", "511", "0"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "305\tAccess Denied\n81\tUnknown Error Posted\n511\tUnknown Error Posted : 511\n0\tUnknown Error "
            "Posted\n");
}

TEST(MessageTool, AllSystemAndErrno) {
  auto all = RunTool({"message", "--all"});
  EXPECT_EQ(all.exit_code, 0);
  EXPECT_NE(all.out.find("2\tFile Not Found\n3\tPath Not Found\n"), std::string::npos);
  EXPECT_NE(all.out.find("\n802\tMismatched PUSHSCOPE/POPSCOPE\n"), std::string::npos);
  // --all leaves out 511, which has no text of its own.
  EXPECT_EQ(all.out.find("\n511\t"), std::string::npos);

  auto system = RunTool({"message", "--system", "5"});
  EXPECT_EQ(system.out, "Access Denied (5 (05H))\n");
  auto errno_13 = RunTool({"message", "--errno", "13"});  // EACCES on Linux
  EXPECT_EQ(errno_13.out, "305\tAccess Denied\n");
}

TEST(MessageTool, WrongUsageExits2) {
  // The 11-digit number is too large to be taken as a message number, and a negative errno is
  // refused.
  for (const auto& args : std::vector<std::vector<std::string>>{{"message"},
                                                                {"message", "12x"},
                                                                {"message", "99999999999"},
                                                                {"message", "--system"},
                                                                {"message", "--errno", "-1"},
                                                                {"message", "--all", "3"}}) {
    auto r = RunTool(args);
    EXPECT_EQ(r.exit_code, 2) << args.back();
    EXPECT_TRUE(r.out.empty());
    EXPECT_NE(r.err.find("usage: sumstool message"), std::string::npos);
  }
}

}  // namespace
}  // namespace sums
