// sumstool brv info and brv verify, end to end.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "data/brv/brevane.h"
#include "data/brv/store.h"
#include "data/dictionary.h"
#include "data/driver.h"
#include "tests/tools/run_tool.h"

namespace sums {
namespace {

// Builds a customer data file through the Brevane driver, then checks it by running sumstool as a
// separate process. brv info must report the table, its ByStartDateName key and a change counter,
// and brv verify must call the file consistent. The second test gets the root page number from
// Store::Verify, flips one byte of that page with plain file I/O, and expects verify to exit 1 and
// name a problem. A missing file must also exit 1, and a wrong count of arguments must exit 2.
std::string MakeCustomerFile(const std::string& name, int records) {
  std::string dir = std::string(SUMS_BINARY_DIR) + "/brv_check_test";
  ::mkdir(dir.c_str(), 0777);
  std::string path = dir + "/" + name + ".BRV";
  ::unlink(path.c_str());
  auto c = data::NewCustomerFile(data::brv::BrevaneDriver());
  c->file().name = data::DeclText::Constant(path);
  data::DriverEntry(data::kOpCREATE, c->file());
  data::OpArgs open;
  open.mode = 0x12;
  data::DriverEntry(data::kOpOPEN, c->file(), open);
  data::DriverEntry(data::kOpSTREAM, c->file());
  auto* rec = reinterpret_cast<data::CustomerRecord*>(c->record());
  for (int i = 1; i <= records; ++i) {
    // The memcpy below copies only the text, with no terminator, so blanking the whole record
    // first leaves NAME padded with spaces; for example "Customer 7" fills 10 bytes and blanks
    // follow.
    std::memset(rec, ' ', sizeof *rec);
    rec->cusid = i;
    std::string n = "Customer " + std::to_string(i);
    std::memcpy(rec->name, n.data(), n.size());
    // STARTDATE cycles through 50 values, 70000 to 70049 (i = 300 gives 70000), so the DUP key
    // holds many equal dates.
    rec->startdate = 70000 + i % 50;
    data::DriverEntry(data::kOpADD, c->file());
  }
  data::DriverEntry(data::kOpCLOSE, c->file());
  EXPECT_EQ(data::LastFileError(), 0);
  return path;
}

TEST(SumstoolBrvCheck, InfoAndVerifyOfASoundFile) {
  std::string path = MakeCustomerFile("sound", 300);
  auto info = test::RunTool({"brv", "info", path});
  EXPECT_EQ(info.exit_code, 0) << info.err;
  EXPECT_NE(info.out.find("table UNNAMED (number 1): label CUSTOMER, 300 records, record length 68"),
            std::string::npos)
      << info.out;
  EXPECT_NE(info.out.find("key CUS:ByStartDateName (+CUS:STARTDATE,+CUS:NAME),DUP,NOCASE,OPT"),
            std::string::npos)
      << info.out;
  EXPECT_NE(info.out.find("change counter: "), std::string::npos);
  auto verify = test::RunTool({"brv", "verify", path});
  EXPECT_EQ(verify.exit_code, 0) << verify.out << verify.err;
  EXPECT_NE(verify.out.find("consistent (1 table, 300 records"), std::string::npos) << verify.out;
}

TEST(SumstoolBrvCheck, VerifyReportsDamageAndBadUse) {
  std::string path = MakeCustomerFile("damaged", 300);
  // Damage a byte of the root page: verify reports, exit 1, never crashes.
  std::uint32_t root;
  {
    // The Store lives only in this block, so it is gone before the file is reopened for raw
    // writing.
    data::brv::Store store;
    ASSERT_TRUE(store.Open(path, data::brv::StoreOptions()).ok());
    std::vector<std::string> problems;
    data::brv::StoreFacts facts;
    ASSERT_TRUE(store.Verify(&problems, &facts).ok());
    root = facts.root;
  }
  FILE* f = std::fopen(path.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  std::fseek(f, static_cast<long>(data::brv::PageOffset(root)) + 20, SEEK_SET);
  int c = std::fgetc(f);
  // Seeking back one byte makes the write replace the byte just read, and XOR with a non-zero mask
  // always changes that byte.
  std::fseek(f, -1, SEEK_CUR);
  std::fputc(c ^ 0x5A, f);
  std::fclose(f);
  auto verify = test::RunTool({"brv", "verify", path});
  EXPECT_EQ(verify.exit_code, 1) << verify.out;
  EXPECT_NE(verify.out.find("problem"), std::string::npos) << verify.out;

  auto missing = test::RunTool({"brv", "verify", path + ".nope"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find("file not found"), std::string::npos) << missing.err;
  EXPECT_EQ(test::RunTool({"brv", "info"}).exit_code, 2);
  EXPECT_EQ(test::RunTool({"brv", "verify", "a", "b"}).exit_code, 2);
}

}  // namespace
}  // namespace sums
