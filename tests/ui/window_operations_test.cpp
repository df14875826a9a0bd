// The window operations the window controller relies on: the wait cursor,
// the beep, disabling and hiding controls, moving the default button and
// selecting a control.
#include <gtest/gtest.h>

#include "tests/ui/ui_test_support.h"

namespace sums::ui {
namespace {

using test::Seen;
using test::WindowTest;

// Each test opens the same form through OpenForm, where field numbers follow declaration order: 1
// is the entry bound to name_, 2 is Save (the declared default), 3 is Other and 4 is Last.
class WindowOperations : public WindowTest {
 protected:
  // Binds the entry to name_ with its size as the limit, then drains the opening events with
  // RunUntilSentinel so that later RunUntilSentinel calls see only events caused by the test's own
  // input.
  std::shared_ptr<Window> OpenForm() {
    Bindings bindings;
    bindings.BindCString("name", name_, sizeof name_);
    auto w = OpenWindow(Parse(R"(WINDOW "Form" AT(0,0,200,100)
  ENTRY AT(4,4,80,10) USE(name)
  BUTTON "&Save" AT(4,20,40,14) DEFAULT
  BUTTON "&Other" AT(50,20,40,14)
  BUTTON "&Last" AT(96,20,40,14))"),
                        bindings);
    EXPECT_TRUE(w) << OpenProblem();
    if (w) RunUntilSentinel();
    return w;
  }
  // The headless view keeps controls in a zero-based vector, so field 3 is controls.at(2); at()
  // throws for a field the window does not have.
  ControlView ViewOf(const Window& w, int field) {
    WindowView view;
    EXPECT_TRUE(headless->View(w.id(), &view));
    return view.controls.at(field - 1);
  }
  // Bound into the window by OpenForm, so it must live as long as the window; its 16 bytes are the
  // limit handed to BindCString.
  char name_[16] = "";
};

TEST_F(WindowOperations, CursorAndBeepReachTheBackend) {
  auto w = OpenForm();
  SetCursor(Cursor::Wait);
  EXPECT_EQ(headless->cursor(), Cursor::Wait);
  SetCursor(Cursor::Arrow);
  EXPECT_EQ(headless->cursor(), Cursor::Arrow);
  const int before = headless->beeps();
  Beep();
  EXPECT_EQ(headless->beeps(), before + 1);
}

TEST_F(WindowOperations, DisabledAndHiddenControlsTakeNoInputUntilEnabled) {
  auto w = OpenForm();
  // The same steps run once for Disable and once for Hide; each pass resets fields 3 and 4 to "0"
  // before it ends, so the second pass starts from the form as opened.
  for (const int property : {prop::Disable, prop::Hide}) {
    SCOPED_TRACE(property == prop::Disable ? "disabled" : "hidden");
    ASSERT_TRUE(SetProperty(3, property, "1"));
    EXPECT_EQ(GetPropertyNumber(3, property), 1);
    EXPECT_TRUE(property == prop::Disable ? ViewOf(*w, 3).disabled : ViewOf(*w, 3).hidden);
    ClickField(*w, 3);
    EXPECT_TRUE(RunUntilSentinel().empty());
    // Tab from the default button passes over it.
    Select(2);
    Key(*w, key::Tab);
    auto seen = RunUntilSentinel();
    ASSERT_FALSE(seen.empty());
    // Field 3 is passed over, so Tab from field 2 lands on field 4, and accepted stays 0 because
    // Tab only selects.
    EXPECT_EQ(seen.back(), (Seen{event::Selected, 4, 0, key::Tab}));
    // The focus leaves a control that is disabled or hidden while it has it.
    Select(4);
    RunUntilSentinel();
    ASSERT_TRUE(SetProperty(4, property, "1"));
    EXPECT_NE(w->FocusedField(), 4);
    ASSERT_TRUE(SetProperty(4, property, "0"));
    ASSERT_TRUE(SetProperty(3, property, "0"));
    ClickField(*w, 3);
    seen = RunUntilSentinel();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().event, event::Accepted);
    EXPECT_EQ(seen.back().field, 3);
  }
}

TEST_F(WindowOperations, AHiddenListIsNotShown) {
  Bindings bindings;
  bindings.BindList("q", std::make_shared<test::GridSource>(3, 1));
  auto w = OpenWindow(Parse(R"(WINDOW "L" AT(0,0,100,100)
  LIST AT(0,0,60,40) USE(q) FORMAT("20L") HIDE)"),
                      bindings);
  ASSERT_TRUE(w);
  // Shown reads 0 while HIDE is in force; clearing Hide makes it 1, and writing Shown 0 hides the
  // list again.
  EXPECT_EQ(GetPropertyNumber(1, prop::Shown), 0);
  ASSERT_TRUE(SetProperty(1, prop::Hide, "0"));
  EXPECT_EQ(GetPropertyNumber(1, prop::Shown), 1);
  ASSERT_TRUE(SetProperty(1, prop::Shown, "0"));
  EXPECT_EQ(GetPropertyNumber(1, prop::Shown), 0);
}

TEST_F(WindowOperations, TheDefaultButtonMovesAndEnterPressesIt) {
  auto w = OpenForm();
  EXPECT_EQ(GetPropertyNumber(0, prop::DefaultButton), 2);
  EXPECT_TRUE(ViewOf(*w, 2).is_default);
  ASSERT_TRUE(SetProperty(0, prop::DefaultButton, "4"));
  EXPECT_EQ(GetPropertyNumber(0, prop::DefaultButton), 4);
  EXPECT_FALSE(ViewOf(*w, 2).is_default);
  EXPECT_TRUE(ViewOf(*w, 4).is_default);
  Select(1);
  Type(*w, "Ann");
  Key(*w, key::Enter);
  auto seen = RunUntilSentinel();
  ASSERT_GE(seen.size(), 2u);
  // Enter first accepts the entry (field 1), which stores "Ann" in name_, then presses the moved
  // default button, field 4.
  EXPECT_EQ(seen[seen.size() - 2], (Seen{event::Accepted, 1, 1, key::Enter}));
  EXPECT_EQ(seen.back(), (Seen{event::Accepted, 4, 4, key::Enter}));
  EXPECT_STREQ(name_, "Ann");
  // A disabled default button is not pressed.
  ASSERT_TRUE(SetProperty(4, prop::Disable, "1"));
  Select(1);
  Key(*w, key::Enter);
  for (const Seen& s : RunUntilSentinel()) EXPECT_NE(s.field, 4);
}

TEST_F(WindowOperations, SelectingAControlGivesItTheFocus) {
  auto w = OpenForm();
  EXPECT_EQ(w->FocusedField(), 1);
  Select(3);
  EXPECT_EQ(w->FocusedField(), 3);
  Select(3);  // already there: no second EVENT:Selected
  ASSERT_TRUE(SetProperty(4, prop::Disable, "1"));
  Select(4);  // a disabled control cannot take it
  EXPECT_EQ(w->FocusedField(), 3);
  const auto seen = RunUntilSentinel();
  // Only the first Select(3) produces an event, and its key is 0 because no key was pressed.
  EXPECT_EQ(seen, (std::vector<Seen>{{event::Selected, 3, 0, 0}}));
}

}  // namespace
}  // namespace sums::ui
