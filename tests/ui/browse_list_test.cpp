// What a browse needs of a list: right clicks and double clicks raising
// EVENT:AlertKey with the mouse row set, and the browse mode in which paging,
// the wheel and the scroll bar only report scroll events, with a thumb the
// program places.
#include <gtest/gtest.h>

#include "tests/ui/ui_test_support.h"

namespace sums::ui {
namespace {

using test::GridSource;
using test::Seen;
using test::WindowTest;

// Fixture whose window holds the list as field 1 and an OK button as field 2, with helpers that
// feed raw mouse, wheel and scroll-bar input to that list.
class BrowseList : public WindowTest {
 protected:
  // Extra attributes are spliced into the LIST line, and the list is bound to a GridSource of
  // `rows` rows by 2 columns. On failure the EXPECT records the open problem and null is returned,
  // so callers must ASSERT on the result.
  std::shared_ptr<Window> OpenList(const std::string& list_attributes, int rows = 5) {
    Bindings bindings;
    bindings.BindList("rows", std::make_shared<GridSource>(rows, 2));
    auto w = OpenWindow(Parse("WINDOW \"Browse\" AT(0,0,200,120)\n  LIST AT(4,4,150,80) USE(rows) "
                              "FORMAT(\"40L~A~40L\") " +
                              list_attributes + "\n  BUTTON \"OK\" AT(160,4,30,14)"),
                        bindings);
    EXPECT_TRUE(w) << OpenProblem();
    // Draining EVENT:OpenWindow here gives every test an empty queue, so what it reads afterwards
    // comes only from its own input.
    if (w) RunUntilSentinel();  // EVENT:OpenWindow
    return w;
  }
  // Sends one mouse event to the window by id: `button` defaults to 1, and `twice` marks a double
  // click.
  static void Mouse(const Window& w, InputEvent::Kind kind, int x, int y, int button = 1,
                    bool twice = false) {
    InputEvent in;
    in.kind = kind;
    in.x = x;
    in.y = y;
    in.button = button;
    in.double_click = twice;
    DeliverInput(w.id(), in);
  }
  // The point is 10 pixels right of and 30 below the list's corner, so the wheel lands over the
  // list. In the cases below, one notch raises three scroll events.
  static void Wheel(const Window& w, int notches) {
    const Rect r = w.ControlPixels(1);
    InputEvent in;
    in.kind = InputEvent::Wheel;
    in.x = r.x + 10;
    in.y = r.y + 30;
    in.wheel = notches;
    DeliverInput(w.id(), in);
  }
  // A point on the list's scroll bar, `y` pixels from its top (negative:
  // from its bottom).
  static void ClickBar(const Window& w, int y) {
    const Rect r = w.ControlPixels(1);
    // The x is 6 pixels in from the list's right edge. For y = -5 the point is r.y + r.height - 5,
    // just above the bottom of the bar.
    Click(w, r.x + r.width - 6, y >= 0 ? r.y + y : r.y + r.height + y);
  }
  // A failed read is only an EXPECT failure, and an empty default view is then returned.
  WindowView View(const Window& w) {
    WindowView view;
    EXPECT_TRUE(headless->View(w.id(), &view));
    return view;
  }
};

// Each case opens a fresh browse list and sets the selection to 2 before its input. Every event
// must be for field 1, and afterwards neither the selection nor the first row may have moved.
TEST_F(BrowseList, PagingWheelAndScrollBarOnlyRaiseScrollEvents) {
  // Held in a local so the Ctrl cases' lambdas can capture it by reference.
  const KeyCode ctrl = key::Ctrl;
  struct Case {
    const char* what;
    std::function<void(Window&)> input;
    std::vector<EventNumber> expected;
  };
  // A click 40 pixels above the bar's bottom hits the track below the thumb, because the thumb
  // starts at 0, the top.
  const std::vector<Case> cases = {
      {"Down", [](Window& w) { Key(w, key::Down); }, {event::ScrollDown}},
      {"Up", [](Window& w) { Key(w, key::Up); }, {event::ScrollUp}},
      {"PageDown", [](Window& w) { Key(w, key::PageDown); }, {event::PageDown}},
      {"PageUp", [](Window& w) { Key(w, key::PageUp); }, {event::PageUp}},
      {"Ctrl+Home", [&](Window& w) { Key(w, key::Home, ctrl); }, {event::ScrollTop}},
      {"Ctrl+End", [&](Window& w) { Key(w, key::End, ctrl); }, {event::ScrollBottom}},
      {"wheel away", [&](Window& w) { Wheel(w, 1); }, {event::ScrollUp, event::ScrollUp, event::ScrollUp}},
      {"wheel towards",
       [&](Window& w) { Wheel(w, -1); },
       {event::ScrollDown, event::ScrollDown, event::ScrollDown}},
      {"up arrow", [&](Window& w) { ClickBar(w, 5); }, {event::ScrollUp}},
      {"down arrow", [&](Window& w) { ClickBar(w, -5); }, {event::ScrollDown}},
      {"track below the thumb", [&](Window& w) { ClickBar(w, -40); }, {event::PageDown}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto w = OpenList("VSCROLL BROWSE");
    ASSERT_TRUE(w);
    ASSERT_TRUE(SetProperty(1, prop::Selection, "2"));
    c.input(*w);
    std::vector<EventNumber> events;
    for (const Seen& seen : RunUntilSentinel()) {
      EXPECT_EQ(seen.field, 1);
      events.push_back(seen.event);
    }
    EXPECT_EQ(events, c.expected);
    // The program moves the rows: the list moved neither its selection nor its top.
    EXPECT_EQ(GetPropertyNumber(1, prop::Selection), 2);
    // 0 is the first row the list opened with, so browse input never scrolled the list.
    EXPECT_EQ(View(*w).controls[0].first_row, 0);
    w->Close();
  }
}

// Without BROWSE, the same paging and wheel input move the selection and the first row themselves.
// The 40 rows give those moves rows to pass through. PageDown is still reported as the first
// event.
TEST_F(BrowseList, AnOrdinaryListStillMovesItself) {
  auto w = OpenList("", 40);
  ASSERT_TRUE(w);
  ASSERT_TRUE(SetProperty(1, prop::Selection, "2"));
  Key(*w, key::PageDown);
  Wheel(*w, -1);
  const auto seen = RunUntilSentinel();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0].event, event::PageDown);
  EXPECT_GT(GetPropertyNumber(1, prop::Selection), 2);
  EXPECT_GT(View(*w).controls[0].first_row, 0);
}

// The thumb starts at 0 and is placed only through prop::Thumb. At 50 its centre lies within 2
// pixels of the list's vertical middle, and values are limited to 0..100.
TEST_F(BrowseList, TheThumbIsWhereTheProgramPutsItAndADragReportsItsRelease) {
  auto w = OpenList("VSCROLL BROWSE");
  ASSERT_TRUE(w);
  EXPECT_EQ(GetPropertyNumber(1, prop::Thumb), 0);
  ASSERT_TRUE(SetProperty(1, prop::Thumb, "50"));
  EXPECT_EQ(GetPropertyNumber(1, prop::Thumb), 50);
  const Rect bar = View(*w).controls[0].thumb;
  const Rect list = w->ControlPixels(1);
  ASSERT_GT(bar.height, 0);
  const int middle = list.y + list.height / 2;
  EXPECT_NEAR(bar.y + bar.height / 2, middle, 2);
  ASSERT_TRUE(SetProperty(1, prop::Thumb, "250"));  // limited to 0..100
  EXPECT_EQ(GetPropertyNumber(1, prop::Thumb), 100);
  ASSERT_TRUE(SetProperty(1, prop::Thumb, "50"));

  // An impossible y that marks a press and release at the grab point with no move between them.
  constexpr int kStay = -100000;
  struct Drag {
    int to_y;  // where the thumb's grab point is let go
    std::vector<EventNumber> expected;
    int thumb;
  };
  // The cases run in order on one window, each starting where the last left the thumb. The first
  // goes 50 to 100, the second 100 to 0, and the third stays at 0 and raises no event.
  const Drag drags[] = {
      {list.y + list.height + 50, {event::ScrollDrag}, 100},  // past the bottom
      {list.y - 50, {event::ScrollDrag}, 0},                  // past the top
      {kStay, {}, 0},                                         // taken and let go where it was
  };
  for (const auto& d : drags) {
    const Rect t = View(*w).controls[0].thumb;
    const int x = t.x + t.width / 2, grab = t.y + t.height / 2;
    Mouse(*w, InputEvent::MouseDown, x, grab);
    if (d.to_y != kStay) {
      // Passing through the midpoint first shows that moves during the drag raise nothing; only
      // the release does.
      Mouse(*w, InputEvent::MouseMove, x, (grab + d.to_y) / 2);
      Mouse(*w, InputEvent::MouseMove, x, d.to_y);
    }
    Mouse(*w, InputEvent::MouseUp, x, d.to_y != kStay ? d.to_y : grab);
    std::vector<EventNumber> events;
    std::vector<std::int64_t> at_event;
    // Notify marks the end of what the drag queued. The thumb recorded at each event shows the new
    // position is already set when ScrollDrag is seen.
    PostEvent(event::Notify);
    Accept([&] {
      if (CurrentEvent() == event::Notify) return LoopAction::Break;
      events.push_back(CurrentEvent());
      at_event.push_back(GetPropertyNumber(1, prop::Thumb));
      return LoopAction::Continue;
    });
    EXPECT_EQ(events, d.expected) << "drag to " << d.to_y;  // one event, at the release
    if (!at_event.empty()) {
      EXPECT_EQ(at_event[0], d.thumb);
    }
    EXPECT_EQ(GetPropertyNumber(1, prop::Thumb), d.thumb);
    EXPECT_EQ(View(*w).controls[0].first_row, 0);
  }
}

// A VSCROLL list reports ListFlag 1 until a program sets it to 0, and a list declared without
// VSCROLL reports 0. Browse mode can also be set at run time, but only on a list: field 2 is
// refused.
TEST_F(BrowseList, ListFlagTellsOfADeclaredScrollBarUntilCleared) {
  auto w = OpenList("VSCROLL");
  ASSERT_TRUE(w);
  EXPECT_EQ(GetPropertyNumber(1, prop::ListFlag), 1);
  ASSERT_TRUE(SetProperty(1, prop::ListFlag, "0"));
  EXPECT_EQ(GetPropertyNumber(1, prop::ListFlag), 0);
  w->Close();
  w = OpenList("");
  EXPECT_EQ(GetPropertyNumber(1, prop::ListFlag), 0);
  // Browse mode can be switched on at run time for a list declared without it.
  ASSERT_TRUE(SetListBrowseMode(1, true));
  EXPECT_FALSE(SetListBrowseMode(2, true));  // a button
  Key(*w, key::Down);
  const auto seen = RunUntilSentinel();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].event, event::ScrollDown);
}

TEST_F(BrowseList, RightAndDoubleClicksRaiseAlertKeyWithTheMouseRowSet) {
  // One row per event the loop saw: the event, the key code, prop::MouseRow and prop::Selection at
  // that moment.
  struct Observed {
    EventNumber event;
    KeyCode key;
    std::int64_t mouse_row;
    std::int64_t selected;
    bool operator==(const Observed&) const = default;
  };
  struct Case {
    const char* what;
    const char* attributes;
    int button;
    bool twice;
    int row;  // clicked
    std::vector<Observed> expected;
  };
  // ALRT(0x82,5) registers the right-click code 0x82 and the double-click code 5. A right click
  // leaves the selection at 1, while a double click first selects the row (NewSelection). Without
  // registration a right click raises nothing, and a double click raises Accepted in place of
  // AlertKey.
  const std::vector<Case> cases = {
      {"right click, registered", "ALRT(0x82,5)", 2, false, 3, {{event::AlertKey, 0x82, 3, 1}}},
      {"double click, registered",
       "ALRT(0x82,5)",
       1,
       true,
       4,
       {{event::NewSelection, 5, 4, 4}, {event::AlertKey, 5, 4, 4}}},
      {"right click, not registered", "", 2, false, 3, {}},
      {"double click, not registered",
       "",
       1,
       true,
       4,
       {{event::NewSelection, 5, 4, 4}, {event::Accepted, 5, 4, 4}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto w = OpenList(c.attributes);
    ASSERT_TRUE(w);
    // Selecting row 1 first lets the cases tell a selection the click changed from one it left
    // alone.
    ASSERT_TRUE(SetProperty(1, prop::Selection, "1"));
    int x, y;
    ASSERT_TRUE(w->CellPixels(1, c.row, 1, &x, &y));
    Click(*w, x, y, c.button, 0, c.twice);
    std::vector<Observed> seen;
    PostEvent(event::Notify);
    Accept([&] {
      if (CurrentEvent() == event::Notify) return LoopAction::Break;
      seen.push_back({CurrentEvent(), CurrentKeyCode(), GetPropertyNumber(1, prop::MouseRow),
                      GetPropertyNumber(1, prop::Selection)});
      return LoopAction::Continue;
    });
    // Checked first so the indexed comparisons below stay inside both vectors.
    ASSERT_EQ(seen.size(), c.expected.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].event, c.expected[i].event) << i;
      EXPECT_EQ(seen[i].key, c.expected[i].key) << i;
      EXPECT_EQ(seen[i].mouse_row, c.expected[i].mouse_row) << i;
      EXPECT_EQ(seen[i].selected, c.expected[i].selected) << i;
    }
    // A button-up code never becomes the thread's last key code.
    EXPECT_EQ(CurrentKeyCode(), static_cast<KeyCode>(c.twice ? 5 : c.button));
    w->Close();
  }
  // Registered at run time through the alerted-key property, as a browse does.
  auto w = OpenList("");
  ASSERT_TRUE(SetProperty(1, prop::AlertKey, "0x82", 249));
  int x, y;
  ASSERT_TRUE(w->CellPixels(1, 2, 2, &x, &y));
  Click(*w, x, y, 2);
  const auto seen = RunUntilSentinel();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], (Seen{event::AlertKey, 1, 0, 0x82}));
}

}  // namespace
}  // namespace sums::ui
