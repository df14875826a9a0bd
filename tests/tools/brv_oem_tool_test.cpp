// sumstool on a data file declared OEM: exports give the program's text.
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

// Creates a goods file marked kFileOem through the native driver and adds one record whose
// GOD:GOODS holds 12 bytes, some above 127, padded with blanks. It then runs sumstool to check
// that brv export writes those bytes back unchanged, with the trailing blanks dropped, and that
// brv dump shows them too. The test skips when LinkNativeDriver returns null. It uses a directory
// named by process id and removes it after the last check.
TEST(BrvOemTool, ExportAndDumpShowTheProgramsText) {
  Driver* driver = LinkNativeDriver();
  if (!driver) GTEST_SKIP() << "native driver not linked";
  std::string dir = ::testing::TempDir() + "/brv_oem_tool_" + std::to_string(getpid());
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::string file = dir + "/goods.brv";
  {
    auto goods = NewGoodsFile(driver);
    goods->file().attributes |= kFileOem;
    goods->file().name = DeclText::Constant(file);
    auto run = [&](int op) {
      OpArgs a;
      a.mode = 0x42;
      DriverEntry(op, goods->file(), a);
      return LastFileError();
    };
    ASSERT_EQ(run(kOpCREATE), 0);
    ASSERT_EQ(run(kOpOPEN), 0);
    auto& rec = *reinterpret_cast<GoodsRecord*>(goods->record());
    rec.cusid = 7;
    std::memset(rec.goods, ' ', sizeof rec.goods);
    std::memcpy(rec.goods,
                "Z\xFCrich \xD1"
                "and\xFA",
                12);
    ASSERT_EQ(run(kOpADD), 0);
    ASSERT_EQ(run(kOpCLOSE), 0);
  }
  auto exported = RunTool({"brv", "export", file});
  ASSERT_EQ(exported.exit_code, 0) << exported.err;
  EXPECT_EQ(exported.out,
            "GOD:CUSID,GOD:GOODS\n7,Z\xFCrich \xD1"
            "and\xFA\n");
  auto dump = RunTool({"brv", "dump", file});
  ASSERT_EQ(dump.exit_code, 0) << dump.err;
  EXPECT_NE(dump.out.find("Z\xFCrich"), std::string::npos) << dump.out;
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace sums::data
