// Native files declared OEM: text stored in code page 437, read back in the
// program's character set, keys built from the program's text; and record
// locks kept apart between the tables of one file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "data/brv/brevane.h"
#include "data/brv/table.h"
#include "data/dictionary.h"
#include "data/driver.h"
#include "platform/lock.h"

namespace sums::data::brv {
namespace {

std::string TempDir() {
  std::string dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm/sums_brv_oem_test"
                                                  : std::string(SUMS_BINARY_DIR) + "/brv_oem_test";
  ::mkdir(dir.c_str(), 0777);
  dir += "/" + std::to_string(::getpid());
  ::mkdir(dir.c_str(), 0777);
  return dir;
}

FieldDesc Field(std::uint8_t type, std::uint32_t size, const char* label) {
  FieldDesc f;
  f.type = type;
  f.size = size;
  f.label = label;
  return f;
}

// Record layout of the test file (40 bytes):
//   0 LONG ID, 4 STRING(10) NAME, 14 CSTRING(8) CITY, 22 PSTRING(8) NOTE,
//   30 GROUP(6) PARTS holding 30 STRING(6) INNER, 36 GROUP(4) RAW (no fields).
// Memos: TEXT (text), BIN (BINARY).
struct OemFile {
  std::unique_ptr<DeclaredFile> decl;
  std::vector<std::uint8_t> text, bin;

  OemFile(const std::string& name, std::uint32_t attributes) {
    std::vector<FieldDesc> fields = {Field(kTypeLong, 4, "T:ID"),      Field(kTypeString, 10, "T:NAME"),
                                     Field(kTypeCstring, 8, "T:CITY"), Field(kTypePstring, 8, "T:NOTE"),
                                     Field(kTypeGroup, 6, "T:PARTS"),  Field(kTypeString, 6, "T:INNER"),
                                     Field(kTypeGroup, 4, "T:RAW")};
    std::vector<TableDescription::Key> keys = {{"T:ByName", kKeyNocase, {2}, {}}};
    decl = DeclaredFile::Make(BrevaneDriver(), "T", fields, 40, keys, kFileCreate | attributes);
    EXPECT_NE(decl, nullptr);
    FileDecl& f = decl->file();
    f.name = DeclText::Constant(name);
    f.memos.push_back(MemoDecl{"T:TEXT", 40, 0, {}, &text});
    f.memos.push_back(MemoDecl{"T:BIN", 40, kMemoBinary, {}, &bin});
  }
  std::uint8_t* rec() { return decl->record(); }
  int Run(int op, KeyDecl* key = nullptr, std::int32_t number = 0, std::uint32_t mode = 0x42) {
    OpArgs a;
    a.key = key;
    a.number = number;
    a.mode = mode;
    DriverEntry(op, decl->file(), a);
    return LastFileError();
  }
  // Fills the record: the NAME blank padded, the rest as given byte for byte.
  void Set(std::int32_t id, const std::string& name, const std::string& city = std::string(8, '\0'),
           const std::string& note = std::string(8, '\0'), const std::string& inner = "      ",
           const std::string& raw = "    ") {
    std::memcpy(rec(), &id, 4);
    std::memset(rec() + 4, ' ', 10);
    std::memcpy(rec() + 4, name.data(), std::min<std::size_t>(10, name.size()));
    std::memcpy(rec() + 14, city.data(), 8);
    std::memcpy(rec() + 22, note.data(), 8);
    std::memcpy(rec() + 30, inner.data(), 6);
    std::memcpy(rec() + 36, raw.data(), 4);
  }
  std::string Image() { return std::string(reinterpret_cast<char*>(rec()), 40); }
  std::string Name() { return std::string(reinterpret_cast<char*>(rec()) + 4, 10); }
};

std::string Bytes(const std::vector<std::uint8_t>& v) {
  return std::string(v.begin(), v.end());
}

class BrevaneOemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = TempDir() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".BRV";
    ::unlink(path.c_str());
  }
  // Record `n` and its memos exactly as stored, through the table layer.
  void ReadRaw(std::uint32_t n, std::string* image, MemoImages* memos) {
    Store store;
    ASSERT_TRUE(store.Open(path, StoreOptions{}).ok());
    std::uint32_t number = 0;
    bool found = false;
    ASSERT_TRUE(Table::Find(store, "UNNAMED", &number, nullptr, &found).ok());
    ASSERT_TRUE(found);
    Table t;
    ASSERT_TRUE(t.Attach(&store, number).ok());
    ASSERT_TRUE(t.oem_text());  // the stored declaration carries the attribute
    ASSERT_TRUE(t.ReadStored(n, image, memos, &found).ok());
    ASSERT_TRUE(found);
    // The same table read for the program gives its text back, and its
    // records agree with their key entries.
    std::vector<std::string> problems;
    std::uint32_t count = 0;
    ASSERT_TRUE(t.Check(&problems, &count).ok());
    EXPECT_TRUE(problems.empty()) << problems.front();
  }
  std::string path;
};

TEST_F(BrevaneOemTest, TextIsStoredInOemAndReadBackAsTheProgramWroteIt) {
  OemFile f(path, kFileOem);
  ASSERT_EQ(f.Run(kOpCREATE), 0);
  ASSERT_EQ(f.Run(kOpOPEN), 0);
  // CITY: text up to its NUL, then bytes that are not text.
  // NOTE: count 3, the counted text, then bytes beyond the count.
  // INNER: a STRING inside a GROUP; RAW: a GROUP without fields.
  const std::string city("K\xF6ln\0\xFC\xFC\xFC", 8);
  const std::string note("\x03\xE9t\xE9\xE9\xE9\xE9\xE9", 8);
  f.Set(1, "Z\xFCrich", city, note, "\xC4pfel ", "\xFC\xFC\xFC\xFC");
  f.text.assign({'G', 'r', 0xFC, 0xDF, ' ', ' '});
  f.bin.assign({0xFC, 0x00, 0xE9});
  const std::string written = f.Image();
  ASSERT_EQ(f.Run(kOpADD), 0);

  std::string raw;
  MemoImages memos;
  ReadRaw(1, &raw, &memos);
  EXPECT_EQ(raw.substr(4, 10), "Z\x81rich    ");
  EXPECT_EQ(raw.substr(14, 8), std::string("K\x94ln\0\xFC\xFC\xFC", 8));
  EXPECT_EQ(raw.substr(22, 8), std::string("\x03\x82t\x82\xE9\xE9\xE9\xE9", 8));
  EXPECT_EQ(raw.substr(30, 6), "\x8Epfel ");
  EXPECT_EQ(raw.substr(36, 4), "\xFC\xFC\xFC\xFC");
  ASSERT_EQ(memos.size(), 2u);
  EXPECT_EQ(memos[0], "Gr\x81\xE1");
  EXPECT_EQ(memos[1], std::string("\xFC\x00\xE9", 3));

  // The program reads exactly what it wrote.
  std::memset(f.rec(), 0, 40);
  f.text.clear();
  f.bin.clear();
  ASSERT_EQ(f.Run(kOpGETfileptr, nullptr, 1), 0);
  EXPECT_EQ(f.Image(), written);
  EXPECT_EQ(Bytes(f.text).substr(0, 4), "Gr\xFC\xDF");
  EXPECT_EQ(Bytes(f.bin).substr(0, 3), std::string("\xFC\x00\xE9", 3));

  // PUT converts again: "Ñandú" is stored as 437 and read back as 1252.
  f.Set(1,
        "\xD1"
        "and\xFA",
        city, note);
  ASSERT_EQ(f.Run(kOpPUT), 0);
  ReadRaw(1, &raw, &memos);
  EXPECT_EQ(raw.substr(4, 10),
            "\xA5"
            "and\xA3     ");
}

TEST_F(BrevaneOemTest, KeysFollowTheProgramsTextAndBestFitStaysConsistent) {
  OemFile f(path, kFileOem);
  ASSERT_EQ(f.Run(kOpCREATE), 0);
  ASSERT_EQ(f.Run(kOpOPEN), 0);
  // In 1252 Ñ (0xD1) sorts before Ö (0xD6); in 437 Ö (0x99) before Ñ (0xA5).
  f.Set(1, "\xD6l");
  ASSERT_EQ(f.Run(kOpADD), 0);
  f.Set(2,
        "\xD1"
        "and\xFA");
  ASSERT_EQ(f.Run(kOpADD), 0);
  // Ã has no 437 counterpart: stored as "A", read back as "Angel".
  f.Set(3, "\xC3ngel");
  ASSERT_EQ(f.Run(kOpADD), 0);
  KeyDecl* by_name = f.decl->Key("T:ByName");
  ASSERT_EQ(f.Run(kOpSETkey, by_name), 0);
  std::vector<std::string> order;
  while (f.Run(kOpNEXT) == 0) order.push_back(f.Name());
  EXPECT_EQ(order, (std::vector<std::string>{"Angel     ",
                                             "\xD1"
                                             "and\xFA     ",
                                             "\xD6l        "}));
  // NOCASE matching works on the program's letters (ö -> Ö, ñ -> Ñ).
  for (const char* lower : {"\xF6l",
                            "\xF1"
                            "and\xFA",
                            "angel"}) {
    f.Set(0, lower);
    EXPECT_EQ(f.Run(kOpGETfilekey, by_name), 0) << lower;
  }
  // The record read back can be stored again unchanged; its key entry still fits.
  ASSERT_EQ(f.Run(kOpGETfileptr, nullptr, 3), 0);
  EXPECT_EQ(f.Name(), "Angel     ");
  ASSERT_EQ(f.Run(kOpPUT), 0);
  ASSERT_EQ(f.Run(kOpDELETE), 0);
  std::string raw;
  MemoImages memos;
  ReadRaw(2, &raw, &memos);  // also checks every record against its keys
}

TEST_F(BrevaneOemTest, WithoutTheAttributeTextIsStoredAsItStands) {
  OemFile f(path, 0);
  ASSERT_EQ(f.Run(kOpCREATE), 0);
  ASSERT_EQ(f.Run(kOpOPEN), 0);
  f.Set(1, "Z\xFCrich");
  ASSERT_EQ(f.Run(kOpADD), 0);
  ASSERT_EQ(f.Run(kOpCLOSE), 0);
  Store store;
  ASSERT_TRUE(store.Open(path, StoreOptions{}).ok());
  Table t;
  ASSERT_TRUE(t.Attach(&store, 1).ok());
  EXPECT_FALSE(t.oem_text());
  std::string raw;
  bool found = false;
  ASSERT_TRUE(t.ReadStored(1, &raw, nullptr, &found).ok());
  EXPECT_EQ(raw.substr(4, 10), "Z\xFCrich    ");
}

TEST_F(BrevaneOemTest, DimensionsOverlaysAndDimensionedGroupsConvertOnce) {
  // 0 STRING(2) DIM(3); 6 CSTRING(3) DIM(2); 0 STRING(6) over the first
  // field; 12 GROUP(2) DIM(2) holding 12 STRING(2) (left alone).
  FieldDesc dimmed = Field(kTypeString, 2, "D:S");
  dimmed.dims = {3};
  FieldDesc cdimmed = Field(kTypeCstring, 3, "D:C");
  cdimmed.dims = {2};
  FieldDesc over = Field(kTypeString, 6, "D:OVER");
  over.over = 1;
  FieldDesc group = Field(kTypeGroup, 2, "D:G");
  group.dims = {2};
  auto decl = DeclaredFile::Make(
      BrevaneDriver(), "D", {dimmed, cdimmed, over, group, Field(kTypeString, 2, "D:IN")}, 16, {}, kFileOem);
  ASSERT_NE(decl, nullptr);
  Store store;
  StoreOptions o;
  o.create = true;
  ASSERT_TRUE(store.Open(path, o).ok());
  ASSERT_TRUE(store.BeginUpdate().ok());
  std::uint32_t number = 0;
  ASSERT_TRUE(Table::Create(store, "D", EncodeDescription(decl->file()), &number).ok());
  ASSERT_TRUE(store.Commit().ok());
  Table t;
  ASSERT_TRUE(t.Attach(&store, number).ok());
  ASSERT_TRUE(t.oem_text());
  const std::string program(
      "\xFC\xFC\xFC\xFC\xFC\xFC"
      "\xE9\0\xE9"
      "\xE9\xE9\0"
      "\xFC\xFC\xFC\xFC",
      16);
  std::string image = program;
  t.ImageToStored(image);
  EXPECT_EQ(image, std::string("\x81\x81\x81\x81\x81\x81"
                               "\x82\0\xE9"
                               "\x82\x82\0"
                               "\xFC\xFC\xFC\xFC",
                               16));
  t.ImageToProgram(image);
  EXPECT_EQ(image, program);
}

// ---------------------------------------------------------------- record locks

// Adds a second table "B" with the customer layout to the file of table "A".
void AddTable(const std::string& os_file, const std::string& name) {
  auto decl = NewCustomerFile(BrevaneDriver());
  Store store;
  ASSERT_TRUE(store.Open(os_file, StoreOptions{}).ok());
  ASSERT_TRUE(store.BeginUpdate().ok());
  std::uint32_t number = 0;
  ASSERT_TRUE(Table::Create(store, name, EncodeDescription(decl->file()), &number).ok());
  ASSERT_TRUE(store.Commit().ok());
}

struct Open {
  std::unique_ptr<DeclaredFile> decl = NewCustomerFile(BrevaneDriver());
  explicit Open(const std::string& name) { decl->file().name = DeclText::Constant(name); }
  int Run(int op, std::int32_t number = 0) {
    OpArgs a;
    a.number = number;
    a.mode = 0x42;
    DriverEntry(op, decl->file(), a);
    return LastFileError();
  }
  void Set(int id) {
    auto& r = *reinterpret_cast<CustomerRecord*>(decl->record());
    std::memset(&r, ' ', sizeof r);
    r.cusid = id;
    r.startdate = id;
    std::memcpy(r.name, "n", 1);
    r.name[1] = static_cast<char>('0' + id);
  }
};

bool ByteLocked(const std::string& path, std::uint64_t at) {
  platform::File probe;
  platform::FileOpenOptions o;
  if (probe.Open(path, o) != 0) return false;
  return platform::RangeLockedByOther(probe, at, 1, platform::LockMode::kExclusive);
}

TEST_F(BrevaneOemTest, TablesOfOneFileLockTheirOwnRecords) {
  std::string base = path.substr(0, path.size() - 4);
  {
    Open a(base + "\\!A");
    ASSERT_EQ(a.Run(kOpCREATE), 0);
  }
  AddTable(path, "B");
  Open a1(base + "\\!A"), a2(base + "\\!A"), b1(base + "\\!B"), b2(base + "\\!B");
  for (Open* o : {&a1, &a2, &b1, &b2}) ASSERT_EQ(o->Run(kOpOPEN), 0);
  a1.Set(1);
  ASSERT_EQ(a1.Run(kOpADD), 0);
  b1.Set(1);
  ASSERT_EQ(b1.Run(kOpADD), 0);

  // a1 holds record 1 of A (table 1): its byte is where it always was.
  ASSERT_EQ(a1.Run(kOpHOLDfile), 0);
  ASSERT_EQ(a1.Run(kOpGETfileptr, 1), 0);
  EXPECT_TRUE(ByteLocked(path, 0x80000000ull + 1024 + 2));
  EXPECT_FALSE(ByteLocked(path, 0x300000000ull + 2));
  // Record 1 of B is free to change; record 1 of A is not.
  ASSERT_EQ(b2.Run(kOpGETfileptr, 1), 0);
  EXPECT_EQ(b2.Run(kOpPUT), 0);
  ASSERT_EQ(a2.Run(kOpGETfileptr, 1), 0);
  EXPECT_EQ(a2.Run(kOpPUT), 5);

  // b1 holds record 1 of B (table 2): its own band, and it blocks only B.
  ASSERT_EQ(b1.Run(kOpHOLDfile), 0);
  ASSERT_EQ(b1.Run(kOpGETfileptr, 1), 0);
  EXPECT_TRUE(ByteLocked(path, 0x300000000ull + 2));
  ASSERT_EQ(b2.Run(kOpGETfileptr, 1), 0);
  EXPECT_EQ(b2.Run(kOpPUT), 5);
  EXPECT_EQ(b2.Run(kOpDELETE), 33);
  // Releasing and closing free the bytes again.
  ASSERT_EQ(a1.Run(kOpRELEASE), 0);
  ASSERT_EQ(b1.Run(kOpCLOSE), 0);
  EXPECT_FALSE(ByteLocked(path, 0x80000000ull + 1024 + 2));
  EXPECT_FALSE(ByteLocked(path, 0x300000000ull + 2));
  ASSERT_EQ(a2.Run(kOpGETfileptr, 1), 0);
  EXPECT_EQ(a2.Run(kOpPUT), 0);
  ASSERT_EQ(b2.Run(kOpGETfileptr, 1), 0);
  EXPECT_EQ(b2.Run(kOpPUT), 0);
}

}  // namespace
}  // namespace sums::data::brv
