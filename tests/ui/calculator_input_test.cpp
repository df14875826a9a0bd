// Window-system behaviour a calculator and its callers rely on: keyboard
// moves in a list set the clicked cell, Space presses it, Enter presses the
// default button; Esc leaves a frame open; toolbar buttons leave the focus
// where it was; Alt+letter on a label; positions read back exactly; input to
// a window waiting on a called procedure is refused with a beep.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/ui/ui_test_support.h"
#include "ui/window_internal.h"

namespace sums::ui {
namespace {

using test::GridSource;
using test::Seen;
using test::WindowTest;

class CalculatorInput : public WindowTest {};

constexpr const char* kGrid = R"(
WINDOW "Grid" AT(0,0,200,160)
  LIST AT(4,4,80,100) USE(rows) FORMAT("20C|_@s5@20C|_@s5@20C|_@s5@20C|_@s5@") CELL
  BUTTON "Close" AT(4,110,38,14)
  BUTTON "OK" AT(46,110,38,14) DEFAULT
  TEXT "&Name:" AT(100,4,30,10)
  ENTRY AT(130,4,60,10) USE(name)
)";

struct Data {
  char name[10] = "";
  std::shared_ptr<GridSource> rows = std::make_shared<GridSource>(6, 4);
  Bindings bindings() {
    Bindings b;
    b.BindCString("name", name, sizeof name);
    b.BindList("rows", rows);
    return b;
  }
};

TEST_F(CalculatorInput, ListKeysMoveTheClickedCellSpacePressesEnterPressesTheDefault) {
  Data data;
  auto w = OpenWindow(Parse(kGrid), data.bindings());
  ASSERT_TRUE(w);
  Select(1, 2, 2);
  RunUntilSentinel();
  std::vector<std::pair<int, int>> clicked;
  auto record = [&] {
    std::vector<Seen> seen;
    PostEvent(event::Notify);
    Accept([&] {
      if (CurrentEvent() == event::Notify) return LoopAction::Break;
      seen.push_back({CurrentEvent(), CurrentField(), AcceptedField(), CurrentKeyCode()});
      if (CurrentEvent() == event::NewSelection)
        clicked.push_back(
            {int(GetPropertyNumber(1, prop::ClickedRow)), int(GetPropertyNumber(1, prop::ClickedColumn))});
      return LoopAction::Continue;
    });
    return seen;
  };
  Key(*w, key::Right);
  Key(*w, key::Down);
  Key(*w, key::Space);
  auto seen = record();
  // Each move and the Space press name the cell they concern.
  EXPECT_EQ(clicked, (std::vector<std::pair<int, int>>{{2, 3}, {3, 3}, {3, 3}}));
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2], (Seen{event::NewSelection, 1, 0, key::Space}));
  // Enter in the list presses the default button.
  Key(*w, key::Enter);
  seen = record();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], (Seen{event::Accepted, 3, 3, key::Enter}));
  // Alt+N on the label moves to the entry after it.
  Key(*w, 'N', key::Alt);
  seen = record();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].event, event::Selected);
  EXPECT_EQ(seen[0].field, 5);
  EXPECT_EQ(w->FocusedField(), 5);
}

TEST_F(CalculatorInput, EscClosesDialogsButNotTheFrameAndToolbarButtonsKeepTheFocus) {
  auto frame = OpenWindow(Parse(R"(
WINDOW "Frame" AT(0,0,200,100) FRAME
TOOLBAR
  BUTTON "Tool" AT(2,2,40,12)
END
  BUTTON "Inside" AT(4,20,40,14)
)"));
  ASSERT_TRUE(frame);
  RunUntilSentinel();
  EXPECT_EQ(frame->FocusedField(), 1);
  ClickField(*frame, -1);
  Key(*frame, key::Escape);
  auto seen = RunUntilSentinel(LoopAction::Cycle);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], (Seen{event::Accepted, -1, -1, key::MouseLeft}));
  EXPECT_EQ(frame->FocusedField(), 1);
  EXPECT_TRUE(frame->is_open());
  auto dialog = OpenWindow(Parse("WINDOW \"Dialog\" AT(0,0,100,60)\n  BUTTON \"OK\" AT(4,4,40,14)\n"));
  ASSERT_TRUE(dialog);
  RunUntilSentinel();
  Key(*dialog, key::Escape);
  seen = RunUntilSentinel(LoopAction::Cycle);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].event, event::CloseWindow);
}

TEST_F(CalculatorInput, InputToAWindowWaitingOnACalledProcedureIsRefusedNotReplayed) {
  auto caller = OpenWindow(Parse("WINDOW \"Caller\" AT(0,0,100,60)\n  BUTTON \"Go\" AT(4,4,40,14)\n"));
  ASSERT_TRUE(caller);
  RunUntilSentinel();
  auto called = OpenWindow(Parse("WINDOW \"Called\" AT(0,0,100,60)\n  BUTTON \"OK\" AT(4,4,40,14)\n"));
  ASSERT_TRUE(called);
  const int beeps = headless->beeps();
  ClickField(*caller, 1);
  Key(*caller, key::Enter);
  EXPECT_EQ(headless->beeps(), beeps + 2);
  called->Close();
  // Nothing was kept for the caller.
  EXPECT_TRUE(RunUntilSentinel().empty());
}

TEST(WindowPositions, DialogUnitsSurviveTheTripThroughPixels) {
  // A move to any position reads back as that position, for the fonts the
  // program draws with (average width x height in pixels).
  const FontMetrics metrics[] = {{6, 13}, {7, 14}, {7, 15}, {8, 16}, {5, 11}, {9, 19}, {4, 8}};
  for (const FontMetrics& m : metrics) {
    for (int du = -50; du <= 2000; ++du) {
      ASSERT_EQ(PositionPxToDuX(m, PositionDuToPxX(m, du)), du) << m.average_width << " x " << du;
      ASSERT_EQ(PositionPxToDuY(m, PositionDuToPxY(m, du)), du) << m.height << " y " << du;
    }
  }
  // Truncating both ways, as before, drifts: (37, 55) came back as (36, 54).
  const FontMetrics m{6, 13};
  EXPECT_NE(PxToDuX(m, DuToPxX(m, 37)), 37);
}

}  // namespace
}  // namespace sums::ui

namespace sums::ui {
namespace {

TEST_F(CalculatorInput, EntryCaretMovesSelectsAndUsesTheClipboard) {
  Data data;
  std::strcpy(data.name, "abc");
  auto w = OpenWindow(Parse(kGrid), data.bindings());
  ASSERT_TRUE(w);
  Select(5);
  RunUntilSentinel();
  struct Step {
    KeyCode key, mods;
    const char* type;
    const char* text;  // the entry's text afterwards
  } steps[] = {
      {key::End, 0, "d", "abcd"},          // End drops the select-all; typing appends
      {key::Left, 0, "X", "abcXd"},        // one to the left
      {key::Home, 0, ">", ">abcXd"},       // at the start
      {key::Delete, 0, nullptr, ">bcXd"},  // the character after the caret
      {key::End, 0, nullptr, ">bcXd"},
      {key::Backspace, 0, nullptr, ">bcX"},      // the character before it
      {key::Left, key::Shift, nullptr, ">bcX"},  // select "cX" (two steps)
      {key::Left, key::Shift, nullptr, ">bcX"},
      {'C', key::Ctrl, nullptr, ">bcX"},  // copy "cX"
      {key::Home, 0, nullptr, ">bcX"},
      {'V', key::Ctrl, nullptr, "cX>bcX"},  // paste at the start
      {'A', key::Ctrl, "q", "q"},           // select all, type over
  };
  for (const auto& step : steps) {
    Key(*w, step.key | (step.key < 0x30 && step.key > 0x20 ? key::Extended : 0), step.mods);
    if (step.type) Type(*w, step.type);
    RunUntilSentinel();
    EXPECT_EQ(w->ControlText(5), step.text) << "after key 0x" << std::hex << step.key;
  }
  EXPECT_EQ(CurrentBackend().ClipboardText(), "cX");
  Key(*w, key::Tab);
  RunUntilSentinel();
  EXPECT_STREQ(data.name, "q");
}

}  // namespace
}  // namespace sums::ui
