// sumstool view, end to end: orders, filters, fields, limits and bad texts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/tools/run_tool.h"

using sums::test::RunTool;

namespace {

// Each check gets its own directory, named by process id and test name, holding a five-customer
// file imported from a CSV with CRLF line ends.
struct ViewTool : ::testing::Test {
  std::string dir, file;
  void SetUp() override {
    dir = ::testing::TempDir() + "/view_tool_" + std::to_string(getpid()) + "_" +
          ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    file = dir + "/customer.brv";
    std::string csv = dir + "/in.csv";
    std::ofstream(csv, std::ios::binary) << "CUS:CUSID,CUS:NAME,CUS:SUBURB,CUS:PHONE,CUS:STARTDATE\r\n"
                                            "1,Smith,Seaford,555-0300,80001\r\n"
                                            "2,Adams,Northgate,555-0100,80002\r\n"
                                            "3,Stone,Southbank,555-0200,80003\r\n"
                                            "4,Brown,Sandgate,555-0400,80004\r\n"
                                            "5,Jones,Eastwood,555-0500,80005\r\n";
    auto r = RunTool({"brv", "import", file, csv, "--create", "customer"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
};

// The filter keeps suburbs starting with S (Smith 1, Stone 3, Brown 4), and the descending name
// order gives Stone, Smith, Brown. The order expression STARTDATE % 2 puts the even dates 80002
// and 80004 first, with ties broken by id: 2, 4, 1, 3, 5. A filter that matches nothing still
// prints the header.
TEST_F(ViewTool, PrintsRowsInOrderFilteredWithTheChosenFields) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"--order", "-CUS:NAME,+CUS:CUSID", "--filter", "SUB(CUS:SUBURB,1,1) = 'S'", "--fields", "CUS:CUSID,CUS:NAME",
        "--csv"},
       "CUS:CUSID,CUS:NAME\n3,Stone\n1,Smith\n4,Brown\n"},
      {{"--order", "-CUS:PHONE", "--fields", "CUS:PHONE", "--csv", "--limit", "2"}, "CUS:PHONE\n555-0500\n555-0400\n"},
      {{"--order", "CUS:STARTDATE % 2, CUS:CUSID", "--fields", "CUS:CUSID", "--csv"}, "CUS:CUSID\n2\n4\n1\n3\n5\n"},
      {{"--filter", "CUS:CUSID > 9", "--csv", "--fields", "CUS:NAME"}, "CUS:NAME\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"view", file};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = RunTool(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, c.out) << c.args[1];
  }
  auto text = RunTool({"view", file, "--order", "CUS:NAME", "--fields", "CUS:NAME,CUS:CUSID"});
  EXPECT_EQ(text.exit_code, 0);
  // The text form pads each column to a fixed width and reports the row count on standard error,
  // not among the rows.
  EXPECT_EQ(text.out.substr(0, text.out.find('\n')), "CUS:NAME              CUS:CUSID");
  EXPECT_NE(text.out.find("\nAdams                 2\n"), std::string::npos) << text.out;
  EXPECT_NE(text.err.find("5 rows"), std::string::npos);
}

// Bad filter or order texts exit 1 and name a position counted from 1. In "CUS:CUSID > > 1" that
// is 13, the second ">". Bad options exit 2.
TEST_F(ViewTool, BadTextsAndArgumentsAreClearErrors) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string err;
  } cases[] = {
      {{"--filter", "CUS:CUSID > > 1"}, 1, "invalid filter at position 13"},
      {{"--filter", "CUS:NOPE = 1"}, 1, "invalid filter at position 1: No BIND on variable (CUS:NOPE)"},
      {{"--order", "CUS:NAME,,CUS:CUSID"}, 1, "invalid order at position 10"},
      {{"--order", "-(CUS:NAME"}, 1, "invalid order at position 11"},
      {{"--fields", "CUS:NAME,NOPE"}, 1, "has no field 'NOPE'"},
      {{"--limit", "x"}, 2, "--limit needs a number"},
      {{"--bogus"}, 2, "unknown option --bogus"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"view", file};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = RunTool(args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args[0];
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  // A file that does not exist exits 1 with "cannot read".
  auto missing = RunTool({"view", dir + "/none.brv"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find("cannot read"), std::string::npos) << missing.err;
}

}  // namespace
