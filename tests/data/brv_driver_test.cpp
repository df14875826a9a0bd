// The native driver through the driver interface, on the program's own files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <random>

#include "data/brv/brevane.h"
#include "data/brv/table.h"
#include "data/dictionary.h"
#include "data/driver.h"
#include "tests/test_support.h"

namespace sums::data::brv {
namespace {

std::string TempDir() {
  std::string dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm/sums_brv_driver_test"
                                                  : std::string(SUMS_BINARY_DIR) + "/brv_driver_test";
  ::mkdir(dir.c_str(), 0777);
  dir += "/" + std::to_string(::getpid());
  ::mkdir(dir.c_str(), 0777);
  return dir;
}

void Fill(char* field, std::size_t size, const std::string& text) {
  std::memset(field, ' ', size);
  std::memcpy(field, text.data(), std::min(size, text.size()));
}

struct Customers {
  std::unique_ptr<DeclaredFile> decl = NewCustomerFile(BrevaneDriver());
  FileDecl& f() { return decl->file(); }
  CustomerRecord& rec() { return *reinterpret_cast<CustomerRecord*>(decl->record()); }
  KeyDecl* key(const char* label) { return decl->Key(label); }
  explicit Customers(const std::string& name) { f().name = DeclText::Constant(name); }
  int Run(int op, KeyDecl* key = nullptr, std::int32_t number = 0, std::string text = {},
          std::uint32_t mode = 0x42) {
    OpArgs a;
    a.key = key;
    a.number = number;
    a.text = std::move(text);
    a.mode = mode;
    last_value = DriverEntry(op, f(), a);
    last_out = a.out;
    return LastFileError();
  }
  void Set(int id, const std::string& name, const std::string& suburb = "Town") {
    std::memset(decl->record(), 0, sizeof(CustomerRecord));
    rec().cusid = id;
    Fill(rec().name, 20, name);
    Fill(rec().suburb, 20, suburb);
    Fill(rec().phone, 20, "555-" + std::to_string(id));
    rec().startdate = 80000 + id;
  }
  std::string Name() {
    return std::string(rec().name, 20).substr(0, std::string(rec().name, 20).find_last_not_of(' ') + 1);
  }
  std::int32_t last_value = 0;
  std::string last_out;
};

class BrevaneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = TempDir() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".BRV";
    ::unlink(path.c_str());
  }
  std::string path;
};

TEST(BrevaneNames, SplitAndDefaults) {
  std::string file, table;
  SplitFileName("customer", &file, &table);
  EXPECT_EQ(file, "customer.BRV");
  EXPECT_EQ(table, "UNNAMED");
  SplitFileName("nodir_here\\!Customer", &file, &table);
  EXPECT_EQ(file, "nodir_here.BRV");
  EXPECT_EQ(table, "Customer");
  SplitFileName("shop.dat\\!goods", &file, &table);
  EXPECT_EQ(file, "shop.dat");
  EXPECT_EQ(table, "goods");
  // The text before a separator that names a directory is part of the path.
  std::string dir = TempDir();
  SplitFileName(dir + "\\!x\\!t", &file, &table);
  EXPECT_EQ(file, dir + "\\!x.BRV");
  EXPECT_EQ(table, "t");
  EXPECT_EQ(ControlFileFor("/srv/data/cust.BRV"), "/srv/data/brevane.tcf");
  EXPECT_EQ(ControlFileFor("cust.BRV"), "brevane.tcf");
}

TEST_F(BrevaneTest, AddReadInKeyOrderAndPersist) {
  {
    Customers c(path);
    ASSERT_EQ(c.Run(kOpCREATE), 0);
    ASSERT_EQ(c.Run(kOpOPEN, nullptr, 0, {}, 0x42), 0);
    const char* names[] = {"walker", "Adams", "miller", "Baker", "zimmer"};
    for (int i = 0; i < 5; ++i) {
      c.Set(i + 1, names[i]);
      ASSERT_EQ(c.Run(kOpADD), 0) << names[i];
    }
    // A second "ADAMS" in the NOCASE unique name key is a duplicate.
    c.Set(9, "ADAMS");
    EXPECT_EQ(c.Run(kOpADD), 40);
    EXPECT_EQ(c.Run(kOpRECORDSfile), 0);
    EXPECT_EQ(c.last_value, 5);
    // DUPLICATE tells in advance.
    EXPECT_EQ(c.Run(kOpDUPLICATE), 0);
    EXPECT_EQ(c.last_value, 1);
    ASSERT_EQ(c.Run(kOpCLOSE), 0);
  }
  Customers c(path);
  ASSERT_EQ(c.Run(kOpOPEN, nullptr, 0, {}, 0x40), 0);
  ASSERT_EQ(c.Run(kOpSETkey, c.key("CUS:ByName")), 0);
  std::vector<std::string> order;
  while (c.Run(kOpNEXT) == 0) order.push_back(c.Name());
  EXPECT_EQ(order, (std::vector<std::string>{"Adams", "Baker", "miller", "walker", "zimmer"}));
  EXPECT_EQ(LastFileError(), 33);
  // Backwards from the end, and from a key value.
  ASSERT_EQ(c.Run(kOpSETkey, c.key("CUS:ByName")), 0);
  ASSERT_EQ(c.Run(kOpPREVIOUS), 0);
  EXPECT_EQ(c.Name(), "zimmer");
  c.Set(0, "MILLER");
  ASSERT_EQ(c.Run(kOpSETkeykey, c.key("CUS:ByName")), 0);
  ASSERT_EQ(c.Run(kOpNEXT), 0);
  EXPECT_EQ(c.Name(), "miller");
  ASSERT_EQ(c.Run(kOpPOINTERfile), 0);
  EXPECT_EQ(c.last_value, 3);
  // Position and reset: the next record after the saved one.
  ASSERT_EQ(c.Run(kOpPOSITIONkey, c.key("CUS:ByName")), 0);
  std::string pos = c.last_out;
  EXPECT_EQ(pos.size(), 4u + 20u);
  ASSERT_EQ(c.Run(kOpNEXT), 0);
  ASSERT_EQ(c.Run(kOpRESETkey, c.key("CUS:ByName"), 0, pos), 0);
  ASSERT_EQ(c.Run(kOpNEXT), 0);
  EXPECT_EQ(c.Name(), "miller");
  // Record order and SKIP.
  ASSERT_EQ(c.Run(kOpSETfile), 0);
  ASSERT_EQ(c.Run(kOpSKIP, nullptr, 2), 0);
  EXPECT_EQ(c.Name(), "Adams");
  // A write on a read-only open is refused.
  c.Set(20, "Young");
  EXPECT_EQ(c.Run(kOpADD), 5);
}

TEST_F(BrevaneTest, PutDeleteWatchAndHold) {
  Customers a(path), b(path);
  ASSERT_EQ(a.Run(kOpCREATE), 0);
  ASSERT_EQ(a.Run(kOpOPEN), 0);
  ASSERT_EQ(b.Run(kOpOPEN), 0);
  for (int i = 1; i <= 3; ++i) {
    a.Set(i, "name" + std::to_string(i));
    ASSERT_EQ(a.Run(kOpADD), 0);
  }
  // PUT without a current record.
  EXPECT_EQ(b.Run(kOpPUT), 33);
  // b watches record 2, a changes it, b's PUT is refused with 89.
  ASSERT_EQ(b.Run(kOpWATCH), 0);
  ASSERT_EQ(b.Run(kOpGETfileptr, nullptr, 2), 0);
  ASSERT_EQ(a.Run(kOpGETfileptr, nullptr, 2), 0);
  Fill(a.rec().suburb, 20, "Elsewhere");
  ASSERT_EQ(a.Run(kOpPUT), 0);
  Fill(b.rec().phone, 20, "999");
  EXPECT_EQ(b.Run(kOpPUT), 89);
  // A changed key value moves the record in that key; a duplicate is 40.
  ASSERT_EQ(a.Run(kOpGETfileptr, nullptr, 3), 0);
  Fill(a.rec().name, 20, "NAME1");
  EXPECT_EQ(a.Run(kOpPUT), 40);
  Fill(a.rec().name, 20, "aaa first");
  ASSERT_EQ(a.Run(kOpPUT), 0);
  ASSERT_EQ(b.Run(kOpSETkey, b.key("CUS:ByName")), 0);
  ASSERT_EQ(b.Run(kOpNEXT), 0);
  EXPECT_EQ(b.Name(), "aaa first");
  // HOLD: a holds record 1; b's PUT gets 5, its DELETE 33 and its own held
  // read times out with 43. Once a releases it, b's held read goes through.
  ASSERT_EQ(b.Run(kOpGETfileptr, nullptr, 1), 0);
  ASSERT_EQ(a.Run(kOpHOLDfile), 0);
  ASSERT_EQ(a.Run(kOpGETfileptr, nullptr, 1), 0);
  EXPECT_EQ(b.Run(kOpPUT), 5);
  EXPECT_EQ(b.Run(kOpDELETE), 33);
  ASSERT_EQ(b.Run(kOpHOLDfilesec, nullptr, 0), 0);
  EXPECT_EQ(b.Run(kOpGETfileptr, nullptr, 1), 43);
  ASSERT_EQ(a.Run(kOpRELEASE), 0);
  ASSERT_EQ(b.Run(kOpGETfileptr, nullptr, 1), 0);
  ASSERT_EQ(b.Run(kOpDELETE), 0);
  EXPECT_EQ(a.Run(kOpGETfileptr, nullptr, 1), 35);
  ASSERT_EQ(a.Run(kOpRECORDSfile), 0);
  EXPECT_EQ(a.last_value, 2);
}

// Reading with HOLD past a record another declaration (as another program)
// holds: without SKIPHELD the read answers 43 and the sequence ends there;
// with it the read passes the held record, in both directions and in record
// or key order.
TEST_F(BrevaneTest, HeldRecordsAreSkippedWhenAsked) {
  Customers a(path), b(path);
  ASSERT_EQ(a.Run(kOpCREATE), 0);
  ASSERT_EQ(a.Run(kOpOPEN), 0);
  ASSERT_EQ(b.Run(kOpOPEN), 0);
  for (int i = 1; i <= 4; ++i) {
    a.Set(i, "name" + std::to_string(i));
    ASSERT_EQ(a.Run(kOpADD), 0);
  }
  ASSERT_EQ(a.Run(kOpHOLDfile), 0);
  ASSERT_EQ(a.Run(kOpGETfileptr, nullptr, 2), 0);
  // Reads with HOLD until the first failure: the ids read, then the error.
  auto walk = [&](int set_op, KeyDecl* key, int step_op) {
    std::string seen;
    EXPECT_EQ(b.Run(set_op, key), 0);
    for (;;) {
      EXPECT_EQ(b.Run(kOpHOLDfilesec, nullptr, 0), 0);
      int e = b.Run(step_op);
      if (e) return seen + "/" + std::to_string(e);
      seen += std::to_string(b.rec().cusid);
      EXPECT_EQ(b.Run(kOpRELEASE), 0);
    }
  };
  struct Case {
    int set_op;
    const char* key;
    int step_op;
    const char* plain;    // without SKIPHELD
    const char* skipped;  // with it
  } cases[] = {
      {kOpSETfile, nullptr, kOpNEXT, "1/43", "134/33"},
      {kOpSETfile, nullptr, kOpPREVIOUS, "43/43", "431/33"},
      {kOpSETkey, "CUS:ByID", kOpNEXT, "1/43", "134/33"},
      {kOpSETkey, "CUS:ByID", kOpPREVIOUS, "43/43", "431/33"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key ? c.key : "record order") + (c.step_op == kOpNEXT ? " NEXT" : " PREVIOUS"));
    KeyDecl* key = c.key ? b.key(c.key) : nullptr;
    ASSERT_EQ(b.Run(kOpSEND, nullptr, 0, "SKIPHELD=OFF"), 0);
    EXPECT_EQ(walk(c.set_op, key, c.step_op), c.plain);
    // The failed read ended the sequence: a further read has nothing to go on.
    EXPECT_EQ(b.Run(kOpNEXT), 33);
    ASSERT_EQ(b.Run(kOpSEND, nullptr, 0, "SKIPHELD=ON"), 0);
    EXPECT_EQ(walk(c.set_op, key, c.step_op), c.skipped);
  }
  ASSERT_EQ(b.Run(kOpSEND, nullptr, 0, "skipheld"), 0);
  EXPECT_EQ(b.last_out, "ON");
  // Once released, record 2 is read again.
  ASSERT_EQ(a.Run(kOpRELEASE), 0);
  EXPECT_EQ(walk(kOpSETfile, nullptr, kOpNEXT), "1234/33");
}

// Walks in key and record order read records through what they cached from
// earlier walks (pages, the directory of records by number). Random adds,
// changes and deletes, made by the walking declaration itself or by another
// (as another program), must show in every walk after them: each walk is
// compared with a model.
TEST_F(BrevaneTest, WalksSeeEveryChangeSinceTheLastWalk) {
  Customers a(path), b(path);
  ASSERT_EQ(a.Run(kOpCREATE), 0);
  ASSERT_EQ(a.Run(kOpOPEN), 0);
  ASSERT_EQ(b.Run(kOpOPEN), 0);
  std::mt19937 rng(test::TestSeed("WalksSeeEveryChangeSinceTheLastWalk"));
  std::map<int, std::string> model;  // id -> name
  int next_id = 1;
  auto walk = [&](Customers& c, bool by_key) {
    std::map<int, std::string> seen;
    EXPECT_EQ(by_key ? c.Run(kOpSETkey, c.key("CUS:ByID")) : c.Run(kOpSETfile), 0);
    int last = 0;
    while (c.Run(kOpNEXT) == 0) {
      if (by_key) {
        EXPECT_GT(c.rec().cusid, last) << "key order";
      }
      last = c.rec().cusid;
      seen[c.rec().cusid] = c.Name();
    }
    return seen;
  };
  const int rounds = 60 * test::SoakScale();
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // A few changes by one of the two declarations.
    for (int k = int(rng() % 4); k >= 0; --k) {
      Customers& who = rng() % 2 ? a : b;
      int what = int(rng() % 3);
      if (what == 0 || model.size() < 5) {
        int id = next_id++;
        // Names stay unique (CUS:ByName has no duplicates): the id is in them.
        who.Set(id, "n" + std::to_string(id) + "-" + std::to_string(rng() % 1000));
        ASSERT_EQ(who.Run(kOpADD), 0);
        model[id] = who.Name();
        continue;
      }
      auto it = model.begin();
      std::advance(it, rng() % model.size());
      who.rec().cusid = it->first;
      ASSERT_EQ(who.Run(kOpGETfilekey, who.key("CUS:ByID")), 0);
      if (what == 1) {
        Fill(who.rec().name, 20, "c" + std::to_string(it->first) + "-" + std::to_string(rng() % 1000));
        ASSERT_EQ(who.Run(kOpPUT), 0);
        it->second = who.Name();
      } else {
        ASSERT_EQ(who.Run(kOpDELETE), 0);
        model.erase(it);
      }
    }
    Customers& reader = rng() % 2 ? a : b;
    ASSERT_EQ(walk(reader, true), model);
    ASSERT_EQ(walk(reader, false), model);
  }
}

TEST_F(BrevaneTest, StreamLogoutAndEmpty) {
  Customers c(path);
  ASSERT_EQ(c.Run(kOpCREATE), 0);
  ASSERT_EQ(c.Run(kOpOPEN), 0);
  ASSERT_EQ(c.Run(kOpSTREAM), 0);
  for (int i = 1; i <= 120; ++i) {
    c.Set(i, "s" + std::to_string(i));
    ASSERT_EQ(c.Run(kOpADD), 0);
  }
  ASSERT_EQ(c.Run(kOpFLUSH), 0);
  ASSERT_EQ(c.Run(kOpLOGOUT), 0);
  c.Set(500, "in transaction");
  ASSERT_EQ(c.Run(kOpADD), 0);
  ASSERT_EQ(c.Run(kOpROLLBACK), 0);
  ASSERT_EQ(c.Run(kOpRECORDSfile), 0);
  EXPECT_EQ(c.last_value, 120);
  ASSERT_EQ(c.Run(kOpLOGOUT), 0);
  ASSERT_EQ(c.Run(kOpADD), 0);
  ASSERT_EQ(c.Run(kOpCOMMIT), 0);
  ASSERT_EQ(c.Run(kOpRECORDSfile), 0);
  EXPECT_EQ(c.last_value, 121);
  // EMPTY wants the file alone.
  ASSERT_EQ(c.Run(kOpCLOSE), 0);
  ASSERT_EQ(c.Run(kOpOPEN, nullptr, 0, {}, 0x12), 0);
  ASSERT_EQ(c.Run(kOpEMPTY), 0);
  ASSERT_EQ(c.Run(kOpRECORDSfile), 0);
  EXPECT_EQ(c.last_value, 0);
  ASSERT_EQ(c.Run(kOpSETkey, c.key("CUS:ByID")), 0);
  EXPECT_EQ(c.Run(kOpNEXT), 33);
}

TEST_F(BrevaneTest, SendCommands) {
  Customers c(path);
  ASSERT_EQ(c.Run(kOpCREATE), 0);
  ASSERT_EQ(c.Run(kOpSEND, nullptr, 0, "FULLBUILD"), 0);
  EXPECT_EQ(c.last_out, "OFF");
  c.Run(kOpSEND, nullptr, 0, "FULLBUILD=ON");
  EXPECT_EQ(c.last_out, "ON");
  c.Run(kOpSEND, nullptr, 0, "FULLBUILD=yes");
  EXPECT_EQ(c.last_out, "OFF");
  c.Run(kOpSEND, nullptr, 0, "TCF=/tmp/other.tcf");
  EXPECT_EQ(c.last_out, "/tmp/other.tcf");
  EXPECT_EQ(ControlFileFor("/data/x.BRV"), "/tmp/other.tcf");
  c.Run(kOpSEND, nullptr, 0, "TCF=");
  EXPECT_EQ(c.last_out, "");
  EXPECT_EQ(ControlFileFor("/data/x.BRV"), "/data/brevane.tcf");
  c.Run(kOpSEND, nullptr, 0, "register");
  EXPECT_EQ(c.last_out, std::to_string(reinterpret_cast<std::uintptr_t>(&BrevaneDriver()->Descriptor())));
  ASSERT_EQ(c.Run(kOpOPEN), 0);
  c.Run(kOpSEND, nullptr, 0, "PNM=unnamed");
  EXPECT_EQ(c.last_out, "UNNAMED");
  c.Run(kOpSEND, nullptr, 0, "anything else");
  EXPECT_EQ(c.last_out, "");
}

TEST_F(BrevaneTest, OpenErrorsAndStoredDeclaration) {
  Customers c(path);
  EXPECT_EQ(c.Run(kOpOPEN), 2);
  Customers bad(TempDir() + "/no/such/dir/f");
  EXPECT_EQ(bad.Run(kOpOPEN), 2);
  ASSERT_EQ(c.Run(kOpCREATE), 0);
  // The table describes itself: a tool can read its declaration back.
  std::vector<std::uint8_t> bytes;
  ASSERT_EQ(BrevaneDriver()->ReadDescription(path, "", &bytes), 0);
  TableDescription desc;
  ASSERT_TRUE(DecodeDescription(bytes.data(), bytes.size(), &desc));
  EXPECT_EQ(desc.record_length, 68u);
  ASSERT_EQ(desc.keys.size(), 5u);
  EXPECT_EQ(desc.keys[1].label, "CUS:ByStartDateName");
  // Another table in the same file.
  Customers other(path + "\\!second");
  EXPECT_EQ(other.Run(kOpOPEN), 2);
}

}  // namespace
}  // namespace sums::data::brv
