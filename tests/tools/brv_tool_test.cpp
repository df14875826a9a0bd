// sumstool brv dump / import / export, end to end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/tools/run_tool.h"

using sums::test::RunTool;

namespace {

// Runs sumstool brv as a separate process to check usage errors and import, export and dump round
// trips, each test in its own directory named by process and test name. UsageErrors needs no
// driver and expects status 2 for bad arguments and 0 for help. The other tests skip when
// HaveDriver finds no native driver. They check which CSV rows are imported or skipped, that
// export writes back what import read, that a stopped import keeps rows already committed, and
// that --create never replaces an existing file.
struct BrvTool : ::testing::Test {
  std::string dir;
  void SetUp() override {
    dir = ::testing::TempDir() + "/brv_tool_" + std::to_string(getpid()) + "_" +
          ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string Write(const std::string& name, const std::string& text) {
    std::string path = dir + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // False when the native driver is not part of this build.
  bool HaveDriver() {
    // Exporting a file that does not exist is enough, because without the driver the tool says so
    // on standard error.
    auto r = RunTool({"brv", "export", dir + "/none.brv"});
    return r.err.find("native data driver is not available") == std::string::npos;
  }
};

TEST_F(BrvTool, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    const char* in_output;
  } cases[] = {
      {{"brv"}, 2, "subcommands:"},
      {{"brv", "help"}, 0, "import"},
      {{"brv", "nosuch"}, 2, "unknown subcommand"},
      {{"brv", "dump"}, 2, "expected one FILE"},
      {{"brv", "dump", "a", "b"}, 2, "expected one FILE"},
      {{"brv", "export", "a", "--bogus"}, 2, "unknown option --bogus"},
      {{"brv", "import", "a"}, 2, "expected FILE and CSV"},
      {{"brv", "import", "a", "b", "--create", "orders"}, 2, "--create takes customer or goods"},
      {{"brv", "import", "a", "b", "--commit-every", "0"}, 2, "at least 1"},
      {{"brv", "import", "a", "b", "--commit-every", "5x"}, 2, "at least 1"},
      {{"brv", "import", "a", "b", "--on-error", "maybe"}, 2, "skip or stop"},
      {{"brv", "import", "--help"}, 0, "--commit-every N"},
  };
  for (const auto& c : cases) {
    auto r = RunTool(c.args);
    // The last argument identifies the failing row in the message.
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args.back();
    EXPECT_NE((r.out + r.err).find(c.in_output), std::string::npos)
        << c.args.back() << ": " << r.out << r.err;
  }
}

TEST_F(BrvTool, ImportExportRoundTripWithDuplicates) {
  if (!HaveDriver()) GTEST_SKIP() << "native driver not linked";
  std::string file = dir + "/customer.brv";
  // Lines end in CRLF; the quoted comma and the doubled quotes test CSV quoting, and row 4 has an
  // empty PHONE.
  std::string csv = Write("in.csv",
                          "CUS:CUSID,CUS:NAME,CUS:SUBURB,CUS:PHONE,CUS:STARTDATE\r\n"
                          "1,Ann Able,\"North, East\",555-0101,80001\r\n"
                          "2,Bob Baker,South,555-0102,80002\r\n"
                          "3,ann able,West,555-0103,80003\r\n"  // same name ignoring case: ByName is NOCASE
                          "4,\"Cy \"\"Q\"\" Cole\",West,,80004\r\n"
                          "5,Dee,North,555-0105,notadate\r\n"
                          "6,Eve,North,555-0106,80006\r\n");
  auto imported = RunTool({"brv", "import", file, csv, "--create", "customer", "--on-error", "skip"});
  EXPECT_EQ(imported.exit_code, 0) << imported.err;
  EXPECT_NE(imported.err.find("line 4:"), std::string::npos) << imported.err;
  EXPECT_NE(imported.err.find("Creates Duplicate Key"), std::string::npos) << imported.err;
  EXPECT_NE(imported.err.find("line 6: CUS:STARTDATE: not a number"), std::string::npos) << imported.err;
  // Six rows with two skipped under --on-error skip leaves four.
  EXPECT_NE(imported.out.find("4 rows imported"), std::string::npos) << imported.out;
  EXPECT_NE(imported.out.find("2 skipped"), std::string::npos) << imported.out;

  auto exported = RunTool({"brv", "export", file});
  ASSERT_EQ(exported.exit_code, 0) << exported.err;
  // Export ends lines with LF, quotes only the fields that need it, and keeps the empty PHONE
  // empty.
  EXPECT_EQ(exported.out,
            "CUS:CUSID,CUS:NAME,CUS:SUBURB,CUS:PHONE,CUS:STARTDATE\n"
            "1,Ann Able,\"North, East\",555-0101,80001\n"
            "2,Bob Baker,South,555-0102,80002\n"
            "4,\"Cy \"\"Q\"\" Cole\",West,,80004\n"
            "6,Eve,North,555-0106,80006\n");

  // What was exported imports into a new file and exports the same again.
  std::string copy = dir + "/copy.brv";
  std::string again = Write("again.csv", exported.out);
  // --commit-every 3 over four rows leaves a last batch of one row.
  auto reimported = RunTool({"brv", "import", copy, again, "--create", "customer", "--commit-every", "3"});
  EXPECT_EQ(reimported.exit_code, 0) << reimported.err;
  EXPECT_EQ(RunTool({"brv", "export", copy}).out, exported.out);

  auto dump = RunTool({"brv", "dump", file});
  ASSERT_EQ(dump.exit_code, 0) << dump.err;
  EXPECT_EQ(dump.out.rfind("FILE,DRIVER('BREVANE')", 0), 0u) << dump.out;
  // Dump writes declaration-style text with CRLF line ends and pads STRING values to the field
  // width, as the NAME line shows.
  EXPECT_NE(dump.out.find("KEY(+CUS:STARTDATE,+CUS:NAME),DUP,OPT,NOCASE\r\n"), std::string::npos);
  EXPECT_NE(dump.out.find("  CUS:NAME          : 'Bob Baker           '\r\n"), std::string::npos) << dump.out;
  EXPECT_NE(dump.out.find("  CUS:CUSID         : 6\r\n"), std::string::npos);
}

TEST_F(BrvTool, StopKeepsEarlierRowsAndCreateNeverOverwrites) {
  if (!HaveDriver()) GTEST_SKIP() << "native driver not linked";
  std::string file = dir + "/goods.brv";
  std::string first = Write("first.csv", "GOD:CUSID,GOD:GOODS\n1,apples\n2,pears\n");
  ASSERT_EQ(RunTool({"brv", "import", file, first, "--create", "goods"}).exit_code, 0);
  // GOD:ByID allows duplicates: the same goods twice are fine. A value too
  // long for its field stops the import; the rows before it stay.
  std::string second = Write("second.csv",
                             "GOD:GOODS,GOD:CUSID\n"
                             "apples,1\n"
                             "plums,3\n"
                             "a very long name of goods,4\n"
                             "figs,5\n");
  // Committing each row means the rows before the failing line are stored for good.
  auto stopped = RunTool({"brv", "import", file, second, "--commit-every", "1"});
  EXPECT_EQ(stopped.exit_code, 1);
  EXPECT_NE(stopped.err.find("line 4: GOD:GOODS: text longer than 20 characters"), std::string::npos)
      << stopped.err;
  // Export uses the file's field order, not the column order of second.csv, and lists the rows in
  // the order they were added.
  EXPECT_EQ(RunTool({"brv", "export", file}).out,
            "GOD:CUSID,GOD:GOODS\n1,apples\n2,pears\n1,apples\n3,plums\n");

  // Create on an existing file exits 1 and, as the next check shows, keeps the rows already there.
  auto again = RunTool({"brv", "import", file, first, "--create", "goods"});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_NE(again.err.find("already exists"), std::string::npos);
  EXPECT_NE(RunTool({"brv", "export", file}).out.find("3,plums"), std::string::npos);

  // Without --create the import adds to the existing file, and an unknown column label makes it
  // exit 1.
  auto unknown = RunTool({"brv", "import", file, Write("bad.csv", "GOD:CUSID,GOD:PRICE\n1,2\n")});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_NE(unknown.err.find("'GOD:PRICE' is not a field"), std::string::npos) << unknown.err;
  auto missing = RunTool({"brv", "export", dir + "/missing.brv"});
  EXPECT_EQ(missing.exit_code, 1);
}

}  // namespace
