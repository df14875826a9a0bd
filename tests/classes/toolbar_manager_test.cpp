// The toolbar manager and the browse target: the stored tip table, which
// target is current, the buttons it sets, and the events toolbar clicks
// become, through a window controller on the headless backend.
#include "classes/toolbar_manager.h"

#include <gtest/gtest.h>

#include "tests/classes/classes_test_support.h"

namespace sums::classes {
namespace {

using test::ClassesTest;
using test::User;

TEST(ToolbarTips, StoredTableDecodesAndCutTablesLoseOnlyTheirTail) {
  const auto tips = DecodeToolbarTips(BrowseToolbarTips());
  ASSERT_EQ(tips.size(), 8u);
  const std::vector<std::int32_t> controls = {2000, 2004, 2005, 2006, 2007, 2008, 2009, 2008};
  for (std::size_t i = 0; i < tips.size(); ++i) EXPECT_EQ(tips[i].control, controls[i]);
  EXPECT_EQ(tips[0].text, "Insert a new Record");
  EXPECT_EQ(tips[1].text, "Go to the Last Page");
  EXPECT_EQ(tips[6].text, "Go to the Prior Record");
  EXPECT_EQ(BrowseToolbarTips()[0], 8);

  // Every cut of the table decodes the entries that are whole.
  const auto table = BrowseToolbarTips();
  std::size_t previous = 0;
  for (std::size_t size = 0; size <= table.size(); ++size) {
    const auto cut = DecodeToolbarTips(table.first(size));
    EXPECT_GE(cut.size(), previous);
    EXPECT_LE(cut.size(), 8u);
    previous = cut.size();
  }
  EXPECT_EQ(previous, 8u);
}

// The browse window: a list (field 1), its buttons Insert 2, Change 3,
// Delete 4 (disabled), Select 5, and the navigation toolbar whose twelve
// buttons carry the control numbers 2000 to 2011.
constexpr const char* kBrowseWindow = R"(
WINDOW "Customers" AT(0,0,240,140)
  LIST AT(5,5,150,80) USE(rows) FORMAT("40L|")
  BUTTON "&Insert" AT(160,5,40,14)
  BUTTON "&Change" AT(160,22,40,14)
  BUTTON "&Delete" AT(160,39,40,14) DISABLE
  BUTTON "&Select" AT(160,56,40,14)
  TOOLBAR
    BUTTON "I" AT(0,0,12,12) NUMBER(2000)
    BUTTON "C" AT(12,0,12,12) NUMBER(2001)
    BUTTON "D" AT(24,0,12,12) NUMBER(2002)
    BUTTON "S" AT(36,0,12,12) NUMBER(2003)
    BUTTON "B" AT(48,0,12,12) NUMBER(2004)
    BUTTON "T" AT(60,0,12,12) NUMBER(2005)
    BUTTON "PD" AT(72,0,12,12) NUMBER(2006)
    BUTTON "PU" AT(84,0,12,12) NUMBER(2007)
    BUTTON "D1" AT(96,0,12,12) NUMBER(2008)
    BUTTON "U1" AT(108,0,12,12) NUMBER(2009)
    BUTTON "L" AT(120,0,12,12) NUMBER(2010)
    BUTTON "H" AT(132,0,12,12) NUMBER(2011)
  END
)";

struct ListBrowse : BrowseInterface {
  std::vector<std::string> calls;
  void Shutdown() override {}
  Level HandleEvent() override { return Level::GoOn; }
  bool NeedsRefresh() override { return false; }
  void ApplySort(int) override {}
  void UpdateWindow() override {}
  void RegisterAlertKeys() override {}
  void LoadSelection() override { calls.push_back("LoadSelection"); }
  std::int32_t ListControl() const override { return 1; }
  std::int32_t InsertControl() const override { return 2; }
  std::int32_t ChangeControl() const override { return 3; }
  std::int32_t DeleteControl() const override { return 4; }
  std::int32_t SelectControl() const override { return 5; }
};

ui::WindowDecl BrowseDeclaration() {
  ui::WindowDecl decl;
  std::string error;
  EXPECT_TRUE(ui::ParseWindowDeclaration(kBrowseWindow, &decl, &error)) << error;
  return decl;
}

// A browse procedure with the toolbar; it records the control events its
// window sees.
class BrowseProcedure : public WindowController {
 public:
  ListBrowse browse;
  ToolbarManager toolbar;
  BrowseToolbarTarget target;
  std::function<void(User&)> script;
  std::vector<std::string> seen;

  Level Initialize() override {
    REQUEST = GlobalRequest;
    if (const Level level = WindowController::Initialize(); level != Level::GoOn) return level;
    VCRREQUEST = &GlobalNavigationRequest;
    ERRORS = &GlobalErrors();
    AddToolbar(&toolbar);
    ui::Bindings bindings;
    bindings.BindList("rows", std::make_shared<ui::test::GridSource>(3, 1));
    if (!Open(BrowseDeclaration(), bindings)) return Level::Fatal;
    AddBrowse(&browse);
    target.Initialize(&browse);
    toolbar.AddTarget(&target, browse.ListControl());
    RegisterAlertKeys();
    return Level::GoOn;
  }
  void RunEventLoop() override {
    if (script) script(user_);
    user_.Start(*window());
    WindowController::RunEventLoop();
  }
  Level HandleControlEvent() override {
    // Focus changes are the window layer's business here.
    if (ui::CurrentEvent() == ui::event::Selected) return WindowController::HandleControlEvent();
    seen.push_back(ui::EventName(ui::CurrentEvent()) + " " + std::to_string(ui::CurrentField()));
    return WindowController::HandleControlEvent();
  }

 private:
  User user_;
};

class ToolbarTest : public ClassesTest {};

TEST_F(ToolbarTest, ClicksDoNothingWithoutATarget) {
  BrowseProcedure proc;
  proc.script = [&](User& u) {
    u.Do([&] {
      proc.toolbar.Shutdown();  // no target registered
      // The window's target is gone: it left the buttons disabled.
      EXPECT_EQ(ui::GetPropertyNumber(2008, ui::prop::Disable), 1);
      proc.toolbar.Initialize();
      proc.toolbar.RetargetToolbar(0);
      // Enabled by hand, the buttons' clicks reach the window and stop there.
      ui::SetProperty(2008, ui::prop::Disable, "0");
      ui::SetProperty(2005, ui::prop::Disable, "0");
    });
    u.Click(2008);
    u.Click(2005);
    u.CloseBox();
  };
  EXPECT_EQ(proc.Execute(), kRequestCancelled);
  EXPECT_EQ(proc.seen, (std::vector<std::string>{"EVENT:Accepted 2008", "EVENT:Accepted 2005"}));
}

TEST_F(ToolbarTest, ToolbarClicksBecomeEventsOfTheBrowse) {
  struct Case {
    std::int32_t button;
    std::vector<std::string> then;  // control events after the click's own
  } cases[] = {
      {2004, {"EVENT:ScrollBottom 1"}},
      {2005, {"EVENT:ScrollTop 1"}},
      {2006, {"EVENT:PageDown 1"}},
      {2007, {"EVENT:PageUp 1"}},
      {2008, {"EVENT:ScrollDown 1"}},
      {2009, {"EVENT:ScrollUp 1"}},
      {2010, {"EVENT:Locate 1"}},
      {2000, {"EVENT:Accepted 2"}},
      {2001, {"EVENT:Accepted 3"}},
      {2002, {}},  // disabled with the browse's Delete button: the click is lost
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.button);
    BrowseProcedure proc;
    proc.script = [&](User& u) {
      u.Do([&] { proc.toolbar.RetargetToolbar(1); });
      u.Click(c.button);
      u.CloseBox();
    };
    EXPECT_EQ(proc.Execute(), kRequestCancelled);
    std::vector<std::string> expected;
    if (!c.then.empty()) expected = {"EVENT:Accepted " + std::to_string(c.button)};
    expected.insert(expected.end(), c.then.begin(), c.then.end());
    EXPECT_EQ(proc.seen, expected);
  }
}

TEST_F(ToolbarTest, SelectButtonLoadsTheSelectionAndCloses) {
  BrowseProcedure proc;
  GlobalRequest = kSelectRecord;
  proc.script = [&](User& u) {
    u.Do([&] { proc.toolbar.RetargetToolbar(0); });
    u.Click(kToolbarSelect);
  };
  EXPECT_EQ(proc.Execute(), kRequestCompleted);
  EXPECT_EQ(proc.browse.SELECTING, 1);
  EXPECT_EQ(proc.browse.calls, std::vector<std::string>{"LoadSelection"});
}

TEST_F(ToolbarTest, ActivateSetsTipsAndButtonsFromTheBrowseWindow) {
  BrowseProcedure proc;
  std::map<std::int32_t, std::string> tips;
  std::map<std::int32_t, std::int64_t> disabled;
  proc.script = [&](User& u) {
    u.Do([&] {
      ui::SetProperty(kToolbarBottom, ui::prop::Disable, "1");  // enabled again by the target
      proc.toolbar.RetargetToolbar(0);
      EXPECT_EQ(proc.toolbar.CurrentTarget(), &proc.target);
      for (std::int32_t b = kToolbarInsert; b <= kToolbarHistory; ++b) {
        std::string tip;
        ui::GetProperty(b, ui::prop::Tip, &tip);
        tips[b] = tip;
        disabled[b] = ui::GetPropertyNumber(b, ui::prop::Disable);
      }
    });
    u.CloseBox();
  };
  EXPECT_EQ(proc.Execute(), kRequestCancelled);
  EXPECT_EQ(tips[2000], "Insert a new Record");
  EXPECT_EQ(tips[2005], "Go to the First Page");
  EXPECT_EQ(tips[2008], "Go to the Next Record");
  EXPECT_EQ(tips[2010], "");
  const std::map<std::int32_t, std::int64_t> expected = {
      {2000, 0}, {2001, 0}, {2002, 1},  // the browse's Delete button is disabled
      {2003, 0}, {2004, 0}, {2005, 0}, {2006, 0}, {2007, 0},
      {2008, 0}, {2009, 0}, {2010, 0}, {2011, 1},  // history belongs to forms
  };
  EXPECT_EQ(disabled, expected);
}

TEST_F(ToolbarTest, RetargetWithoutAControlTakesTheLastTargetWhoseListShows) {
  BrowseProcedure proc;
  BrowseToolbarTarget second;
  second.BROWSE = &proc.browse;
  std::vector<const ToolbarTarget*> current;
  proc.script = [&](User& u) {
    u.Do([&] {
      proc.toolbar.AddTarget(&second, 1);  // after the first one for the list
      proc.toolbar.RetargetToolbar(0);
      current.push_back(proc.toolbar.CurrentTarget());
      ui::SetProperty(1, ui::prop::Shown, "0");
      proc.toolbar.RetargetToolbar(0);  // nobody answers: the target stays
      current.push_back(proc.toolbar.CurrentTarget());
      proc.toolbar.RetargetToolbar(1);  // the first registered for the list
      current.push_back(proc.toolbar.CurrentTarget());
    });
    u.CloseBox();
  };
  EXPECT_EQ(proc.Execute(), kRequestCancelled);
  EXPECT_EQ(current, (std::vector<const ToolbarTarget*>{&second, &second, &proc.target}));
  EXPECT_EQ(proc.toolbar.LIST, nullptr);  // shut down with the window
}

}  // namespace
}  // namespace sums::classes
