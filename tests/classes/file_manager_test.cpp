// File and relation managers against real native data files in a directory
// of their own, set up by the program's own data dictionary. Message boxes
// go through the scripted answerer; fatal messages end the process, so those
// cases run in a child (death tests). Faults the native driver cannot be made
// to give on demand (an invalid key file, a failing read) come from a driver
// that passes everything else on to the native one.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/dictionary.h"
#include "classes/error_manager.h"
#include "classes/file_manager.h"
#include "classes/relation_manager.h"
#include "data/brv/brevane.h"
#include "data/dictionary.h"
#include "data/driver.h"
#include "platform/message_box.h"

namespace sums::classes {
namespace {

using data::CustomerRecord;
using data::DeclaredFile;
using data::GoodsRecord;
using platform::ScriptedMessageBoxes;

// SUMS_SOAK_SCALE multiplies the soak loop counts. A missing variable, a non-numeric value (atoi
// gives 0) or any value below 1 gives 1.
int Scale() {
  const char* s = std::getenv("SUMS_SOAK_SCALE");
  int v = s ? std::atoi(s) : 1;
  return v < 1 ? 1 : v;
}

// Fills a fixed-width record field: it is padded with spaces and cut to size, with no terminator.
// For example, "Ann" in 20 bytes becomes "Ann" followed by 17 spaces.
void Text(char* field, size_t size, const std::string& text) {
  std::memset(field, ' ', size);
  std::memcpy(field, text.data(), std::min(size, text.size()));
}

// Undoes Text by dropping trailing spaces only, so leading spaces are kept.
std::string Trimmed(const char* field, size_t size) {
  std::string s(field, size);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// An independent declaration of a data file in the working directory: a
// second program sharing it.
std::unique_ptr<DeclaredFile> Station(bool goods) {
  return goods ? data::NewGoodsFile(data::brv::BrevaneDriver()) : data::NewCustomerFile(data::brv::BrevaneDriver());
}

// Runs one driver operation straight on a declaration, bypassing the managers, and returns the
// file error that operation left (0 on success). The mode defaults to 0x42 unless a caller passes
// another.
int Op(DeclaredFile& d, int op, data::KeyDecl* key = nullptr, uint32_t mode = 0x42) {
  data::OpArgs a;
  a.key = key;
  a.mode = mode;
  data::DriverEntry(op, d.file(), a);
  return data::LastFileError();
}

// Reads the stored customers in CUS:ByID order through a separate declaration, so it sees what is
// on disk and never touches the app's buffer or position. It returns an empty list if the file
// cannot be opened.
std::vector<CustomerRecord> AllCustomers() {
  auto d = Station(false);
  std::vector<CustomerRecord> out;
  if (Op(*d, data::kOpOPEN) != 0) return out;
  (void)Op(*d, data::kOpSETkey, d->Key("CUS:ByID"));
  while (Op(*d, data::kOpNEXT) == 0) out.push_back(*reinterpret_cast<CustomerRecord*>(d->record()));
  (void)Op(*d, data::kOpCLOSE);
  return out;
}

std::vector<GoodsRecord> AllGoods() {
  auto d = Station(true);
  std::vector<GoodsRecord> out;
  if (Op(*d, data::kOpOPEN) != 0) return out;
  (void)Op(*d, data::kOpSETkey, d->Key("GOD:ByID"));
  while (Op(*d, data::kOpNEXT) == 0) out.push_back(*reinterpret_cast<GoodsRecord*>(d->record()));
  (void)Op(*d, data::kOpCLOSE);
  return out;
}

std::string Describe(const std::vector<GoodsRecord>& goods) {
  std::string s;
  // Gives "cusid:goods " for each record, with a trailing space after every item, so the expected
  // strings end in a space. An empty list gives "".
  for (const GoodsRecord& g : goods) s += std::to_string(g.cusid) + ":" + Trimmed(g.goods, 20) + " ";
  return s;
}

std::string Describe(const std::vector<CustomerRecord>& customers) {
  std::string s;
  for (const CustomerRecord& c : customers) s += std::to_string(c.cusid) + ":" + Trimmed(c.name, 20) + " ";
  return s;
}

// Collects the titles of all boxes shown through this answerer, in order.
std::vector<std::string> Titles(const ScriptedMessageBoxes& boxes) {
  std::vector<std::string> titles;
  for (const auto& box : boxes.Shown()) titles.push_back(box.title);
  return titles;
}

// In a child process: shows every box on stderr as "title|text" and answers
// with the default button, so a death test can match the fatal message.
void PrintBoxes() {
  platform::SetMessageBoxProvider([](const platform::MessageBoxRequest& r) {
    std::fprintf(stderr, "[%s|%s]\n", r.title.c_str(), r.text.c_str());
    return platform::EffectiveDefaultButton(r.buttons, r.default_button);
  });
}

// Each test works in a fresh directory of its own, with the program's
// dictionary started and the global error manager ready.
class FileManagerTest : public ::testing::Test {
 protected:
  // The directory path is made from the build directory, the process id and the test name, so
  // concurrent runs never share data files. mkdir results are ignored because the directories may
  // already exist. The chdir comes before the unlinks and before the dictionary starts, so
  // leftover files are removed and new ones created in this directory.
  void SetUp() override {
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    saved_cwd_ = cwd;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string dir = std::string(SUMS_BINARY_DIR) + "/file_manager_test";
    ::mkdir(dir.c_str(), 0777);
    dir += "/" + std::to_string(::getpid());
    ::mkdir(dir.c_str(), 0777);
    dir += "/" + std::string(info->test_suite_name()) + "." + info->name();
    ::mkdir(dir.c_str(), 0777);
    ASSERT_EQ(::chdir(dir.c_str()), 0);
    ::unlink("CUSTOMER.BRV");
    ::unlink("GOODS.BRV");
    ::unlink("brevane.tcf");
    GlobalErrors().Initialize();
    app::StartDictionary();
  }

  // Files are closed before the dictionary shuts down, and the error manager is shut down last.
  // The working directory is restored so the next SetUp builds its path from the same place.
  void TearDown() override {
    // Whatever a test left open is closed, so the next one starts afresh.
    (void)data::DriverEntry(data::kOpCLOSE, app::Customer().file());
    (void)data::DriverEntry(data::kOpCLOSE, app::Goods().file());
    app::ShutdownDictionary();
    GlobalErrors().Shutdown();
    ASSERT_EQ(::chdir(saved_cwd_.c_str()), 0);
  }

  // Adds a customer through the manager (numbered automatically); returns
  // its number, or -1.
  int AddCustomer(const std::string& name) {
    FileManager& fm = *app::CustomerFile;
    fm.ClearRecord();
    Text(app::CustomerBuffer().name, 20, name);
    if (fm.TryInsert() != Level::GoOn) return -1;
    return app::CustomerBuffer().cusid;
  }

  bool AddGoods(int cusid, const std::string& goods) {
    app::GoodsFile->ClearRecord();
    app::GoodsBuffer().cusid = cusid;
    Text(app::GoodsBuffer().goods, 20, goods);
    return app::GoodsFile->TryInsert() == Level::GoOn;
  }

  // Reads customer `cusid` into the buffer through the primary key.
  bool FetchCustomer(int cusid) {
    app::CustomerBuffer().cusid = cusid;
    return app::CustomerFile->TryFetch(app::Customer().Key("CUS:ByID")) == Level::GoOn;
  }

  // Three customers (1 Ann, 2 Bob, 3 Cy); Ann and Bob own goods.
  void FillSample() {
    // OpenRelated opens both the customer file and the goods file through their relation, so the
    // goods inserts below need no separate open.
    ASSERT_EQ(app::CustomerRelations->OpenRelated(false), Level::GoOn);
    ASSERT_EQ(AddCustomer("Ann"), 1);
    ASSERT_EQ(AddCustomer("Bob"), 2);
    ASSERT_EQ(AddCustomer("Cy"), 3);
    ASSERT_TRUE(AddGoods(1, "apples"));
    ASSERT_TRUE(AddGoods(1, "pears"));
    ASSERT_TRUE(AddGoods(2, "bread"));
  }

  std::string saved_cwd_;
};

// ---------------------------------------------------------------- opening

TEST_F(FileManagerTest, MissingFileIsCreatedWhenCreateIsSet) {
  ScriptedMessageBoxes boxes;
  // CREATE is set by default, so a missing file is created silently.
  EXPECT_EQ(app::CustomerFile->OpenUse(), Level::GoOn);
  EXPECT_TRUE(app::CustomerFile->Info().USED);
  EXPECT_EQ(app::CustomerFile->Info().OPENED, 1);
  struct stat st;
  EXPECT_EQ(::stat("CUSTOMER.BRV", &st), 0);
  EXPECT_TRUE(boxes.Shown().empty());
  (void)app::CustomerFile->CloseFile();
}

TEST_F(FileManagerTest, MissingFileWithoutCreateIsFatalFileAccessError) {
  app::CustomerFile->CREATE = 0;
  // The report form shows "File Access Error" (fatal) and ends the program
  // with exit code 0 after OK; the try form only stores the error.
  {
    ScriptedMessageBoxes boxes;
    // In the child the fatal box ends the process with code 0. If OpenUse returned, exit code 7
    // would fail the test. The "(2)" in the pattern is the error code shown for the missing file.
    EXPECT_EXIT(
        {
          PrintBoxes();
          (void)app::CustomerFile->OpenUse();
          std::fprintf(stderr, "returned\n");
          std::exit(7);
        },
        ::testing::ExitedWithCode(0),
        "\\[File Access Error\\|File \\(Customer\\) could not be opened.  Error: .*\\(2\\)\\.  Press OK to end this "
        "application\\]");
  }
  ScriptedMessageBoxes boxes;
  // The try form returns Notify, records OpenFailed and leaves OPENED at 0, and the stat below
  // shows it created no file.
  EXPECT_EQ(app::CustomerFile->TryOpenUse(), Level::Notify);
  EXPECT_EQ(app::CustomerFile->Info().LASTERROR, msg::OpenFailed);
  EXPECT_EQ(app::CustomerFile->Info().OPENED, 0);
  EXPECT_TRUE(boxes.Shown().empty());
  struct stat st;
  EXPECT_NE(::stat("CUSTOMER.BRV", &st), 0);
}

TEST_F(FileManagerTest, FileHeldDenyWriteIsUsedReadOnlyAfterOneNotice) {
  {
    ScriptedMessageBoxes boxes;
    ASSERT_EQ(app::CustomerFile->OpenUse(), Level::GoOn);  // creates the file
    (void)app::CustomerFile->CloseFile();
  }
  // Another program holds the file for writing and lets others only read.
  auto other = Station(false);
  ASSERT_EQ(Op(*other, data::kOpOPEN, nullptr, 0x22), 0);
  ScriptedMessageBoxes boxes;
  FileManager& fm = *app::CustomerFile;
  EXPECT_EQ(fm.OpenUse(), Level::GoOn);
  // The second OpenUse only raises the use count to 2. Only one "Access Denied" notice appears
  // across both calls.
  EXPECT_EQ(fm.OpenUse(), Level::GoOn);  // a second user only counts
  ASSERT_EQ(boxes.Shown().size(), 1u);
  EXPECT_EQ(boxes.Shown()[0].title, "Access Denied");
  EXPECT_EQ(boxes.Shown()[0].text, "Could not get write access to Customer so trying read-only.");
  EXPECT_TRUE(fm.OPENMODE.ReadOnly());
  EXPECT_EQ(fm.OPENMODE.sharing, data::OpenSharing::kDenyNone);
  EXPECT_EQ(fm.Info().OPENED, 2);
  // Reading works; writing is refused with the insert error.
  EXPECT_EQ(fm.TryNext(), Level::Notify);
  EXPECT_TRUE(fm.Info().ATEOF);
  fm.ClearRecord();
  Text(app::CustomerBuffer().name, 20, "Zed");
  EXPECT_NE(fm.TryInsert(), Level::GoOn);
  (void)fm.CloseFile();
  (void)fm.CloseFile();
  (void)Op(*other, data::kOpCLOSE);
}

TEST_F(FileManagerTest, UseCountsAcrossTwoWindows) {
  ScriptedMessageBoxes boxes;
  // A file counts as open only if the driver has created its state and that state carries the open
  // bit.
  auto is_open = [](DeclaredFile& d) { return d.file().state && (d.file().state->word & data::kStateOpen); };
  // Two windows open the customer file (and with it the goods file).
  ASSERT_EQ(app::CustomerRelations->OpenRelated(false), Level::GoOn);
  ASSERT_EQ(app::CustomerRelations->OpenRelated(false), Level::GoOn);
  EXPECT_EQ(app::CustomerFile->Info().OPENED, 2);
  EXPECT_EQ(app::GoodsFile->Info().OPENED, 2);
  EXPECT_TRUE(is_open(app::Customer()));
  EXPECT_TRUE(is_open(app::Goods()));
  // The relations are cyclic (goods lead back to customers); each file is
  // counted once per walk.
  EXPECT_EQ(app::CustomerRelations->LASTTOUCHED, app::GoodsRelations->LASTTOUCHED);
  (void)app::CustomerRelations->ReleaseRelated(false);
  // After one release the count drops to 1 while the file stays open and in use. The second
  // release closes both files and clears USED.
  EXPECT_EQ(app::CustomerFile->Info().OPENED, 1);
  EXPECT_TRUE(is_open(app::Customer()));
  EXPECT_TRUE(app::CustomerFile->Info().USED);
  (void)app::CustomerRelations->ReleaseRelated(false);
  EXPECT_EQ(app::CustomerFile->Info().OPENED, 0);
  EXPECT_EQ(app::GoodsFile->Info().OPENED, 0);
  EXPECT_FALSE(is_open(app::Customer()));
  EXPECT_FALSE(is_open(app::Goods()));
  EXPECT_FALSE(app::CustomerFile->Info().USED);
  EXPECT_TRUE(boxes.Shown().empty());
}

TEST_F(FileManagerTest, LazyOpenWaitsForFirstUseAndKeepsTheBuffer) {
  ScriptedMessageBoxes boxes;
  FileManager& fm = *app::GoodsFile;
  // With LAZYOPEN set, OpenUse only counts the use. The driver open waits for the first operation,
  // as is_open shows before and after the insert.
  fm.LAZYOPEN = 1;
  auto is_open = [] { return app::Goods().file().state && (app::Goods().file().state->word & data::kStateOpen); };
  // Not in use: "File Usage Error" is a program error and ends the program.
  EXPECT_EXIT(
      {
        PrintBoxes();
        (void)fm.EnsureOpen(EnsureMode::kReport);
        std::exit(7);
      },
      ::testing::ExitedWithCode(0), "\\[File Usage Error\\|Attempt to use file \\(Goods\\) before it was opened");
  ASSERT_EQ(fm.OpenUse(), Level::GoOn);
  EXPECT_FALSE(is_open());
  app::GoodsBuffer().cusid = 42;
  Text(app::GoodsBuffer().goods, 20, "kept");
  EXPECT_EQ(fm.TryInsert(), Level::GoOn);  // opens now, the buffer survives
  EXPECT_TRUE(is_open());
  auto goods = AllGoods();
  ASSERT_EQ(goods.size(), 1u);
  EXPECT_EQ(goods[0].cusid, 42);
  EXPECT_EQ(Trimmed(goods[0].goods, 20), "kept");
  (void)fm.CloseFile();
  EXPECT_FALSE(is_open());
}

// ---------------------------------------------------------------- writing

TEST_F(FileManagerTest, DuplicateKeyNamesTheKey) {
  ScriptedMessageBoxes boxes;
  FileManager& fm = *app::CustomerFile;
  ASSERT_EQ(fm.OpenUse(), Level::GoOn);
  ASSERT_EQ(AddCustomer("Ann"), 1);
  struct Case {
    bool reserve_first;  // a window primed the record (and its number) before
    bool report;
  };
  // The four cases cover, with and without a reserved number, both the reporting insert and the
  // try insert.
  for (Case c : {Case{false, true}, Case{false, false}, Case{true, true}, Case{true, false}}) {
    SCOPED_TRACE(::testing::Message() << "reserve_first " << c.reserve_first << " report " << c.report);
    ScriptedMessageBoxes inner;
    if (c.reserve_first) {
      ASSERT_EQ(fm.PrimeRecord(false), Level::GoOn);
      EXPECT_TRUE(fm.Info().AUTOINCDONE);
    } else {
      fm.ClearRecord();
    }
    Text(app::CustomerBuffer().name, 20, "ann");  // the key ignores case
    Level level = c.report ? fm.InsertRecord() : fm.TryInsert();
    EXPECT_EQ(level, Level::Notify);
    EXPECT_EQ(fm.Info().LASTERROR, msg::DuplicateKey);
    if (c.report) {
      ASSERT_EQ(inner.Shown().size(), 1u);
      EXPECT_EQ(inner.Shown()[0].title, "Duplicate Key Error");
      EXPECT_EQ(inner.Shown()[0].text, "Adding this record creates a duplicate entry for the key: CUS:ByName");
    } else {
      EXPECT_TRUE(inner.Shown().empty());
    }
    if (c.reserve_first) {
      // The cancelled window gives its number back.
      EXPECT_EQ(fm.CancelReservedNumber(nullptr), Level::GoOn);
      EXPECT_FALSE(fm.Info().AUTOINCDONE);
    }
  }
  auto customers = AllCustomers();
  // Only Ann is left after all four failed inserts, so every reserved number was given back
  // without leaving a blank record.
  EXPECT_EQ(Describe(customers), "1:Ann ");
  (void)fm.CloseFile();
}

TEST_F(FileManagerTest, ReservedNumberIsFilledOrGivenBack) {
  ScriptedMessageBoxes boxes;
  FileManager& fm = *app::CustomerFile;
  ASSERT_EQ(fm.OpenUse(), Level::GoOn);
  ASSERT_EQ(AddCustomer("Ann"), 1);
  // PrimeRecord reserves number 2 and writes a blank record at once, as the next line's "2: "
  // shows.
  ASSERT_EQ(fm.PrimeRecord(false), Level::GoOn);
  EXPECT_EQ(app::CustomerBuffer().cusid, 2);
  EXPECT_EQ(Describe(AllCustomers()), "1:Ann 2: ");  // the number is taken at once
  Text(app::CustomerBuffer().name, 20, "Bea");
  // Reads in between move the file's position; the insert still writes over
  // the reserved record.
  app::CustomerBuffer().cusid = 1;
  ASSERT_EQ(fm.TryFetch(app::Customer().Key("CUS:ByID")), Level::GoOn);
  app::CustomerBuffer().cusid = 2;
  Text(app::CustomerBuffer().name, 20, "Bea");
  EXPECT_EQ(fm.InsertRecord(), Level::GoOn);
  EXPECT_FALSE(fm.Info().AUTOINCDONE);
  EXPECT_EQ(Describe(AllCustomers()), "1:Ann 2:Bea ");
  ASSERT_EQ(fm.PrimeRecord(false), Level::GoOn);
  EXPECT_EQ(app::CustomerBuffer().cusid, 3);
  // Cancelling through the relation manager removes the blank record reserved under number 3.
  EXPECT_EQ(app::CustomerRelations->CancelReservedNumber(), Level::GoOn);
  EXPECT_EQ(Describe(AllCustomers()), "1:Ann 2:Bea ");
  EXPECT_TRUE(boxes.Shown().empty());
  (void)fm.CloseFile();
}

TEST_F(FileManagerTest, ChangeByAnotherStationShowsItsVersion) {
  struct Case {
    const char* how;
    int error;
    bool box;
  };
  // Through the relation manager the change is framed in a transaction,
  // rolled back before the message.
  for (Case c : {Case{"UpdateFile", 6, true}, Case{"UpdateFromForm", 7, true}, Case{"TryUpdate", 6, false},
                 Case{"UpdateRecord", 6, true}, Case{"UpdateRecord(form)", 7, true}}) {
    SCOPED_TRACE(c.how);
    ScriptedMessageBoxes boxes;
    FileManager& fm = *app::CustomerFile;
    ASSERT_EQ(fm.OpenUse(), Level::GoOn);
    fm.ClearRecord();
    Text(app::CustomerBuffer().name, 20, std::string("Ann ") + c.how);
    ASSERT_EQ(fm.TryInsert(), Level::GoOn);
    int cusid = app::CustomerBuffer().cusid;
    // This window reads the record watching for other changes.
    ASSERT_EQ(fm.Run(data::kOpWATCH), 0);
    ASSERT_TRUE(FetchCustomer(cusid));
    // Another program changes it meanwhile.
    auto other = Station(false);
    ASSERT_EQ(Op(*other, data::kOpOPEN), 0);
    reinterpret_cast<CustomerRecord*>(other->record())->cusid = cusid;
    ASSERT_EQ(Op(*other, data::kOpGETfilekey, other->Key("CUS:ByID")), 0);
    Text(reinterpret_cast<CustomerRecord*>(other->record())->phone, 20, "555-0100");
    ASSERT_EQ(Op(*other, data::kOpPUT), 0);
    // This window's change is refused and the other version is shown.
    Text(app::CustomerBuffer().phone, 20, "mine");
    const std::string how = c.how;
    Level level = how == "UpdateFile"           ? fm.UpdateFile()
                  : how == "UpdateFromForm"     ? fm.UpdateFromForm()
                  : how == "UpdateRecord"       ? app::CustomerRelations->UpdateRecord(false)
                  : how == "UpdateRecord(form)" ? app::CustomerRelations->UpdateRecord(true)
                                                : fm.TryUpdate();
    EXPECT_EQ(level, Level::Notify);
    EXPECT_EQ(fm.Info().LASTERROR, c.error);
    // The refused update reloads the buffer with the other program's version, so its phone number
    // replaces "mine".
    EXPECT_EQ(Trimmed(app::CustomerBuffer().phone, 20), "555-0100");
    if (c.box) {
      ASSERT_EQ(boxes.Shown().size(), 1u);
      EXPECT_EQ(boxes.Shown()[0].title, "Record Was Not Updated");
      EXPECT_EQ(boxes.Shown()[0].text.rfind("This record was changed by another station.", 0), 0u);
      EXPECT_EQ(boxes.Shown()[0].text.find("Ditto") != std::string::npos, c.error == 7);
    } else {
      EXPECT_TRUE(boxes.Shown().empty());
    }
    // The use count is still 1 and no transaction is left open, so the relation manager's rollback
    // also ended its transaction.
    EXPECT_EQ(fm.Info().OPENED, 1);
    EXPECT_FALSE(fm.InTransaction());
    // Now that the window shows the stored version, its change goes through.
    Text(app::CustomerBuffer().phone, 20, "mine");
    EXPECT_EQ(fm.TryUpdate(), Level::GoOn);
    EXPECT_EQ(Trimmed(AllCustomers().back().phone, 20), "mine");
    (void)Op(*other, data::kOpCLOSE);
    (void)fm.CloseFile();
  }
}

// ---------------------------------------------------------------- relations

TEST_F(FileManagerTest, DeleteCustomerWithGoodsByDeleteMode) {
  struct Case {
    RelationMode mode;
    Level level;
    const char* customers;
    const char* goods;
    std::vector<std::string> titles;
  };
  // Cascade deletes Ann's goods with her, Restrict refuses with a box and keeps everything, Clear
  // sets the goods' cusid to 0, and None leaves the goods pointing at the deleted customer 1.
  const Case cases[] = {
      {RelationMode::kCascade, Level::GoOn, "2:Bob 3:Cy ", "2:bread ", {}},
      {RelationMode::kRestrict, Level::Notify, "1:Ann 2:Bob 3:Cy ", "1:apples 1:pears 2:bread ",
       {"Referential Integrity Delete Error"}},
      {RelationMode::kClear, Level::GoOn, "2:Bob 3:Cy ", "0:apples 0:pears 2:bread ", {}},
      {RelationMode::kNone, Level::GoOn, "2:Bob 3:Cy ", "1:apples 1:pears 2:bread ", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    // Each case restarts from empty data files and a rebuilt dictionary, so the mode changed below
    // does not carry into the next case.
    TearDown();
    SetUp();
    ScriptedMessageBoxes boxes;
    FillSample();
    // RELATIONS[0] is the customer-to-goods link, as DictionaryKeysAndRelation checks.
    app::CustomerRelations->RELATIONS[0].DELETEMODE = c.mode;
    ASSERT_TRUE(FetchCustomer(1));
    EXPECT_EQ(app::CustomerRelations->DeleteRecord(false), c.level);
    EXPECT_EQ(Titles(boxes), c.titles);
    if (!boxes.Shown().empty()) {
      EXPECT_EQ(boxes.Shown()[0].text,
                "This record is referenced from the file Goods. This record cannot be deleted while these "
                "references exist.");
    }
    EXPECT_EQ(Describe(AllCustomers()), c.customers);
    EXPECT_EQ(Describe(AllGoods()), c.goods);
    (void)app::CustomerRelations->ReleaseRelated(false);
    EXPECT_EQ(app::CustomerFile->Info().OPENED, 0);
  }
}

TEST_F(FileManagerTest, DeleteAsksFirstAndNoKeepsTheRecord) {
  FillSample();
  ASSERT_TRUE(FetchCustomer(2));
  {
    // Answering No to "Confirm Delete" returns Notify and keeps Bob.
    ScriptedMessageBoxes boxes{platform::kButtonNo};
    EXPECT_EQ(app::CustomerRelations->DeleteRecord(true), Level::Notify);
    EXPECT_EQ(Titles(boxes), std::vector<std::string>{"Confirm Delete"});
  }
  EXPECT_EQ(Describe(AllCustomers()), "1:Ann 2:Bob 3:Cy ");
  ScriptedMessageBoxes boxes{platform::kButtonYes};
  EXPECT_EQ(app::CustomerRelations->DeleteRecord(true), Level::GoOn);
  EXPECT_EQ(Describe(AllCustomers()), "1:Ann 3:Cy ");
  // Bob's bread is deleted with him because the default delete mode is cascade.
  EXPECT_EQ(Describe(AllGoods()), "1:apples 1:pears ");
  (void)app::CustomerRelations->ReleaseRelated(false);
}

TEST_F(FileManagerTest, ChangingCustomerNumberByUpdateMode) {
  struct Case {
    RelationMode mode;
    Level level;
    const char* customers;
    const char* goods;
    std::vector<std::string> titles;
  };
  const Case cases[] = {
      {RelationMode::kCascade, Level::GoOn, "2:Bob 3:Cy 7:Ann ", "2:bread 7:apples 7:pears ", {}},
      {RelationMode::kRestrict, Level::Notify, "1:Ann 2:Bob 3:Cy ", "1:apples 1:pears 2:bread ",
       {"Referential Integrity Update Error"}},
      {RelationMode::kClear, Level::GoOn, "2:Bob 3:Cy 7:Ann ", "0:apples 0:pears 2:bread ", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    TearDown();
    SetUp();
    ScriptedMessageBoxes boxes;
    FillSample();
    app::CustomerRelations->RELATIONS[0].UPDATEMODE = c.mode;
    ASSERT_TRUE(FetchCustomer(1));
    // The link values are saved while the buffer still holds number 1, so the relation manager can
    // find the goods whose cusid must follow the change.
    app::CustomerRelations->SaveLinkValues();
    app::CustomerBuffer().cusid = 7;
    EXPECT_EQ(app::CustomerRelations->UpdateRecord(false), c.level);
    EXPECT_EQ(Titles(boxes), c.titles);
    if (c.mode == RelationMode::kRestrict) {
      EXPECT_EQ(app::CustomerBuffer().cusid, 1);  // reset to the saved value
    }
    EXPECT_EQ(Describe(AllCustomers()), c.customers);
    EXPECT_EQ(Describe(AllGoods()), c.goods);
    (void)app::CustomerRelations->ReleaseRelated(false);
  }
}

TEST_F(FileManagerTest, FailedCascadeInsideTransactionLeavesBothFilesAsTheyWere) {
  ScriptedMessageBoxes boxes;
  FillSample();
  // Another program holds Ann's second goods record: the cascade rewrites
  // the first, then cannot write the second.
  auto other = Station(true);
  ASSERT_EQ(Op(*other, data::kOpOPEN), 0);
  ASSERT_EQ(Op(*other, data::kOpSETkey, other->Key("GOD:ByID")), 0);
  ASSERT_EQ(Op(*other, data::kOpNEXT), 0);
  // HOLDfile makes the next read hold its record, so the second NEXT holds Ann's "pears".
  ASSERT_EQ(Op(*other, data::kOpHOLDfile), 0);
  ASSERT_EQ(Op(*other, data::kOpNEXT), 0);
  ASSERT_EQ(Trimmed(reinterpret_cast<GoodsRecord*>(other->record())->goods, 20), "pears");

  ASSERT_TRUE(FetchCustomer(1));
  app::CustomerRelations->SaveLinkValues();
  app::CustomerBuffer().cusid = 9;
  // The cascade fails on the held record. The box names the Goods file, the buffer gets back
  // number 1, and the two listings show that neither file changed.
  EXPECT_NE(app::CustomerRelations->UpdateRecord(false), Level::GoOn);
  ASSERT_EQ(boxes.Shown().size(), 1u);
  EXPECT_EQ(boxes.Shown()[0].title, "Record was not updated");
  EXPECT_NE(boxes.Shown()[0].text.find("the Goods file"), std::string::npos);
  EXPECT_EQ(app::CustomerBuffer().cusid, 1);
  EXPECT_EQ(Describe(AllCustomers()), "1:Ann 2:Bob 3:Cy ");
  EXPECT_EQ(Describe(AllGoods()), "1:apples 1:pears 2:bread ");
  (void)Op(*other, data::kOpCLOSE);
  // With the record free again the same change goes through.
  ASSERT_TRUE(FetchCustomer(1));
  app::CustomerRelations->SaveLinkValues();
  app::CustomerBuffer().cusid = 9;
  EXPECT_EQ(app::CustomerRelations->UpdateRecord(false), Level::GoOn);
  EXPECT_EQ(Describe(AllGoods()), "2:bread 9:apples 9:pears ");
  (void)app::CustomerRelations->ReleaseRelated(false);
}

TEST_F(FileManagerTest, AutoIncrementFromTwoProcessesNeverRepeatsANumber) {
  // Two forked children add customers at the same time through their own managers. Every number
  // must be unique and the set must run from 1 to 2N with no gaps.
  const int per_process = 60 * Scale();
  {
    ScriptedMessageBoxes boxes;
    ASSERT_EQ(app::CustomerFile->OpenUse(), Level::GoOn);  // creates the file
    (void)app::CustomerFile->CloseFile();
  }
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  std::vector<pid_t> children;
  for (int p = 0; p < 2; ++p) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ScriptedMessageBoxes quiet;
      char go;
      // Each child blocks until the parent writes its byte. The _exit codes 3 to 5 tell which step
      // failed.
      if (::read(ready[0], &go, 1) != 1) _exit(3);
      if (app::CustomerFile->TryOpenUse() != Level::GoOn) _exit(4);
      for (int i = 0; i < per_process; ++i)
        if (AddCustomer("P" + std::to_string(p) + " " + std::to_string(i)) < 0) _exit(5);
      (void)app::CustomerFile->CloseFile();
      _exit(0);
    }
    children.push_back(pid);
  }
  ASSERT_EQ(::write(ready[1], "gg", 2), 2);  // both start together
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  }
  ::close(ready[0]);
  ::close(ready[1]);
  auto customers = AllCustomers();
  ASSERT_EQ(customers.size(), size_t(2 * per_process));
  std::set<int> numbers;
  std::map<std::string, int> per_writer;
  for (const CustomerRecord& c : customers) {
    numbers.insert(c.cusid);
    // Names start with "P0" or "P1", so the first two characters count the records of each writer.
    ++per_writer[Trimmed(c.name, 20).substr(0, 2)];
  }
  EXPECT_EQ(numbers.size(), customers.size());
  EXPECT_EQ(*numbers.begin(), 1);
  // With all numbers distinct, count 2N, smallest 1 and largest 2N, the set is exactly 1 to 2N.
  EXPECT_EQ(*numbers.rbegin(), 2 * per_process);
  EXPECT_EQ(per_writer["P0"], per_process);
  EXPECT_EQ(per_writer["P1"], per_process);
}

// Another program (a forked child) holds customer 2. Reading with HOLD in
// CUS:ByID order reports "Record not read" at customer 2; with
// SKIPHELDRECORDS the read goes on to the next customer, in both directions,
// and clearing it again brings the report back.
TEST_F(FileManagerTest, HeldCustomerIsSkippedWithSkipHeldRecords) {
  FillSample();  // 1 Ann, 2 Bob, 3 Cy
  int held[2], done[2];
  ASSERT_EQ(::pipe(held), 0);
  ASSERT_EQ(::pipe(done), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child holds customer 2 with its own declaration, signals the parent once it has the hold,
  // then keeps the hold until the done pipe is closed.
  if (pid == 0) {
    // Only the parent's copy of the write end may stay open, or the wait
    // below never ends.
    ::close(done[1]);
    ::close(held[0]);
    auto other = Station(false);
    if (Op(*other, data::kOpOPEN) != 0 || Op(*other, data::kOpHOLDfile) != 0) _exit(3);
    reinterpret_cast<CustomerRecord*>(other->record())->cusid = 2;
    if (Op(*other, data::kOpGETfilekey, other->Key("CUS:ByID")) != 0) _exit(4);
    char c = 'h';
    if (::write(held[1], &c, 1) != 1) _exit(5);
    (void)!::read(done[0], &c, 1);  // the parent has finished (or died)
    _exit(0);
  }
  ::close(held[1]);
  ::close(done[0]);
  char c;
  // A failed read means the child exited before holding customer 2.
  ASSERT_EQ(::read(held[0], &c, 1), 1) << "the child could not hold customer 2";
  FileManager& fm = *app::CustomerFile;
  data::FileDecl& file = app::Customer().file();
  // Reads with HOLD from one end: the customers read, then "|" and the
  // titles of the boxes shown when a read failed other than at the end.
  auto walk = [&](bool forward) {
    std::string seen;
    ScriptedMessageBoxes boxes;
    // SETkey resets the position, so NextRecord starts at the lowest key and PreviousRecord at the
    // highest.
    EXPECT_EQ(fm.RunWithKey(data::kOpSETkey, app::Customer().Key("CUS:ByID")), 0);
    for (;;) {
      data::OpArgs hold;
      (void)data::DriverEntry(data::kOpHOLDfilesec, file, hold);
      Level level = forward ? fm.NextRecord() : fm.PreviousRecord();
      if (level != Level::GoOn) break;
      seen += std::to_string(app::CustomerBuffer().cusid);
      (void)data::DriverEntry(data::kOpRELEASE, file);
    }
    seen += "|";
    for (const std::string& title : Titles(boxes)) seen += title;
    return seen;
  };
  fm.SKIPHELDRECORDS = 0;
  // Without skipping, the walk stops at customer 2 with "Record not read": forward after reading
  // 1, backward after reading 3.
  EXPECT_EQ(walk(true), "1|Record not read");
  EXPECT_EQ(walk(false), "3|Record not read");
  fm.SKIPHELDRECORDS = 1;
  EXPECT_EQ(walk(true), "13|");
  EXPECT_EQ(walk(false), "31|");
  // A walk that skipped the held record ends at the end of the file, which sets ATEOF.
  EXPECT_TRUE(fm.Info().ATEOF);
  fm.SKIPHELDRECORDS = 0;
  EXPECT_EQ(walk(true), "1|Record not read");
  ::close(done[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  ::close(held[0]);
  // The holder is gone: every customer is read.
  EXPECT_EQ(walk(true), "123|");
}

TEST_F(FileManagerTest, DictionaryKeysAndRelation) {
  FileManager& fm = *app::CustomerFile;
  std::vector<std::string> keys;
  // A "*" marks the auto-increment key. CUS:ByID is fifth, which is what PRIMARYKEY's value 5
  // refers to.
  for (const FileKey& k : fm.KEYS) keys.push_back(k.DESCRIPTION + (k.AUTOINC ? "*" : ""));
  EXPECT_EQ(keys, (std::vector<std::string>{"CUS:ByName", "CUS:ByStartDateName", "CUS:ByPhone", "CUS:BySuburb",
                                            "CUS:ByID*"}));
  EXPECT_EQ(fm.HASAUTOINC, 1);
  EXPECT_EQ(fm.PRIMARYKEY, 5);
  EXPECT_EQ(fm.FILENAMEVALUE, "Customer");
  EXPECT_EQ(fm.LOCKRECOVER, 10);
  EXPECT_EQ(app::GoodsFile->HASAUTOINC, 0);
  ASSERT_EQ(app::CustomerRelations->RELATIONS.size(), 1u);
  const Relation& r = app::CustomerRelations->RELATIONS[0];
  EXPECT_EQ(r.FILE, app::GoodsRelations);
  EXPECT_EQ(r.UPDATEMODE, RelationMode::kCascade);
  EXPECT_EQ(r.DELETEMODE, RelationMode::kCascade);
  ASSERT_EQ(r.FIELDS.size(), 1u);
  // LEFT and RIGHT are field numbers counted from 1, hence the "- 1" when indexing Fields().
  EXPECT_EQ(app::CustomerFile->Fields()[r.FIELDS[0].LEFT - 1].label, "CUS:CUSID");
  EXPECT_EQ(app::GoodsFile->Fields()[r.FIELDS[0].RIGHT - 1].label, "GOD:CUSID");
  ASSERT_EQ(app::GoodsRelations->RELATIONS.size(), 1u);
  EXPECT_EQ(app::GoodsRelations->RELATIONS[0].FILE, app::CustomerRelations);
  EXPECT_EQ(app::GoodsRelations->RELATIONS[0].DELETEMODE, RelationMode::kNone);
  // Shutdown sets the global managers to null, and a second shutdown does nothing. Restarting
  // rebuilds them with their five keys.
  app::ShutdownDictionary();
  EXPECT_EQ(app::CustomerFile, nullptr);
  EXPECT_EQ(app::GoodsRelations, nullptr);
  app::ShutdownDictionary();  // twice is harmless
  app::StartDictionary();
  EXPECT_EQ(app::CustomerFile->KEYS.size(), 5u);
}

// ---------------------------------------------------------------- damaged files

TEST_F(FileManagerTest, DamagedDataFileIsFileAccessError) {
  {
    std::ofstream junk("CUSTOMER.BRV", std::ios::binary);
    // Writes 4096 bytes of filler where the data file should be, which the driver rejects when
    // opening.
    for (int i = 0; i < 4096; ++i) junk.put(static_cast<char>((i * 37 + 11) & 0xFF));
  }
  EXPECT_EXIT(
      {
        PrintBoxes();
        (void)app::CustomerFile->OpenUse();
        std::exit(7);
      },
      ::testing::ExitedWithCode(0), "\\[File Access Error\\|File \\(Customer\\) could not be opened.  Error: .+\\(");
}

// A driver that hands every operation to the native driver except the
// faults queued for it.
class FaultDriver : public data::Driver {
 public:
  const data::DriverDescriptor& Descriptor() const override { return real()->Descriptor(); }
  int CreateState(data::FileDecl& file, data::DriverState& state) override { return real()->CreateState(file, state); }
  int Execute(int op, data::FileDecl& file, data::DriverState& state, data::OpArgs& args, int32_t* value) override {
    auto& queue = faults[op];
    if (!queue.empty()) {
      int error = queue.front();
      queue.pop_front();
      *value = 0;
      // Code 90 also sets OS error 13, and the messages then show "Invalid Data (13)".
      if (error == 90) {
        state.os_error = 13;
        state.os_error_text = "Injected fault";
      }
      return error;
    }
    return real()->Execute(op, file, state, args, value);
  }
  std::map<int, std::deque<int>> faults;

 private:
  static data::Driver* real() { return data::brv::BrevaneDriver(); }
};

class FaultyFileTest : public FileManagerTest {
 protected:
  // Builds a second goods declaration on the fault driver, with its own manager named "Faulty".
  // The manager reports through the global error manager and has a single key.
  void SetUp() override {
    FileManagerTest::SetUp();
    file_ = data::NewGoodsFile(&driver_);
    fm_.Initialize(&file_->file(), &GlobalErrors());
    fm_.FILENAMEVALUE = "Faulty";
    fm_.CREATE = 1;
    fm_.AddKey(file_->Key("GOD:ByID"), "GOD:ByID", false);
  }
  void TearDown() override {
    (void)data::DriverEntry(data::kOpCLOSE, file_->file());
    fm_.Shutdown();
    FileManagerTest::TearDown();
  }
  FaultDriver driver_;
  std::unique_ptr<DeclaredFile> file_;
  FileManager fm_;
};

TEST_F(FaultyFileTest, InvalidKeyFileIsRebuiltAfterItsMessage) {
  {
    ScriptedMessageBoxes boxes;
    ASSERT_EQ(fm_.OpenUse(), Level::GoOn);  // creates the file
    (void)fm_.CloseFile();
  }
  // Error 46 on open makes OpenUse show "Invalid Key", rebuild the key and then succeed.
  driver_.faults[data::kOpOPEN] = {46};
  ScriptedMessageBoxes boxes;
  EXPECT_EQ(fm_.OpenUse(), Level::GoOn);
  EXPECT_EQ(Titles(boxes), std::vector<std::string>{"Invalid Key"});
  EXPECT_EQ(boxes.Shown()[0].text, "Faulty key file is invalid. Key must be rebuilt.");
  (void)fm_.CloseFile();
  // The try form only stores the error.
  driver_.faults[data::kOpOPEN] = {46};
  ScriptedMessageBoxes quiet;
  EXPECT_EQ(fm_.TryOpenUse(), Level::Notify);
  EXPECT_EQ(fm_.Info().LASTERROR, msg::RebuildKey);
  EXPECT_TRUE(quiet.Shown().empty());
  // A rebuild that fails ends the program with "Key was not built".
  driver_.faults[data::kOpOPEN] = {46};
  // The open fails with 46 and then the rebuild fails with 90. That path is fatal, so it runs in a
  // child.
  driver_.faults[data::kOpBUILDfile] = {90};
  EXPECT_EXIT(
      {
        PrintBoxes();
        (void)fm_.OpenUse();
        std::exit(7);
      },
      ::testing::ExitedWithCode(0), "\\[Key was not built\\|Error: \\(Invalid Data \\(13\\)\\) repairing key for Faulty");
}

TEST_F(FaultyFileTest, DriverErrorOnOpenShowsTheDriversTextAndCode) {
  driver_.faults[data::kOpOPEN] = {90};
  EXPECT_EXIT(
      {
        PrintBoxes();
        (void)fm_.OpenUse();
        std::exit(7);
      },
      ::testing::ExitedWithCode(0),
      "\\[File Access Error\\|File \\(Faulty\\) could not be opened.  Error: Invalid Data \\(13\\)\\.");
}

TEST_F(FaultyFileTest, OperationErrorsMapToTheirMessages) {
  {
    ScriptedMessageBoxes boxes;
    ASSERT_EQ(fm_.OpenUse(), Level::GoOn);
    fm_.ClearRecord();
    reinterpret_cast<GoodsRecord*>(file_->record())->cusid = 1;
    ASSERT_EQ(fm_.TryInsert(), Level::GoOn);
  }
  struct Case {
    const char* what;
    int op;
    int fault;
    Level level;
    int lasterror;
    const char* title;  // nullptr: no box
  };
  // End of file (33) shows no box and leaves LASTERROR at 0. Driver errors on read, insert and
  // update each map to their own message, and a held record (43) on a backward read gives "Record
  // not read".
  const Case cases[] = {
      {"next, end of file", data::kOpNEXT, 33, Level::Notify, 0, nullptr},
      {"next, driver error", data::kOpNEXT, 90, Level::Notify, msg::RetrievalError, "Record Retrieval Error"},
      {"previous, held record", data::kOpPREVIOUS, 43, Level::Notify, msg::RecordHeld, "Record not read"},
      {"insert, driver error", data::kOpADD, 90, Level::Notify, msg::InsertError, "Record Insert Error"},
      {"update, driver error", data::kOpPUT, 90, Level::Notify, msg::PutError, "Record was not updated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // LASTERROR is reset so the end-of-file case can show the read set no error of its own.
    fm_.Info().LASTERROR = 0;
    ASSERT_EQ(fm_.RunWithKey(data::kOpSETkey, file_->Key("GOD:ByID")), 0);
    // The update needs a current record, so the single inserted goods record is read first.
    if (c.op == data::kOpPUT) {
      ASSERT_EQ(fm_.TryNext(), Level::GoOn);
    }
    driver_.faults[c.op] = {c.fault};
    ScriptedMessageBoxes boxes;
    Level level = c.op == data::kOpNEXT       ? fm_.NextRecord()
                  : c.op == data::kOpPREVIOUS ? fm_.PreviousRecord()
                  : c.op == data::kOpADD      ? fm_.InsertRecord()
                                              : fm_.UpdateFile();
    EXPECT_EQ(level, c.level);
    EXPECT_EQ(fm_.Info().LASTERROR, c.lasterror);
    if (c.title) {
      ASSERT_EQ(boxes.Shown().size(), 1u);
      EXPECT_EQ(boxes.Shown()[0].title, c.title);
      if (c.fault == 90) {
        EXPECT_NE(boxes.Shown()[0].text.find("Invalid Data (13)"), std::string::npos);
      }
    } else {
      EXPECT_TRUE(boxes.Shown().empty());
      EXPECT_TRUE(fm_.Info().ATEOF);
    }
  }
  (void)fm_.CloseFile();
}

// The manager has no error manager and the file is never opened, so only the record buffer is
// used. Snapshot ids count up from 1. RestoreSnapshot(second, false) drops snapshot 2 and keeps
// the buffer's 6, so the next snapshot gets id 2 again. Restoring the first snapshot brings back 5
// and drops it, leaving only the new snapshot 2 in BUFFERS.
TEST(FileManagerSnapshots, SnapshotsCompareAndRestore) {
  auto file = data::NewGoodsFile(data::brv::BrevaneDriver());
  FileManager fm;
  fm.Initialize(&file->file(), nullptr);
  auto* record = reinterpret_cast<GoodsRecord*>(file->record());
  fm.ClearRecord();
  EXPECT_EQ(Trimmed(record->goods, 20), "");
  EXPECT_EQ(record->goods[0], ' ');
  record->cusid = 5;
  int32_t first = fm.SnapshotBuffer();
  int32_t second = fm.SnapshotBuffer();
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 2);
  EXPECT_TRUE(fm.BufferUnchanged(first));
  record->cusid = 6;
  EXPECT_FALSE(fm.BufferUnchanged(first));
  fm.RestoreSnapshot(second, false);  // released, buffer kept
  EXPECT_EQ(record->cusid, 6);
  EXPECT_EQ(fm.SnapshotBuffer(), 2);  // last id + 1
  fm.RestoreSnapshot(first, true);
  EXPECT_EQ(record->cusid, 5);
  EXPECT_EQ(fm.BUFFERS.size(), 1u);
  fm.Shutdown();
  // A second Shutdown on an already shut-down manager is expected to pass without harm.
  fm.Shutdown();
}

}  // namespace
}  // namespace sums::classes
