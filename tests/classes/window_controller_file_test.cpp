// A customer form on the program's own data dictionary: the window
// controller completing requests against real native data files through the
// file and relation managers, in a directory of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/dictionary.h"
#include "classes/file_manager.h"
#include "classes/relation_manager.h"
#include "data/brv/brevane.h"
#include "data/driver.h"
#include "tests/classes/classes_test_support.h"

namespace sums::classes {
namespace {

using platform::kButtonNo;
using platform::kButtonYes;
using test::User;

// Initialize parses this declaration for each form and relies on the entry being control 1, OK
// control 2 and Cancel control 3, which is why the scripts click 2 to accept.
constexpr const char* kCustomerForm = R"(
WINDOW "Customer" AT(0,0,200,80) FONT("Arial",9)
  ENTRY AT(10,10,100,12) USE(name)
  BUTTON "&OK" AT(10,40,40,14) DEFAULT
  BUTTON "Cancel" AT(60,40,40,14)
)";

// Initialize opens the customer relations, builds the window and calls PrepareUpdate. RunEventLoop
// plays the script, and Shutdown closes the window before giving the files back. Tests steer it
// only through configure and script, and both are optional.
class CustomerForm : public WindowController {
 public:
  // Runs after the base Initialize has set the controller's defaults and before the files open, so
  // any value it sets (INSERTACTION here) replaces the default.
  std::function<void(WindowController&)> configure;
  // Called before user_.Start, so every action it queues is replayed by the base event loop.
  std::function<void(User&)> script;

  Level Initialize() override {
    // The request is taken before the base Initialize runs, and the globals are cleared
    // afterwards, so a later form does not inherit it.
    REQUEST = GlobalRequest;
    if (const Level level = WindowController::Initialize(); level != Level::GoOn) return level;
    FIRSTFIELD = 1;
    VCRREQUEST = &GlobalNavigationRequest;
    ERRORS = &GlobalErrors();
    GlobalRequest = GlobalResponse = 0;
    if (configure) configure(*this);
    // A failure here returns Fatal before files_open_ is set, so Shutdown does not release
    // relations that were never opened.
    if (app::CustomerRelations->OpenRelated(false) != Level::GoOn) return Level::Fatal;
    files_open_ = true;
    ui::WindowDecl decl;
    std::string error;
    // EXPECT rather than ASSERT, because gtest's fatal assertions can only be used in functions
    // returning void.
    EXPECT_TRUE(ui::ParseWindowDeclaration(kCustomerForm, &decl, &error)) << error;
    ui::Bindings bindings;
    // The entry writes straight into the shared customer buffer, which is the same record the file
    // manager inserts or updates.
    bindings.BindString("name", app::CustomerBuffer().name, sizeof app::CustomerBuffer().name);
    if (!Open(decl, bindings)) return Level::Fatal;
    OKCONTROL = 2;
    AddButton(3, kRequestCancelled);
    SetPrimary(app::CustomerRelations);
    // PrepareUpdate must follow SetPrimary. With a delete request the record is dealt with here,
    // before the window shows, and this level is what Initialize returns.
    const Level prepared = PrepareUpdate();
    RegisterAlertKeys();
    return prepared;
  }
  void RunEventLoop() override {
    if (script) script(user_);
    user_.Start(*window());
    WindowController::RunEventLoop();
  }
  Level Shutdown() override {
    const Level level = WindowController::Shutdown();
    // Released after the base Shutdown has closed the window. Clearing the flag makes a second
    // Shutdown leave the relations alone.
    if (files_open_) (void)app::CustomerRelations->ReleaseRelated(false);
    files_open_ = false;
    return level;
  }

 private:
  User user_;
  bool files_open_ = false;
};

// Each test runs in its own directory, named by process id and test name under the build
// directory, and removes any data files left there, so every test starts without customer or goods
// files. mkdir results are ignored because the directories may already exist.
class CustomerFormTest : public test::ClassesTest {
 protected:
  void SetUp() override {
    ClassesTest::SetUp();
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    saved_cwd_ = cwd;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string dir = std::string(SUMS_BINARY_DIR) + "/window_controller_file_test";
    ::mkdir(dir.c_str(), 0777);
    dir += "/" + std::to_string(::getpid());
    ::mkdir(dir.c_str(), 0777);
    dir += "/" + std::string(info->name());
    ::mkdir(dir.c_str(), 0777);
    ASSERT_EQ(::chdir(dir.c_str()), 0);
    ::unlink("CUSTOMER.BRV");
    ::unlink("GOODS.BRV");
    // Started only after the chdir and the unlinks, so the dictionary works in this test's own
    // directory.
    app::StartDictionary();
  }
  void TearDown() override {
    (void)data::DriverEntry(data::kOpCLOSE, app::Customer().file());
    (void)data::DriverEntry(data::kOpCLOSE, app::Goods().file());
    // Both files are closed through the driver before the dictionary shuts down, and then the old
    // working directory is restored.
    app::ShutdownDictionary();
    ASSERT_EQ(::chdir(saved_cwd_.c_str()), 0);
    ClassesTest::TearDown();
  }

  // The customers in the file as "number:name", read by a second station.
  static std::vector<std::string> Customers() {
    // A separate file object on its own driver reads what reached the file, not the form's buffer.
    // If the open fails (for example, no file yet), the list is empty. Otherwise records come in
    // CUS:ByID order until NEXT reports an error.
    auto d = data::NewCustomerFile(data::brv::BrevaneDriver());
    std::vector<std::string> out;
    data::OpArgs open;
    open.mode = 0x42;
    data::DriverEntry(data::kOpOPEN, d->file(), open);
    if (data::LastFileError() != 0) return out;
    data::OpArgs set;
    set.key = d->Key("CUS:ByID");
    data::DriverEntry(data::kOpSETkey, d->file(), set);
    for (;;) {
      data::DriverEntry(data::kOpNEXT, d->file());
      if (data::LastFileError() != 0) break;
      const auto& r = *reinterpret_cast<const data::CustomerRecord*>(d->record());
      out.push_back(std::to_string(r.cusid) + ":" + test::Trimmed(r.name, sizeof r.name));
    }
    data::DriverEntry(data::kOpCLOSE, d->file());
    return out;
  }
  // Each call opens and releases the relations around a single insert. The expectations show
  // numbers handed out in order: the first customer added is 1 and the second is 2.
  static void AddCustomer(const std::string& name) {
    ASSERT_EQ(app::CustomerRelations->OpenRelated(false), Level::GoOn);
    app::CustomerFile->ClearRecord();
    test::Fill(app::CustomerBuffer().name, sizeof app::CustomerBuffer().name, name);
    ASSERT_EQ(app::CustomerFile->TryInsert(), Level::GoOn);
    (void)app::CustomerRelations->ReleaseRelated(false);
  }
  // Reads customer `cusid` into the buffer, as a browse does before it
  // calls the form; the file stays open (in use by the caller) until
  // ReleaseCustomers.
  static void LoadCustomer(int cusid) {
    ASSERT_EQ(app::CustomerRelations->OpenRelated(false), Level::GoOn);
    // TryFetch finds the record by the ByID key, which it takes from the number placed in the
    // buffer.
    app::CustomerBuffer().cusid = cusid;
    ASSERT_EQ(app::CustomerFile->TryFetch(app::Customer().Key("CUS:ByID")), Level::GoOn);
  }
  // Pairs with the open left in place by LoadCustomer.
  static void ReleaseCustomers() { (void)app::CustomerRelations->ReleaseRelated(false); }

  std::string saved_cwd_;
};

// With INSERTACTION 3 the form stays after each OK: Ann gets 1, Ben gets 2, and the close box ends
// it. The request still counts as completed because records were inserted.
TEST_F(CustomerFormTest, StayingInsertFormNumbersRecordsAndGivesBackTheLastReservation) {
  app::CustomerFile->ClearRecord();
  GlobalRequest = kInsertRecord;
  CustomerForm form;
  form.configure = [](WindowController& w) { w.INSERTACTION = 3; };
  form.script = [](User& u) {
    u.Type("Ann");
    u.Click(2);
    u.Type("Ben");
    u.Click(2);
    u.CloseBox();
  };
  EXPECT_EQ(form.Execute(), kRequestCompleted);
  EXPECT_EQ(Customers(), (std::vector<std::string>{"1:Ann", "2:Ben"}));
  // The caller finds the last record inserted in the buffer.
  EXPECT_EQ(app::CustomerBuffer().cusid, 2);
  EXPECT_EQ(test::Trimmed(app::CustomerBuffer().name, 20), "Ben");
}

TEST_F(CustomerFormTest, ChangeFormWritesTheChangedRecord) {
  AddCustomer("Ann");
  AddCustomer("Bob");
  LoadCustomer(2);
  GlobalRequest = kChangeRecord;
  // The two queued No answers are there for any question that appears. Each box shown is reported
  // as a failure, so the change must go through without asking.
  platform::ScriptedMessageBoxes boxes({kButtonNo, kButtonNo});
  CustomerForm form;
  form.script = [](User& u) {
    u.Type("Bobby");
    u.Click(2);
    u.CloseBox();  // only reached when the change failed
  };
  EXPECT_EQ(form.Execute(), kRequestCompleted);
  // The caller's open from LoadCustomer is released before the second station reads the file.
  ReleaseCustomers();
  for (const auto& box : boxes.Shown()) ADD_FAILURE() << box.title << ": " << box.text;
  EXPECT_EQ(Customers(), (std::vector<std::string>{"1:Ann", "2:Bobby"}));
}

TEST_F(CustomerFormTest, DeleteRequestAsksAndDeletesBeforeTheWindowShows) {
  // Customers are added only in the first pass, where No keeps both. The second pass reuses that
  // file, and Yes removes Ann, leaving 2:Bob. No script is set, because the request finishes
  // before the window shows.
  for (const unsigned answer : {kButtonNo, kButtonYes}) {
    SCOPED_TRACE(answer);
    if (answer == kButtonNo) {
      AddCustomer("Ann");
      AddCustomer("Bob");
    }
    LoadCustomer(1);
    platform::ScriptedMessageBoxes boxes({answer});
    GlobalRequest = kDeleteRecord;
    CustomerForm form;
    EXPECT_EQ(form.Execute(), answer == kButtonYes ? kRequestCompleted : kRequestCancelled);
    ReleaseCustomers();
    EXPECT_EQ(Titles(boxes), std::vector<std::string>{"Confirm Delete"});
    EXPECT_EQ(Customers(), answer == kButtonYes ? std::vector<std::string>{"2:Bob"}
                                                : (std::vector<std::string>{"1:Ann", "2:Bob"}));
  }
}

}  // namespace
}  // namespace sums::classes
