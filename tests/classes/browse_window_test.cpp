// The browse inside a window on the headless backend, over a real customer
// file: the navigation toolbar driving it through its target, the thumb it
// places, and a window opened to select a record (the Select button, a
// double click, and a close that gives the caller its record back).
#include <gtest/gtest.h>

#include <cstring>

#include "classes/browse_manager.h"
#include "classes/file_manager.h"
#include "classes/relation_manager.h"
#include "classes/toolbar_manager.h"
#include "tests/classes/classes_test_support.h"
#include "tests/data/brv_test_support.h"

namespace sums::classes {
namespace {

using data::brv::test::DeclareCustomer;
using data::brv::test::FreshPath;
using data::brv::test::RunOp;
using test::ClassesTest;
using test::User;

// A list (field 1) of eight rows without a header, Select (field 2), and the
// navigation toolbar numbered 2000 to 2011.
constexpr const char* kSelectWindow = R"(
WINDOW "Pick a Customer" AT(0,0,240,140)
  LIST AT(5,5,150,80) USE(rows) VSCROLL BROWSE FORMAT("30L|60L|")
  BUTTON "&Select" AT(160,5,40,14)
  TOOLBAR
    BUTTON "I" AT(0,0,12,12)
    BUTTON "C" AT(12,0,12,12)
    BUTTON "D" AT(24,0,12,12)
    BUTTON "S" AT(36,0,12,12)
    BUTTON "B" AT(48,0,12,12)
    BUTTON "T" AT(60,0,12,12)
    BUTTON "PD" AT(72,0,12,12)
    BUTTON "PU" AT(84,0,12,12)
    BUTTON "D1" AT(96,0,12,12)
    BUTTON "U1" AT(108,0,12,12)
    BUTTON "L" AT(120,0,12,12)
    BUTTON "H" AT(132,0,12,12)
  END
)";
constexpr int kList = 1, kSelect = 2;

class PickProcedure : public WindowController {
 public:
  PickProcedure(data::DeclaredFile* file, RelationManager* relations) : file_(file), relations_(relations) {}

  BrowseManager browse;
  ToolbarManager toolbar;
  std::function<void(User&)> script;

  Level Initialize() override {
    // The request is copied before GlobalRequest is cleared further down, so a select request made
    // by the caller survives the clearing; the tests expect SELECTING to follow it.
    REQUEST = GlobalRequest;
    if (const Level level = WindowController::Initialize(); level != Level::GoOn) return level;
    FIRSTFIELD = kList;
    VCRREQUEST = &GlobalNavigationRequest;
    ERRORS = &GlobalErrors();
    AddToolbar(&toolbar);
    GlobalRequest = GlobalResponse = 0;
    view_.primary = &file_->file();
    browse.SELECTCONTROL = kSelect;
    browse.Initialize(kList, this, &queue_, &view_, relations_, 8);
    ui::Bindings bindings;
    bindings.BindList("rows", browse.Source());
    ui::WindowDecl decl;
    std::string error;
    EXPECT_TRUE(ui::ParseWindowDeclaration(kSelectWindow, &decl, &error)) << error;
    // Toolbar buttons take consecutive field numbers from kToolbarInsert in declaration order;
    // this has to happen before Open reads the declaration, or the buttons would not carry the
    // toolbar's field numbers.
    int next = kToolbarInsert;
    for (auto& control : decl.controls) {
      if (control.toolbar) control.field = next++;
    }
    if (!Open(decl, bindings)) return Level::Fatal;
    OPENED = 1;
    auto* r = reinterpret_cast<data::CustomerRecord*>(file_->record());
    browse.AddSortOrder("+CUS:CUSID", file_->Key("CUS:ByID"));
    browse.AddField(&r->cusid);
    browse.AddField(r->name, sizeof r->name);
    browse.AddToolbarTarget(&toolbar);
    // The queue length is taken from the opened list (8 rows on the headless backend), which is
    // why this follows Open.
    browse.LASTITEMS = browse.VisibleRows();
    RegisterAlertKeys();
    return Level::GoOn;
  }
  void RunEventLoop() override {
    // The script only records steps, and it must run before Start: playing stops as soon as no
    // step is left. The steps are then played inside the base loop below.
    if (script) script(user_);
    user_.Start(*window());
    WindowController::RunEventLoop();
  }
  int Rows() const { return static_cast<int>(queue_.size()); }
  // The customer number on the highlighted row.
  int Highlighted() const {
    // Gives 0 when no row is highlighted or the choice lies past the queue, as on an empty queue;
    // column 0 holds the customer number as text.
    const int row = browse.CURRENTCHOICE;
    return row >= 1 && row <= Rows() ? std::stoi(queue_[static_cast<size_t>(row - 1)].cells[0]) : 0;
  }

 private:
  data::DeclaredFile* file_;
  RelationManager* relations_;
  data::ViewDecl view_;
  std::vector<BrowseManager::Row> queue_;
  User user_;
};

class BrowseWindowTest : public ClassesTest {
 protected:
  static constexpr int kCount = 120;
  void SetUp() override {
    ClassesTest::SetUp();
    // Each test gets its own file through the counter, holding customers 1 to 120 named "Customer
    // 1" onwards, added in number order.
    cus_ = DeclareCustomer(FreshPath("browse_window_test", "CUST" + std::to_string(counter_++)));
    ASSERT_EQ(RunOp(*cus_, data::kOpCREATE), 0);
    ASSERT_EQ(RunOp(*cus_, data::kOpOPEN, 0x42), 0);
    for (int i = 1; i <= kCount; ++i) {
      Fill(i, "Customer " + std::to_string(i));
      ASSERT_EQ(RunOp(*cus_, data::kOpADD), 0);
    }
    files_.Initialize(&cus_->file(), &GlobalErrors());
    relations_.Initialize(&files_, false);
  }
  void TearDown() override {
    // Shuts down in the reverse order of SetUp: relations before the file manager, and both before
    // the file is closed.
    relations_.Shutdown();
    files_.Shutdown();
    RunOp(*cus_, data::kOpCLOSE);
    ClassesTest::TearDown();
  }
  void Fill(int id, const std::string& name) {
    data::CustomerRecord r;
    std::memset(&r, ' ', sizeof r);
    r.cusid = id;
    // Fields are blank-padded and the name is cut to the field's size; the record is copied into
    // the file's buffer, where the next ADD, or a test reading the buffer, finds it.
    std::memcpy(r.name, name.data(), std::min(name.size(), sizeof r.name));
    std::memcpy(cus_->record(), &r, sizeof r);
  }
  data::CustomerRecord& Buffer() { return *reinterpret_cast<data::CustomerRecord*>(cus_->record()); }

  static int counter_;
  std::unique_ptr<data::DeclaredFile> cus_;
  FileManager files_;
  RelationManager relations_;
};
int BrowseWindowTest::counter_ = 0;

TEST_F(BrowseWindowTest, NavigationToolbarScrollsTheBrowse) {
  struct Step {
    int button;
    int highlighted;  // customer number
    int row;
    int thumb;
  };
  // The buttons are clicked in this order. After each click a step records where the browse
  // stands, checks that the queue still fills the list, and checks that the list's selection
  // follows CURRENTCHOICE.
  const int buttons[] = {kToolbarDown,   kToolbarPageDown, kToolbarUp,   kToolbarUp,
                         kToolbarBottom, kToolbarPageUp,   kToolbarDown, kToolbarTop};
  PickProcedure proc(cus_.get(), &relations_);
  std::vector<Step> seen;
  int in_view = 0;  // rows the list shows: 8 on the headless backend, as its font makes them on SDL
  proc.script = [&](User& u) {
    u.Do([&] { in_view = proc.Rows(); });
    for (int button : buttons) {
      u.Click(button);
      // button is captured by value because the step runs later, inside the window's loop, after
      // the for loop has moved on.
      u.Do([&, button] {
        seen.push_back({button, proc.Highlighted(), proc.browse.CURRENTCHOICE,
                        static_cast<int>(ui::GetPropertyNumber(kList, ui::prop::Thumb))});
        EXPECT_EQ(proc.Rows(), in_view);
        EXPECT_EQ(ui::GetPropertyNumber(kList, ui::prop::Selection), proc.browse.CURRENTCHOICE);
      });
    }
    u.CloseBox();
  };
  proc.Execute();
  // The expected table needs more than two rows in view, so that the first Down lands on row 2 and
  // the page steps stay inside the file.
  ASSERT_GT(in_view, 2);
  // With n rows in view (8 headless: 2, 10, 9, 8, 120, 112, 113, 1); the
  // queue slides past either end.
  const int n = in_view;
  // Traced with n = 8. Down moves from customer 1 to 2. PageDown keeps row 2 and shows 9 to 16,
  // highlighting 10. Two Ups reach row 1 and then slide the queue up to 8. Bottom shows 113 to
  // 120. PageUp keeps row 8 on 112. Down slides to 113. In these steps the thumb reads 0 on the
  // first page, 100 on the last and 50 in between.
  const Step steps[] = {
      {kToolbarDown, 2, 2, 0},        {kToolbarPageDown, 2 + n, 2, 50}, {kToolbarUp, 1 + n, 1, 50},
      {kToolbarUp, n, 1, 50},         {kToolbarBottom, 120, n, 100},    {kToolbarPageUp, 120 - n, n, 50},
      {kToolbarDown, 121 - n, n, 50}, {kToolbarTop, 1, 1, 0},
  };
  ASSERT_EQ(seen.size(), std::size(steps));
  for (std::size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(steps[i].button);
    EXPECT_EQ(seen[i].highlighted, steps[i].highlighted);
    EXPECT_EQ(seen[i].row, steps[i].row);
    EXPECT_EQ(seen[i].thumb, steps[i].thumb);
  }
}

TEST_F(BrowseWindowTest, SelectingKeepsTheChosenRecordOrGivesTheCallersBack) {
  struct Case {
    const char* what;
    std::uint8_t request;
    std::function<void(User&)> choose;  // after moving to the fourth row
    std::uint8_t response;
    int buffer;  // the customer number in the record buffer afterwards
  };
  const std::vector<Case> cases = {
      {"Select button", kSelectRecord, [](User& u) { u.Click(kSelect); }, kRequestCompleted, 4},
      {"toolbar select", kSelectRecord, [](User& u) { u.Click(kToolbarSelect); }, kRequestCompleted, 4},
      {"close box", kSelectRecord, [](User& u) { u.CloseBox(); }, kRequestCancelled, 777},
      // Not asked to select: the browse keeps no snapshot and moves the buffer.
      {"no request", 0, [](User& u) { u.CloseBox(); }, kRequestCancelled, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Customer 777 is never added; it only sits in the buffer, so finding 777 afterwards means the
    // browse gave back the buffer it found on opening.
    Fill(777, "The caller's own");  // in the buffer only
    // Set before the procedure is built, because its Initialize copies it into REQUEST.
    GlobalRequest = c.request;
    PickProcedure proc(cus_.get(), &relations_);
    bool select_enabled = false;
    proc.script = [&](User& u) {
      // Three extended Down keys move the highlight from row 1 to row 4, customer 4, before the
      // case's own choice.
      for (int i = 0; i < 3; ++i) u.Key(ui::key::Down | ui::key::Extended);
      u.Do([&] { select_enabled = ui::GetPropertyNumber(kSelect, ui::prop::Disable) == 0; });
      c.choose(u);
    };
    EXPECT_EQ(proc.Execute(), c.response);
    EXPECT_EQ(proc.browse.SELECTING, c.request == kSelectRecord ? 1 : 0);
    EXPECT_EQ(select_enabled, c.request == kSelectRecord);
    // A completed selection leaves customer 4 in the buffer. The close box while selecting gives
    // back 777. Without a request, the close box keeps the buffer the browse moved.
    EXPECT_EQ(Buffer().cusid, c.buffer);
    EXPECT_EQ(files_.BUFFERS.size(), 0u);  // the snapshot was released
  }
}

TEST_F(BrowseWindowTest, DoubleClickWhileSelectingPressesSelect) {
  GlobalRequest = kSelectRecord;
  PickProcedure proc(cus_.get(), &relations_);
  proc.script = [&](User& u) {
    u.Do([&] {
      int x, y;
      // Row 5, column 1 of the list. The double click both highlights customer 5 and, while
      // selecting, presses Select, so that record stays in the buffer and the request completes.
      ASSERT_TRUE(proc.window()->CellPixels(kList, 5, 1, &x, &y));
      ui::InputEvent in;
      in.kind = ui::InputEvent::MouseDown;
      in.x = x;
      in.y = y;
      in.button = 1;
      in.double_click = true;
      ui::DeliverInput(proc.window()->id(), in);
      in.kind = ui::InputEvent::MouseUp;
      ui::DeliverInput(proc.window()->id(), in);
    });
  };
  EXPECT_EQ(proc.Execute(), kRequestCompleted);
  EXPECT_EQ(Buffer().cusid, 5);
}

}  // namespace
}  // namespace sums::classes
