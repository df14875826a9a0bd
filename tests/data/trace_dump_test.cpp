// Field lists of the program's files, and the exact texts of the trace's
// declaration, record, hex and key dumps.
#include "data/trace_dump.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "data/dictionary.h"
#include "data/driver.h"

namespace sums::data {
namespace {

// The field list bytes written out by hand from the layout.
std::vector<uint8_t> Bytes(std::initializer_list<std::string_view> parts) {
  std::vector<uint8_t> out;
  // Concatenates the parts as written; string_view literals keep the embedded NULs that a C string
  // would cut short.
  for (auto p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
using namespace std::string_view_literals;

TEST(FieldList, ProgramFilesEncodeExactly) {
  // Both declarations are made without a driver, since only their field lists, keys and offsets
  // are checked.
  auto customer = NewCustomerFile(nullptr);
  auto goods = NewGoodsFile(nullptr);
  // The expected list is a header, then one entry per field in declaration order, each label
  // ending in a NUL. The comparison is byte for byte, so any change to how these declarations
  // encode shows up here.
  std::vector<uint8_t> customer_bytes = Bytes({
      "\x16\x00"sv,
      "\x44\x00\x00\x00"sv,
      "\x05\x00\x00\x00"sv,
      "\x51\x00\x00\x00"sv,  // GROUP, 68, 5 fields, 81
      "\x06\x02"
      "CUS:CUSID\0"sv,
      "\x12\x02\x14"
      "CUS:NAME\0"sv,
      "\x12\x02\x14"
      "CUS:SUBURB\0"sv,
      "\x12\x02\x14"
      "CUS:PHONE\0"sv,
      "\x06\x02"
      "CUS:STARTDATE\0"sv,
  });
  std::vector<uint8_t> goods_bytes = Bytes({
      "\x16\x00"sv,
      "\x18\x00\x00\x00"sv,
      "\x02\x00\x00\x00"sv,
      "\x27\x00\x00\x00"sv,  // GROUP, 24, 2 fields, 39
      "\x06\x02"
      "GOD:CUSID\0"sv,
      "\x12\x02\x14"
      "GOD:GOODS\0"sv,
  });
  // The list sizes and record lengths agree with the header values noted in the comments above.
  EXPECT_EQ(customer->file().field_list.size(), 81u);
  EXPECT_EQ(goods->file().field_list.size(), 39u);
  EXPECT_EQ(customer->file().field_list, customer_bytes);
  EXPECT_EQ(goods->file().field_list, goods_bytes);
  // The customer record is 68 bytes: CUSID 4, three STRING(20) fields and STARTDATE 4. Goods is 4
  // + 20 = 24.
  EXPECT_EQ(customer->file().record_length, 68u);
  EXPECT_EQ(goods->file().record_length, 24u);
  ASSERT_EQ(customer->key_count(), 5u);
  // Keys stay in declaration order. Their attribute words must agree with the DUP, OPT, NOCASE and
  // PRIMARY flags the declaration dump prints for the same keys.
  const char* labels[] = {"CUS:ByName", "CUS:ByStartDateName", "CUS:ByPhone", "CUS:BySuburb", "CUS:ByID"};
  uint32_t attributes[] = {0x6, 0x7, 0x7, 0x7, 0x16};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(customer->key(i).label, labels[i]);
    EXPECT_EQ(customer->key(i).attributes, attributes[i]);
  }
  // Components are field numbers counted from 1 in declaration order, so 5 is CUS:STARTDATE and 2
  // is CUS:NAME.
  EXPECT_EQ(customer->key(1).components, (std::vector<int32_t>{5, 2}));
  EXPECT_EQ(goods->key(0).components, (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(goods->key(0).attributes, 0x7u);
  // Lookup by label ignores case. PHONE lies at 4 + 20 + 20 = 44, after CUSID, NAME and SUBURB.
  const FieldDesc* phone = customer->Field("cus:phone");
  ASSERT_NE(phone, nullptr);
  EXPECT_EQ(phone->offset, 44u);
  EXPECT_EQ(phone->size, 20u);
}

// A declaration that uses every form of the dumps.
std::unique_ptr<DeclaredFile> Everything(Driver* driver) {
  // Builds a field with only type, size and label set; the offsets in the comments below are the
  // ones the declaration assigns.
  auto field = [](uint8_t type, uint32_t size, const char* label) {
    FieldDesc f;
    f.type = type;
    f.size = size;
    f.label = label;
    return f;
  };
  std::vector<FieldDesc> fields;
  fields.push_back(field(kTypeByte, 1, "ALL:B"));     // 1 @0
  fields.push_back(field(kTypeShort, 2, "ALL:S"));    // 2 @1
  fields.push_back(field(kTypeUshort, 2, "ALL:U"));   // 3 @3
  fields.push_back(field(kTypeDate, 4, "ALL:D"));     // 4 @5
  fields.push_back(field(kTypeTime, 4, "ALL:T"));     // 5 @9
  fields.push_back(field(kTypeLong, 4, "ALL:L"));     // 6 @13
  fields.push_back(field(kTypeUlong, 4, "ALL:UL"));   // 7 @17
  fields.push_back(field(kTypeSreal, 4, "ALL:SR"));   // 8 @21
  fields.push_back(field(kTypeReal, 8, "ALL:R"));     // 9 @25
  // The decimal places set here show up, with the digit counts from the comments, as DECIMAL(7,2)
  // and PDECIMAL(5,1) in the dump.
  FieldDesc dec = field(kTypeDecimal, 4, "ALL:DEC");  // 10 @33, 7 digits, 2 places
  dec.decimals = 2;
  fields.push_back(dec);
  FieldDesc pdec = field(kTypePdecimal, 3, "ALL:PDEC");  // 11 @37, 5 digits, 1 place
  pdec.decimals = 1;
  fields.push_back(pdec);
  FieldDesc str = field(kTypeString, 6, "ALL:STR");  // 12 @40
  str.picture = "@s6";
  fields.push_back(str);
  fields.push_back(field(kTypeCstring, 6, "ALL:CSTR"));  // 13 @46
  fields.push_back(field(kTypePstring, 6, "ALL:PSTR"));  // 14 @52
  // The group covers 8 bytes at 58, exactly the two 4-byte elements of ALL:ARR that follow as its
  // member.
  fields.push_back(field(kTypeGroup, 8, "ALL:GRP"));     // 15 @58
  FieldDesc arr = field(kTypeLong, 4, "ALL:ARR");        // 16 @58, DIM(2)
  arr.dims = {2};
  arr.name = "Array";
  fields.push_back(arr);
  FieldDesc over = field(kTypeString, 4, "ALL:OVR");  // 17 over ALL:L
  // `over` names field 6, ALL:L. An OVER field takes no room of its own, so ALL:BF comes at 66.
  over.over = 6;
  fields.push_back(over);
  fields.push_back(field(kTypeBfloat8, 8, "ALL:BF"));  // 18 @66
  // Components are signed field numbers: 6 is ALL:L ascending and -12 is ALL:STR descending, which
  // the dump shows with + and -.
  std::vector<TableDescription::Key> keys = {
      {"ALL:K1", kKeyDup | kKeyNocase, {6, -12}, {}},
      {"ALL:K2", kKeyOpt | kKeyPrimary | kKeyIndex, {1}, "ext"},
  };
  // 74 is the record length, since ALL:BF ends at 66 + 8.
  return DeclaredFile::Make(driver, "ALL", fields, 74, keys,
                            kFileCreate | kFileEncrypt | kFileReclaim | kFileThread);
}

// Answers every operation with 0, so DriverEntry can build a file's state without the driver doing
// anything.
class NullDriver : public Driver {
 public:
  const DriverDescriptor& Descriptor() const override { return descriptor_; }
  int Execute(int, FileDecl&, DriverState&, OpArgs&, int32_t*) override { return 0; }

 private:
  // The name is what the dumps print in DRIVER('BREVANE').
  DriverDescriptor descriptor_{"BREVANE", "", "", ""};
};

// Makes the file's per-file state the way the driver frame does.
DriverState& StateOf(FileDecl& file) {
  // Opens the file through the frame so that file.state exists; the returned reference lasts until
  // the state is discarded.
  OpArgs args;
  args.mode = 0x42;
  DriverEntry(kOpOPEN, file, args);
  EXPECT_EQ(LastFileError(), 0);
  return *file.state;
}

TEST(DeclarationDump, ProgramCustomerFile) {
  NullDriver driver;
  auto customer = NewCustomerFile(&driver);
  const char* expected =
      "FILE,DRIVER('BREVANE'),CREATE\r\n"
      "KEY(+CUS:NAME),OPT,NOCASE\r\n"
      "KEY(+CUS:STARTDATE,+CUS:NAME),DUP,OPT,NOCASE\r\n"
      "KEY(+CUS:PHONE),DUP,OPT,NOCASE\r\n"
      "KEY(+CUS:SUBURB),DUP,OPT,NOCASE\r\n"
      "KEY(+CUS:CUSID),OPT,NOCASE,PRIMARY\r\n"
      "RECORD\r\n"
      "  CUS:CUSID               LONG\r\n"
      "  CUS:NAME                STRING(20)\r\n"
      "  CUS:SUBURB              STRING(20)\r\n"
      "  CUS:PHONE               STRING(20)\r\n"
      "  CUS:STARTDATE           LONG\r\n"
      "END\r\n"
      "END\r\n\r\n";
  // Keys come first in declaration order, then the RECORD block with labels padded to a fixed
  // column. Each block ends with END, and the dump ends with a blank line.
  EXPECT_EQ(DeclarationDumpText(customer->file(), StateOf(customer->file()), "BREVANE"), expected);
}

TEST(DeclarationDump, EveryForm) {
  NullDriver driver;
  auto all = Everything(&driver);
  ASSERT_NE(all, nullptr);
  std::string owner = "x";
  // The owner is a variable so that its length can be changed below.
  all->file().owner = DeclText::Variable(&owner);
  all->file().name = DeclText::Constant("all.dat");
  all->file().options = DeclText::Constant("/ALLOWDETAILS");
  std::vector<uint8_t> memo_text, blob_bytes;
  // A MEMO and a BLOB follow the keys in the dump, printed as MEMO(size) and as BLOB with its name
  // and BINARY.
  all->file().memos.push_back(MemoDecl{"ALL:NOTES", 200, 0, "", &memo_text});
  all->file().memos.push_back(MemoDecl{"ALL:PIC", 0, kMemoBlob | kMemoBinary, "Picture", &blob_bytes});
  const char* expected =
      "FILE,DRIVER('BREVANE','/ALLOWDETAILS'),OWNER(******),NAME('all.dat'),CREATE,ENCRYPT,RECLAIM,THREAD\r\n"
      "KEY(+ALL:L,-ALL:STR),DUP,NOCASE\r\n"
      "INDEX(+ALL:B),OPT,PRIMARY,NAME('ext')\r\n"
      "MEMO(200)\r\n"
      "BLOB,NAME('Picture'),BINARY\r\n"
      "RECORD\r\n"
      "  ALL:B                   BYTE\r\n"
      "  ALL:S                   SHORT\r\n"
      "  ALL:U                   USHORT\r\n"
      "  ALL:D                   DATE\r\n"
      "  ALL:T                   TIME\r\n"
      "  ALL:L                   LONG\r\n"
      "  ALL:UL                  ULONG\r\n"
      "  ALL:SR                  SREAL\r\n"
      "  ALL:R                   REAL\r\n"
      "  ALL:DEC                 DECIMAL(7,2)\r\n"
      "  ALL:PDEC                PDECIMAL(5,1)\r\n"
      "  ALL:STR                 STRING(@s6)\r\n"
      "  ALL:CSTR                CSTRING(6)\r\n"
      "  ALL:PSTR                PSTRING(6)\r\n"
      "  ALL:GRP                 GROUP\r\n"
      "    ALL:ARR               LONG, DIM(2),NAME('Array')\r\n"
      "  END\r\n"
      "  ALL:OVR                 STRING(4), OVER(ALL:L)\r\n"
      "  ALL:BF                  BFLOAT8\r\n"
      "END\r\n"
      "END\r\n\r\n";
  DriverState& state = StateOf(all->file());
  EXPECT_EQ(DeclarationDumpText(all->file(), state, "BREVANE"), expected);
  // The owner is never shown, whatever its length.
  owner = std::string(40, 'p');
  // The state is discarded and built again by a new OPEN, so this dump comes from a fresh state
  // made after the owner changed.
  DiscardState(all->file());
  std::string text = DeclarationDumpText(all->file(), StateOf(all->file()), "BREVANE");
  EXPECT_NE(text.find(",OWNER(******),"), std::string::npos);
  EXPECT_EQ(text.find('p'), std::string::npos);
}

// Copies raw bytes to a field's offset; callers pass the field's size, since nothing here checks
// it.
void Put(uint8_t* record, const FieldDesc* f, const void* bytes, size_t n) {
  std::memcpy(record + f->offset, bytes, n);
}

TEST(RecordDump, EveryType) {
  NullDriver driver;
  auto all = Everything(&driver);
  // The picture is 18 bytes 0, 7, …, 119 and a final zero; the dump shows the 18 and drops the
  // zero. Notes lose their trailing blanks the same way, so the two-blank memo dumps no hex line.
  std::vector<uint8_t> notes = {'h', 'i', ' ', ' '}, picture;
  for (int i = 0; i < 18; ++i) picture.push_back(uint8_t(i * 7));
  picture.push_back(0);
  all->file().memos.push_back(MemoDecl{"ALL:NOTES", 200, 0, "", &notes});
  all->file().memos.push_back(MemoDecl{"ALL:PIC", 0, kMemoBlob, "", &picture});
  std::vector<uint8_t> empty_memo = {' ', ' '};
  all->file().memos.push_back(MemoDecl{"ALL:EMPTY", 10, 0, "", &empty_memo});
  DriverState& state = StateOf(all->file());
  uint8_t* r = all->record();
  // Zeroing all 74 bytes sets every field not written below to zero, ALL:ARR included.
  std::memset(r, 0, 74);
  r[0] = 0xAB;
  int16_t s = -12;
  Put(r, all->Field("ALL:S"), &s, 2);
  uint16_t u = 65535;
  Put(r, all->Field("ALL:U"), &u, 2);
  // The dump prints the date and then, in parentheses, the four bytes read as a little-endian
  // integer: 0x07CF0C1F is 131009567.
  uint8_t date[4] = {31, 12, 0xCF, 0x07};  // 31 Dec 1999
  Put(r, all->Field("ALL:D"), date, 4);
  // In the same way, 0x17073B05 is 386349829 for this time.
  uint8_t time[4] = {5, 59, 7, 23};  // 23:07:59.05
  Put(r, all->Field("ALL:T"), time, 4);
  int32_t l = -123456;
  Put(r, all->Field("ALL:L"), &l, 4);
  uint32_t ul = 4000000000u;
  Put(r, all->Field("ALL:UL"), &ul, 4);
  float sr = 1.5f;
  Put(r, all->Field("ALL:SR"), &sr, 4);
  double real = 0.1;
  Put(r, all->Field("ALL:R"), &real, 8);
  uint8_t dec[4] = {0xF0, 0x12, 0x34, 0x56};  // -1234.56
  Put(r, all->Field("ALL:DEC"), dec, 4);
  uint8_t pdec[3] = {0x12, 0x34, 0x5F};  // +1234.5
  Put(r, all->Field("ALL:PDEC"), pdec, 3);
  Put(r, all->Field("ALL:STR"), "ab    ", 6);
  Put(r, all->Field("ALL:CSTR"), "xy\0zz\0", 6);
  Put(r, all->Field("ALL:PSTR"), "\x03pqrs", 6);
  uint8_t bf[8] = {0, 0, 0, 0, 0, 0, 0x20, 0x82};  // MBF 2.5
  Put(r, all->Field("ALL:BF"), bf, 8);
  // BYTE prints in hex with an H suffix and SREAL with six decimals. CSTRING stops at its first
  // NUL, and PSTRING shows the 3 characters its length byte counts. The group gets no line, and
  // ALL:OVR shows the bytes of ALL:L's -123456 (C0 1D FE FF) as text.
  const char* expected =
      "  ALL:NOTES         : \r\n"
      "68 69                                            | hi\r\n"
      "  ALL:PIC           : \r\n"
      "00 07 0E 15 1C 23 2A 31 38 3F 46 4D 54 5B 62 69  | .....#*18?FMT[bi\r\n"
      "70 77                                            | pw\r\n"
      "  ALL:EMPTY         : \r\n"
      "  ALL:B             : ABH\r\n"
      "  ALL:S             : -12\r\n"
      "  ALL:U             : 65535\r\n"
      "  ALL:D             : 31 Dec 1999 (131009567)\r\n"
      "  ALL:T             : 23:07:59.05 (386349829)\r\n"
      "  ALL:L             : -123456\r\n"
      "  ALL:UL            : 4000000000\r\n"
      "  ALL:SR            : 1.500000\r\n"
      "  ALL:R             : 0.1\r\n"
      "  ALL:DEC           : -1234.56\r\n"
      "  ALL:PDEC          : 1234.5\r\n"
      "  ALL:STR           : 'ab    '\r\n"
      "  ALL:CSTR          : 'xy'\r\n"
      "  ALL:PSTR          : 'pqr'\r\n"
      "  ALL:ARR           : 0\r\n"
      "  ALL:OVR           : '\xC0\x1D\xFE\xFF'\r\n"
      "  ALL:BF            : 2.5\r\n"
      "\r\n";
  EXPECT_EQ(RecordDumpText(state, r), expected);
  const char* key_expected =
      "  ALL:L             : -123456\r\n"
      "  ALL:STR           : 'ab    '\r\n"
      "\r\n";
  // The key dump follows the key's components, so ALL:L and ALL:STR appear in that order.
  EXPECT_EQ(KeyDumpText(state, all->key(0), r), key_expected);
}

TEST(RecordDump, InvalidDatesAndTimes) {
  FieldDesc d;
  d.type = kTypeDate;
  d.size = 4;
  d.label = "X:D";
  FieldDesc t = d;
  t.type = kTypeTime;
  t.label = "X:T";
  // Each row gives a field, its four raw bytes and the text expected after the label. The number
  // in parentheses is the bytes as a little-endian integer, so day 0 in the first row gives
  // 131009536, 31 less than the valid date above. Year 0 is accepted, and hundredths of 250 print
  // as stored.
  struct Case {
    const FieldDesc* field;
    uint8_t bytes[4];
    const char* value;
  } cases[] = {
      {&d, {0, 12, 0xCF, 0x07}, "Invalid date (131009536)"},  // day 0
      {&d, {32, 1, 0, 0}, "Invalid date (288)"},              // day 32
      {&d, {1, 13, 0, 0}, "Invalid date (3329)"},             // month 13
      {&d, {1, 1, 0, 0}, "01 Jan 0 (257)"},
      {&t, {0, 0, 0, 24}, "Invalid time (402653184)"},  // hours 24
      {&t, {0, 60, 0, 0}, "Invalid time (15360)"},      // seconds 60
      {&t, {0, 0, 60, 0}, "Invalid time (3932160)"},    // minutes 60
      {&t, {250, 0, 0, 0}, "00:00:00.250 (250)"},       // hundredths as stored
  };
  for (const auto& c : cases) {
    char label[32];
    // Labels are padded to 18 columns after two leading blanks, the same layout as in the record
    // dump.
    std::snprintf(label, sizeof label, "  %-18s: ", c.field->label.c_str());
    EXPECT_EQ(FieldDumpLine(*c.field, c.bytes), std::string(label) + c.value + "\r\n");
  }
}

TEST(HexDump, FullAndShortLines) {
  std::string bytes = "0123456789ABCDEF\x1f\x7f~";
  // Sixteen bytes go on each line in hex, and a short line is padded so its character column
  // starts at the same place. Bytes outside printable ASCII, such as 0x1F and 0x7F, show as dots,
  // and no input gives an empty string.
  EXPECT_EQ(HexDumpText(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
            "30 31 32 33 34 35 36 37 38 39 41 42 43 44 45 46  | 0123456789ABCDEF\r\n"
            "1F 7F 7E                                         | ..~\r\n");
  EXPECT_EQ(HexDumpText(nullptr, 0), "");
}

TEST(TraceLine, Forms) {
  KeyDecl key;
  key.label = "CUS:ByName";
  // The arguments are operation, file name, key, key number, thread number, error, message and
  // time in hundredths of a second, so 123 prints as 1.23 secs. The head is padded to 18
  // characters, so short heads get trailing blanks.
  EXPECT_EQ(TraceLineText(kOpADD, "CUSTOMER", nullptr, 0, 1, 0, "", 123),
            "ADD(CUSTOMER 1)   Time Taken: 1.23 secs\r\n");
  // An error of -1 adds no error text, and a head longer than the padding gets a single blank.
  EXPECT_EQ(TraceLineText(kOpSETkeykey, "CUSTOMER", &key, 1, 2, -1, "", 5),
            "SETkeykey(CUSTOMER,CUS:ByName[1] 2) Time Taken: 0.05 secs\r\n");
  // Once the key has a name, the line shows the name in place of the label.
  key.name = "NameIdx";
  EXPECT_EQ(TraceLineText(kOpGETfilekey, "C", &key, 3, 1, 40, "", 0),
            "GETfilekey(C,NameIdx[3] 1) Error: Creates Duplicate Key Time Taken: 0.00 secs\r\n");
  // With error 90 and a message, the line prints File Error: followed by the message.
  EXPECT_EQ(TraceLineText(kOpOPEN, "C", nullptr, 0, 1, 90, "No space left on device", 100),
            "OPEN(C 1)         File Error: No space left on device Time Taken: 1.00 secs\r\n");
}

TEST(TraceLog, AppendsAndCloses) {
  std::string path = ::testing::TempDir() + "/trace_append_test.log";
  std::remove(path.c_str());
  // Each call appends, so two calls leave both lines in order.
  ASSERT_TRUE(AppendToLog(path, "one\r\n"));
  ASSERT_TRUE(AppendToLog(path, "two\r\n"));
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  EXPECT_EQ(s.str(), "one\r\ntwo\r\n");
  // AppendToLog reports false when the log cannot be opened, as under a directory that does not
  // exist.
  EXPECT_FALSE(AppendToLog(::testing::TempDir() + "/no/such/dir/x.log", "x"));
  std::remove(path.c_str());
}

}  // namespace
}  // namespace sums::data

namespace sums::data {
namespace {

// Decoding assigns each field an offset and a nesting depth, and depth 1 marks X and Y as members
// of G.
TEST(FieldList, FieldsAfterADimensionedGroupFollowItsLastElement) {
  // LONG A; GROUP G, DIM(3) { LONG X; STRING(2) Y }; LONG B: the members
  // describe one 6-byte element, B lies after all three.
  auto field = [](uint8_t type, uint32_t size, const char* label, std::vector<uint32_t> dims = {}) {
    FieldDesc f;
    f.type = type;
    f.size = size;
    f.label = label;
    f.dims = std::move(dims);
    return f;
  };
  std::vector<FieldDesc> in = {field(kTypeLong, 4, "A"), field(kTypeGroup, 6, "G", {3}),
                               field(kTypeLong, 4, "X"), field(kTypeString, 2, "Y"), field(kTypeLong, 4, "B")};
  std::vector<uint8_t> list = EncodeFieldList(in, 26);
  ASSERT_FALSE(list.empty());
  std::vector<FieldDesc> out;
  uint32_t reclen = 0;
  ASSERT_TRUE(DecodeFieldList(list.data(), list.size(), &out, &reclen));
  ASSERT_EQ(out.size(), 5u);
  // G spans 3 × 6 = 18 bytes from offset 4, so B starts at 22 and ends at 26, the record length
  // passed to EncodeFieldList.
  const uint32_t offsets[] = {0, 4, 4, 8, 22};
  const int depths[] = {0, 0, 1, 1, 0};
  for (size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(out[i].offset, offsets[i]) << out[i].label;
    EXPECT_EQ(out[i].depth, depths[i]) << out[i].label;
  }
}

TEST(FieldList, DecodeRejectsDamageAndRoundTrips) {
  auto customer = NewCustomerFile(nullptr);
  const std::vector<uint8_t>& good = customer->file().field_list;
  std::vector<FieldDesc> fields;
  uint32_t reclen = 0;
  ASSERT_TRUE(DecodeFieldList(good.data(), good.size(), &fields, &reclen));
  // Every proper prefix of the list is rejected, so no truncation decodes as valid.
  for (size_t n = 0; n < good.size(); ++n) {
    std::vector<uint8_t> cut(good.begin(), good.begin() + long(n));
    EXPECT_FALSE(DecodeFieldList(cut.data(), cut.size(), &fields, &reclen)) << n;
  }
  struct Damage {
    const char* what;
    size_t at;
    uint8_t value;
  } damages[] = {
      {"not a GROUP", 0, 0x15},           {"record too short for the fields", 2, 60},
      {"more fields than listed", 6, 6},  {"unknown form byte", 15, 7},
      {"label without its NUL", 80, 'X'}, {"fixed size type in short form", 14, kTypeDecimal},
  };
  for (const auto& d : damages) {
    std::vector<uint8_t> bad = good;
    bad[d.at] = d.value;
    EXPECT_FALSE(DecodeFieldList(bad.data(), bad.size(), &fields, &reclen)) << d.what;
  }
  // A stored description gives back the same declaration.
  std::vector<uint8_t> stored = EncodeDescription(customer->file());
  TableDescription description;
  ASSERT_TRUE(DecodeDescription(stored.data(), stored.size(), &description));
  auto again = DeclaredFile::FromDescription(nullptr, description);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->file().field_list, good);
  EXPECT_EQ(EncodeDescription(again->file()), stored);
  // As with the field list, every truncated description is rejected.
  for (size_t n = 0; n < stored.size(); ++n)
    EXPECT_FALSE(DecodeDescription(stored.data(), n, &description)) << n;
}

}  // namespace
}  // namespace sums::data
