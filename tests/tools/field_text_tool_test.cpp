// sumstool brv export and sumstool view print a record's fields the same way:
// REAL and SREAL in the shortest form that reads back as the same value, and
// CSV fields quoted where a reader would otherwise change them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "data/dictionary.h"
#include "tests/tools/native_driver_link.h"
#include "tests/tools/run_tool.h"

using sums::test::RunTool;

namespace sums::data {
namespace {

// Four records are written straight through the native driver; then "brv export", "view --csv" and
// the text table from "view" must all print the same text for each number.
TEST(FieldTextTool, ExportAndViewAgreeOnNumbersAndQuoting) {
  Driver* driver = LinkNativeDriver();
  // A build without the native driver skips the check instead of failing it.
  if (!driver) GTEST_SKIP() << "native driver not linked";
  // The process id keeps runs that overlap apart, and removing the directory first clears anything
  // a previous run left behind.
  std::string dir = ::testing::TempDir() + "/field_text_tool_" + std::to_string(getpid());
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::string file = dir + "/amounts.brv";
  struct Row {
    std::int32_t id;
    double amount;
    float rate;
    const char* note;
  };
  // Values whose text differs between a fixed number of digits and the
  // shortest exact form: 0.1 + 0.2 needs 17 digits, a float 7 or more.
  const Row rows[] = {
      {1, 0.1, 0.5f, "plain"},
      {2, 0.1 + 0.2, 3.14159265f, " leading blank"},
      {3, 1.0 / 3.0, 1e-7f, "comma, \"quoted\""},
      {4, -1e300, 16777216.0f, "trailing blank "},
  };
  {
    std::vector<FieldDesc> fields(4);
    // The sizes 4 + 8 + 4 + 24 = 40 match both the record length passed to Make and the 40 bytes
    // cleared for each row.
    const std::pair<std::uint8_t, std::uint32_t> shapes[] = {{kTypeLong, 4}, {kTypeReal, 8}, {kTypeSreal, 4}, {kTypeCstring, 24}};
    const char* labels[] = {"AMT:ID", "AMT:AMOUNT", "AMT:RATE", "AMT:NOTE"};
    for (int i = 0; i < 4; ++i) {
      fields[i].type = shapes[i].first;
      fields[i].size = shapes[i].second;
      fields[i].label = labels[i];
    }
    auto table = DeclaredFile::Make(driver, "AMOUNTS", fields, 4 + 8 + 4 + 24,
                                    {{"AMT:ByID", kKeyNocase | kKeyPrimary, {1}, {}}}, kFileCreate);
    ASSERT_NE(table, nullptr);
    // Points the declared file at the path in the temporary directory before any driver operation
    // uses it.
    table->file().name = DeclText::Constant(file);
    // Runs one driver operation on the file and returns the driver's last error, where 0 means it
    // succeeded.
    auto run = [&](int op) {
      OpArgs a;
      a.mode = 0x42;
      DriverEntry(op, table->file(), a);
      return LastFileError();
    };
    ASSERT_EQ(run(kOpCREATE), 0);
    ASSERT_EQ(run(kOpOPEN), 0);
    for (const Row& row : rows) {
      std::uint8_t* record = table->record();
      // Clearing the whole record between rows leaves zero bytes after each note, so no text from
      // the previous note stays behind.
      std::memset(record, 0, 40);
      std::memcpy(record + table->fields()[0].offset, &row.id, 4);
      std::memcpy(record + table->fields()[1].offset, &row.amount, 8);
      std::memcpy(record + table->fields()[2].offset, &row.rate, 4);
      std::memcpy(record + table->fields()[3].offset, row.note, std::strlen(row.note));
      ASSERT_EQ(run(kOpADD), 0);
    }
    ASSERT_EQ(run(kOpCLOSE), 0);
  }
  // The double 0.1 + 0.2 needs 17 digits and 3.14159265f comes out as 3.1415927. Notes with blanks
  // at either end, commas or quotes are quoted, with each inner quote doubled.
  const std::string expected =
      "AMT:ID,AMT:AMOUNT,AMT:RATE,AMT:NOTE\n"
      "1,0.1,0.5,plain\n"
      "2,0.30000000000000004,3.1415927,\" leading blank\"\n"
      "3,0.3333333333333333,1e-07,\"comma, \"\"quoted\"\"\"\n"
      "4,-1e+300,16777216,\"trailing blank \"\n";
  auto exported = RunTool({"brv", "export", file});
  ASSERT_EQ(exported.exit_code, 0) << exported.err;
  EXPECT_EQ(exported.out, expected);
  auto viewed = RunTool({"view", file, "--order", "AMT:ID", "--csv"});
  ASSERT_EQ(viewed.exit_code, 0) << viewed.err;
  EXPECT_EQ(viewed.out, expected);
  // The text table separates columns with blanks but prints the same number text as CSV.
  auto table = RunTool({"view", file, "--order", "AMT:ID", "--fields", "AMT:AMOUNT,AMT:RATE"});
  ASSERT_EQ(table.exit_code, 0) << table.err;
  EXPECT_NE(table.out.find("\n0.30000000000000004  3.1415927\n"), std::string::npos) << table.out;
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace sums::data
