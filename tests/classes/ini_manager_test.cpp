/*
 * Exercises IniManager against real files in a per-test temporary directory that SUMSDEMO_HOME
 * points to, so every INI file name the tests pass resolves inside it. The fixture saves and
 * restores that variable around each test, deletes the directory afterwards, and offers raw Read
 * and Write helpers for checking bytes on disk. The tests cover value and comma-field reads,
 * cutting of long entries, saving and restoring a queue under a count key, the sector registry
 * written at Shutdown, and reading damaged files whose bytes survive a rewrite.
 */
#include "classes/ini_manager.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "runtime/value.h"

namespace sums::classes {
namespace {

namespace fs = std::filesystem;

class IniManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep parallel processes and tests apart; for example, pid
    // 4242 running ValuesAndFields gets sums_ini_4242_ValuesAndFields.
    dir_ = fs::temp_directory_path() / ("sums_ini_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears leftovers from an earlier run that had the same pid and test name, so each test
    // starts with no INI files.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const char* old = std::getenv("SUMSDEMO_HOME");
    // had_home_ tells an unset variable from one set to an empty string, so TearDown can restore
    // either state exactly.
    had_home_ = old != nullptr;
    if (old) old_home_ = old;
    setenv("SUMSDEMO_HOME", dir_.c_str(), 1);
  }
  void TearDown() override {
    if (had_home_)
      setenv("SUMSDEMO_HOME", old_home_.c_str(), 1);
    else
      unsetenv("SUMSDEMO_HOME");
    // The directory is removed only after the variable is restored.
    fs::remove_all(dir_);
  }
  // Binary mode keeps "\r\n" intact for byte-for-byte comparisons; a missing file reads as an
  // empty string.
  std::string Read(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void Write(const std::string& name, const std::string& data) const {
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before IniManager opens it.
    std::ofstream(dir_ / name, std::ios::binary) << data;
  }
  // A queue of two CSTRING(20) fields and a LONG.
  static std::unique_ptr<Queue> PairQueue() {
    return std::make_unique<Queue>(
        44, std::vector<FieldDescription>{DescribeField("NAME", TypeCode::kCString, 20),
                                          DescribeField("VALUE", TypeCode::kCString, 20),
                                          DescribeField("NUMBER", TypeCode::kLong)});
  }

  fs::path dir_;
  std::string old_home_;
  bool had_home_ = false;
};

TEST_F(IniManagerTest, ValuesAndFields) {
  IniManager ini;
  ini.Initialize("sumsdemo.INI");
  // A key that is not stored reads as the text "---Unknown---".
  EXPECT_EQ(ini.ReadValue("Calc", "X"), "---Unknown---");
  ini.WriteValue("Calc", "X", "a,bb,,ccc");
  // Section and key lookups ignore case.
  EXPECT_EQ(ini.ReadValue("calc", "x"), "a,bb,,ccc");
  struct Case {
    int n;
    const char* expected;
  } cases[] = {{1, "a"}, {2, "bb"}, {3, ""}, {4, "ccc"}, {5, "ccc"}, {9, "ccc"}, {0, "a"}};
  for (const auto& c : cases) EXPECT_EQ(ini.ReadValueField("Calc", "X", c.n), c.expected) << c.n;
  // Names are cut to 64 characters, values to 1,024; a line break cannot
  // split an entry.
  const std::string long_key(80, 'k');
  ini.WriteValue("Calc", long_key, std::string(2000, 'v'));
  // The 80-character key is found through its first 64 characters, and the 2000-character value
  // reads back at 1000 characters.
  EXPECT_EQ(ini.ReadValue("Calc", long_key.substr(0, 64)).size(), 1000u);
  ini.WriteValue("Calc", "Two", "one\ntwo");
  // A newline inside a value is stored as a space.
  EXPECT_EQ(ini.ReadValue("Calc", "Two"), "one two");
  ini.Shutdown();
  ini.Shutdown();  // twice is harmless
}

TEST_F(IniManagerTest, EmptyFileNameIsTheUsersProfile) {
  IniManager ini;
  // An empty file name writes to win.ini in the home directory.
  ini.Initialize("");
  ini.WriteValue("intl", "sShortDate", "dd/MM/yyyy");
  // Entries are written as key=value, with no spaces around "=".
  EXPECT_NE(Read("win.ini").find("sShortDate=dd/MM/yyyy"), std::string::npos);
  ini.Shutdown();
}

TEST_F(IniManagerTest, QueuesKeepStaleHigherKeys) {
  IniManager ini;
  ini.Initialize("q.ini");
  auto q = PairQueue();
  // Fills the queue's record buffer one field at a time, then appends it as a record; Add returns
  // 0 on success.
  auto add = [&](const std::string& name, const std::string& value, int32_t number) {
    WriteField(q->Field(1), q->Buffer() + q->FieldOffset(1), Value::Text(name));
    WriteField(q->Field(2), q->Buffer() + q->FieldOffset(2), Value::Text(value));
    WriteField(q->Field(3), q->Buffer() + q->FieldOffset(3), Value::Integer(number));
    ASSERT_EQ(q->Add(), 0);
  };
  for (int i = 1; i <= 5; ++i) add("n" + std::to_string(i), "v" + std::to_string(i), i * 10);
  // The record count goes under "Rows" and record i under "Rows_i". The field numbers 1, 3, 2 set
  // the stored order NAME,NUMBER,VALUE, as "m2,-2,w" shows.
  ini.UpdateQueue("Saved", "Rows", *q, 1, 3, 2);
  q->Free();
  for (int i = 1; i <= 3; ++i) add("m" + std::to_string(i), "w", -i);
  // Saving three records rewrites the count and Rows_1 to Rows_3 but leaves Rows_4 and Rows_5 from
  // the five-record save.
  ini.UpdateQueue("Saved", "Rows", *q, 1, 3, 2);
  EXPECT_EQ(ini.ReadValue("Saved", "Rows"), "3");
  EXPECT_EQ(ini.ReadValue("Saved", "Rows_2"), "m2,-2,w");
  EXPECT_EQ(ini.ReadValue("Saved", "Rows_4"), "n4,40,v4");
  EXPECT_EQ(ini.ReadValue("Saved", "Rows_5"), "n5,50,v5");

  auto back = PairQueue();
  ini.FetchQueue("Saved", "Rows", *back, 1, 3, 2);
  ASSERT_EQ(back->Records(), 3);
  // The fields are read back in the same 1, 3, 2 order, so the text "-3" lands in the LONG field.
  EXPECT_EQ(back->FieldText(int64_t{3}, 1), "m3");
  EXPECT_EQ(back->FieldText(int64_t{3}, 3), "-3");
  // Only the first field given: the others are left as the buffer holds them.
  auto names = PairQueue();
  ini.FetchQueue("Saved", "Rows", *names, 1);
  ASSERT_EQ(names->Records(), 3);
  // VALUE stays empty because the fresh queue's buffer was never filled.
  EXPECT_EQ(names->FieldText(int64_t{1}, 2), "");
  // No count: nothing; a count beyond the stored records stops at the gap;
  // a count that is damage is bounded.
  auto none = PairQueue();
  ini.FetchQueue("Saved", "Missing", *none, 1);
  EXPECT_EQ(none->Records(), 0);
  ini.WriteValue("Saved", "Rows", "7");
  // With a count of 7, the stale Rows_4 and Rows_5 are still read, and the fetch stops at the
  // missing Rows_6, giving 5 records.
  ini.FetchQueue("Saved", "Rows", *none, 1);
  EXPECT_EQ(none->Records(), 5);
  // Emptying the queue makes the next fetch's record count start from zero.
  none->Free();
  // A count too large for any integer type still yields only the 5 stored records.
  ini.WriteValue("Saved", "Rows", "99999999999999999999");
  ini.FetchQueue("Saved", "Rows", *none, 1);
  EXPECT_EQ(none->Records(), 5);
  ini.Shutdown();
}

TEST_F(IniManagerTest, SectorRegistryLivesAcrossRuns) {
  {
    IniManager ini;
    ini.Initialize("sumsdemo.INI");
    ini.Shutdown();
    // A run that registers nothing still writes the count.
    EXPECT_EQ(ini.ReadValue("__Dont_Touch_Me__", "Sectors"), "0");
  }
  {
    IniManager ini;
    ini.Initialize("sumsdemo.INI");
    ini.AddSector("Browse$Customer$$QBE");
    // The duplicate is ignored: four adds leave three records.
    ini.AddSector("Browse$Customer$$QBE");
    ini.AddSector("Browse$Goods$$QBE");
    ini.AddSector("Alpha$Item$$");
    // The first two parts are joined with "$" and the third follows "$$"; an empty third part
    // leaves the name ending in "$$".
    EXPECT_EQ(IniManager::SectorName("Browse", "Goods", "QBE"), "Browse$Goods$$QBE");
    EXPECT_EQ(ini.Sectors()->Records(), 3);
    // Nothing reaches the file before Shutdown.
    EXPECT_EQ(ini.ReadValue("__Dont_Touch_Me__", "Sectors"), "0");
    ini.Shutdown();
  }
  // The file holds the parts separated by commas, with a trailing comma for the empty third part.
  // Entry 1 is the Alpha sector, although it was added last. A file created new gets "\n" line
  // endings here.
  EXPECT_EQ(Read("sumsdemo.INI").find("Sectors_1=Alpha,Item,\n") != std::string::npos, true)
      << Read("sumsdemo.INI");
  IniManager ini;
  ini.Initialize("sumsdemo.INI");
  // A new instance loads the registry from the file during Initialize.
  ASSERT_EQ(ini.Sectors()->Records(), 3);
  auto result = MakeSectorQueue();
  // An empty part matches any value, and each result record carries the second part in field 2.
  ini.ListSectors("Browse", "", "", *result);
  ASSERT_EQ(result->Records(), 2);
  EXPECT_EQ(result->FieldText(int64_t{1}, 2), "Customer");
  EXPECT_EQ(result->FieldText(int64_t{2}, 2), "Goods");
  ini.ListSectors("", "", "QBE", *result);
  EXPECT_EQ(result->Records(), 2);
  // Parts that are only blanks match like empty ones, so all three sectors are listed.
  ini.ListSectors(" ", " ", " ", *result);
  EXPECT_EQ(result->Records(), 3);
  ini.ListSectors("Browse", "Orders", "", *result);
  // The result is emptied before each listing, so the three earlier records do not carry over.
  EXPECT_EQ(result->Records(), 0);
  ini.Shutdown();
}

TEST_F(IniManagerTest, MalformedFileIsReadAsFarAsItGoesAndKeptOnWrite) {
  std::string junk;
  // '\n' is replaced with 0 so that all 256 junk bytes stay on one line.
  for (int i = 0; i < 256; ++i) junk.push_back(static_cast<char>(i == '\n' ? 0 : i));
  const std::string before = "[Calc\r\nX=broken section\r\n" + junk + "\r\n" +  // missing "]", binary junk
                             "[Good]\r\nX=12\r\nLong=" + std::string(70000, 'z') +  // overlong line
                             "\r\n; a comment\r\n=novalue\r\n[Other]\r\nY=3\r\n";
  Write("sumsdemo.INI", before);
  IniManager ini;
  ini.Initialize("sumsdemo.INI");
  EXPECT_EQ(ini.ReadValue("Good", "X"), "12");
  EXPECT_EQ(ini.ReadValue("Good", "Long").size(), 1000u);
  EXPECT_EQ(ini.ReadValue("Other", "Y"), "3");
  // Without "]" the header does not open a [Calc] section, so its X is not found.
  EXPECT_EQ(ini.ReadValue("Calc", "X"), "---Unknown---");
  ini.WriteValue("Good", "X", "13");
  std::string expected = before;
  // Only the value's bytes change. The junk, the comment, the "=novalue" line, the 70000-character
  // line and the CRLF endings all stay as they were.
  expected.replace(expected.find("X=12"), 4, "X=13");
  EXPECT_EQ(Read("sumsdemo.INI"), expected);
  ini.Shutdown();
  // Shutdown adds only the registry section at the end.
  const std::string after = Read("sumsdemo.INI");
  EXPECT_EQ(after.substr(0, expected.size()), expected);
  // The appended registry section uses CRLF, like the rest of this file.
  EXPECT_NE(after.find("[__Dont_Touch_Me__]\r\nSectors=0\r\n", expected.size()), std::string::npos);
}

}  // namespace
}  // namespace sums::classes
