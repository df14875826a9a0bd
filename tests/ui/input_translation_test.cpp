// The translation of input into events on the headless backend, and list
// cell hit-testing.
#include <gtest/gtest.h>

#include <cstring>

#include "runtime/queue.h"
#include "tests/ui/ui_test_support.h"
#include "ui/popup_menu.h"
#include "ui/queue_list.h"

namespace sums::ui {
namespace {

using test::GridSource;
using test::Seen;
using test::WindowTest;

// Adds nothing to WindowTest; each test below opens windows on the headless backend through it.
class InputTranslation : public WindowTest {};

// Controls are numbered in declaration order: 1 "&Go", 2 the entry, 3 "OK" (the DEFAULT button), 4
// the list, 5 the box and 6 the disabled "Off". The window's ALRT key works from anywhere, while
// the entry's ALRT works only while the entry has the focus.
constexpr const char* kDialog = R"(
WINDOW "Dialog" AT(0,0,220,160) ALRT(0x71)
  BUTTON "&Go" AT(4,4,40,14) USE(go)
  ENTRY AT(4,22,80,10) USE(name) ALRT(0x270)
  BUTTON "OK" AT(100,4,40,14) DEFAULT
  LIST AT(4,40,120,60) USE(rows) FORMAT("30L|~A~@s5@30R~B~30C40L")
  BOX AT(0,120,200,30)
  BUTTON "Off" AT(150,4,40,14) DISABLE
)";

// Holds the variables that the dialog's USE() names bind to. Each case builds a fresh one, so
// entry edits and list positions never carry over between cases.
struct Fixture {
  // Bound together with its size, so accepted entry text is written into this buffer in place; it
  // keeps "start" until the entry is accepted.
  char name[12] = "start";  // a CSTRING(12)
  // 20 rows of 4 columns, so cells read like "r3c1".
  std::shared_ptr<GridSource> rows = std::make_shared<GridSource>(20, 4);
  // The bound names must match the USE() labels in kDialog, or the controls have nothing to show.
  Bindings bindings() {
    Bindings b;
    b.BindCString("name", name, sizeof name);
    b.BindList("rows", rows);
    return b;
  }
};

TEST_F(InputTranslation, MouseAndKeysBecomeTheDocumentedEvents) {
  struct Case {
    const char* what;
    std::function<void(Window&)> input;
    // Each entry is the event, the field, the accepted field and the key code, in the order the
    // events are seen; the OpenWindow event is stripped before the comparison.
    std::vector<Seen> expected;  // after EVENT:OpenWindow
  };
  const KeyCode L = key::MouseLeft;
  const std::vector<Case> cases = {
      {"click the focused first button", [](Window& w) { ClickField(w, 1); }, {{event::Accepted, 1, 1, L}}},
      {"click another button",
       [](Window& w) { ClickField(w, 3); },
       {{event::Selected, 3, 0, L}, {event::Accepted, 3, 3, L}}},
      {"click a disabled button", [](Window& w) { ClickField(w, 6); }, {}},
      {"click on a box", [](Window& w) { Click(w, 20, 250); }, {}},
      {"press without release elsewhere",
       [](Window& w) {
         // The press lands inside OK but the release lands well away from it, so only Selected is
         // expected: a button is accepted only when the release is on it too.
         InputEvent down;
         down.kind = InputEvent::MouseDown;
         // ControlPixels gives the control's rectangle in window pixels; the +2 keeps the press
         // inside its edge.
         const Rect r = w.ControlPixels(3);
         down.x = r.x + 2;
         down.y = r.y + 2;
         DeliverInput(w.id(), down);
         InputEvent up = down;
         up.kind = InputEvent::MouseUp;
         up.x = 1;
         up.y = 300;
         DeliverInput(w.id(), up);
       },
       {{event::Selected, 3, 0, L}}},
      {"window alert key F2", [](Window& w) { Key(w, 0x71); }, {{event::AlertKey, 1, 0, 0x71}}},
      {"control alert key only when focused",
       [](Window& w) {
         // The same Ctrl key gives nothing while field 1 is focused. After Tab moves the focus to
         // the entry, it raises AlertKey carrying the entry's declared ALRT code.
         Key(w, 0x70, key::Ctrl);  // not alerted while the first button has the focus
         Key(w, key::Tab);
         Key(w, 0x70, key::Ctrl);
       },
       {{event::Selected, 2, 0, key::Tab}, {event::AlertKey, 2, 0, 0x270}}},
      {"Alt+letter presses the marked button",
       [](Window& w) {
         // The Tab moves the focus off field 1 first, so the Alt key has to both select and accept
         // the button whose caption marks that letter with '&'.
         Key(w, key::Tab);
         Key(w, 'G', key::Alt);
       },
       {{event::Selected, 2, 0, key::Tab}, {event::Selected, 1, 0, 0x447}, {event::Accepted, 1, 1, 0x447}}},
      {"Tab order skips disabled controls and wraps",
       [](Window& w) {
         // Four Tabs from field 1 visit 2, 3 and 4 and then wrap to 1. The box (5) never takes the
         // focus and the disabled button (6) is skipped.
         Key(w, key::Tab);
         Key(w, key::Tab);
         Key(w, key::Tab);
         Key(w, key::Tab);
       },
       {{event::Selected, 2, 0, key::Tab},
        {event::Selected, 3, 0, key::Tab},
        {event::Selected, 4, 0, key::Tab},
        {event::Selected, 1, 0, key::Tab}}},
      {"Shift+Tab goes back",
       [](Window& w) { Key(w, key::Tab, key::Shift); },
       {{event::Selected, 4, 0, key::Tab | key::Shift}}},
      {"typing then Enter accepts the entry then the default button",
       [](Window& w) {
         // Enter accepts the edited entry first and then the DEFAULT button, field 3, and both
         // events carry key::Enter.
         Key(w, key::Tab);
         Type(w, "Zed");
         Key(w, key::Enter);
       },
       {{event::Selected, 2, 0, key::Tab},
        {event::Accepted, 2, 2, key::Enter},
        {event::Accepted, 3, 3, key::Enter}}},
      {"leaving an edited entry accepts it",
       [](Window& w) {
         // Clicking another control after an edit accepts the entry with the mouse key code before
         // it selects and accepts the clicked button.
         Key(w, key::Tab);
         Type(w, "x");
         ClickField(w, 1);
       },
       {{event::Selected, 2, 0, key::Tab},
        {event::Accepted, 2, 2, L},
        {event::Selected, 1, 0, L},
        {event::Accepted, 1, 1, L}}},
      {"Space presses the focused button",
       [](Window& w) { Key(w, key::Space); },
       {{event::Accepted, 1, 1, 0x20}}},
      {"Escape asks to close",
       [](Window& w) { Key(w, key::Escape); },
       {{event::CloseWindow, 0, 0, key::Escape}}},
      {"focus and move",
       [](Window& w) {
         // FocusOut and FocusIn map to LoseFocus and GainFocus; a single Moved input produces both
         // Move and Moved.
         InputEvent in;
         in.kind = InputEvent::FocusOut;
         DeliverInput(w.id(), in);
         in.kind = InputEvent::FocusIn;
         DeliverInput(w.id(), in);
         in.kind = InputEvent::Moved;
         in.x = 100;
         in.y = 60;
         DeliverInput(w.id(), in);
       },
       {{event::LoseFocus, 0, 0, 0},
        {event::GainFocus, 0, 0, 0},
        {event::Move, 0, 0, 0},
        {event::Moved, 0, 0, 0}}},
      {"list arrows",
       [](Window& w) {
         // The 20-pixel header sits above the rows, so y + 25 lands in the first data row.
         const Rect r = w.ControlPixels(4);
         Click(w, r.x + 5, r.y + 25);  // first row
         // Down and Right each report NewSelection. The final Up is reported as ScrollUp rather
         // than as another new selection.
         Key(w, key::Down);
         Key(w, key::Right);
         Key(w, key::Up);
         Key(w, key::Up);
       },
       {{event::Selected, 4, 0, L},
        {event::NewSelection, 4, 0, L},
        {event::NewSelection, 4, 0, key::Down},
        {event::NewSelection, 4, 0, key::Right},
        {event::NewSelection, 4, 0, key::Up},
        {event::ScrollUp, 4, 0, key::Up}}},
      {"list double click",
       [](Window& w) {
         const Rect r = w.ControlPixels(4);
         // The last argument makes this a double click. The key code becomes MouseLeft2 and the
         // list is accepted as well as selected.
         Click(w, r.x + 5, r.y + 40, 1, 0, true);
       },
       {{event::Selected, 4, 0, key::MouseLeft2},
        {event::NewSelection, 4, 0, key::MouseLeft2},
        {event::Accepted, 4, 4, key::MouseLeft2}}},
  };
  // Each case resets the key code and opens its own window, and closes it afterwards, so one case
  // never sees another case's events.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetKeyCode(0);
    Fixture data;
    auto w = OpenWindow(Parse(kDialog), data.bindings());
    ASSERT_TRUE(w);
    c.input(*w);
    auto seen = RunUntilSentinel(LoopAction::Cycle);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().event, event::OpenWindow);
    seen.erase(seen.begin());
    EXPECT_EQ(seen, c.expected);
    w->Close();
  }
}

TEST_F(InputTranslation, EntryEditsReachTheVariableAndMovesThePosition) {
  Fixture data;
  auto w = OpenWindow(Parse(kDialog), data.bindings());
  ASSERT_TRUE(w);
  EXPECT_EQ(w->ControlText(2), "start");
  Key(*w, key::Tab);
  // Typing "Zedd" and then Backspace changes only the control's text. The bound CSTRING is written
  // only when Enter accepts the entry.
  Type(*w, "Zedd");
  Key(*w, key::Backspace);
  InputEvent move;
  move.kind = InputEvent::Moved;
  move.x = 100;
  move.y = 60;
  // Pixel (100,60) at 2 pixels per dialog unit is what GetPosition later reports as 50,30.
  DeliverInput(w->id(), move);
  RunUntilSentinel();
  EXPECT_STREQ(data.name, "start");  // not accepted yet
  EXPECT_EQ(w->ControlText(2), "Zed");
  Key(*w, key::Enter);
  RunUntilSentinel();
  EXPECT_STREQ(data.name, "Zed");
  Rect at;
  ASSERT_TRUE(GetPosition(&at));
  EXPECT_EQ(at, (Rect{50, 30, 220, 160}));  // 2 pixels per dialog unit headless
  WindowView view;
  // The backend's own view holds the edited text too; controls[1] is field 2 because the view
  // indexes from zero.
  ASSERT_TRUE(headless->View(w->id(), &view));
  EXPECT_EQ(view.controls[1].text, "Zed");
}

TEST_F(InputTranslation, ListClicksRecordRowAndColumnAndScroll) {
  Fixture data;
  auto w = OpenWindow(Parse(kDialog), data.bindings());
  ASSERT_TRUE(w);
  const Rect list = w->ControlPixels(4);  // 240 x 120 px; header 20 px, rows 20 px: 5 visible
  EXPECT_EQ(GetPropertyNumber(4, prop::VisibleRows), 5);
  // The first column is 30 units, which is 60 px, so x + 61 is just inside column 2. The y value
  // skips the 20 px header and two rows, then goes 3 px into row 3.
  Click(*w, list.x + 61, list.y + 20 + 2 * 20 + 3);  // row 3, column 2 (starts at 60 px)
  RunUntilSentinel();
  EXPECT_EQ(GetPropertyNumber(4, prop::ClickedRow), 3);
  EXPECT_EQ(GetPropertyNumber(4, prop::ClickedColumn), 2);
  // Cells are joined with '|'; the "r3c1 " cell is padded to five characters by its @s5 picture.
  EXPECT_EQ(w->ControlText(4), "r3c1 |r3c2|r3c3|r3c4");  // the first column has the picture @s5
  // Scroll bar arrow at the bottom, then click the first visible row.
  Click(*w, list.x + list.width - 3, list.y + list.height - 3);
  // The scroll-arrow click moved the top visible row to row 2, so this click selects row 2, column
  // 1.
  Click(*w, list.x + 5, list.y + 25);
  const auto seen = RunUntilSentinel();
  ASSERT_EQ(seen.size(), 2u);  // the list has the focus already
  EXPECT_EQ(seen[0].event, event::ScrollDown);
  EXPECT_EQ(seen[1].event, event::NewSelection);
  EXPECT_EQ(GetPropertyNumber(4, prop::ClickedRow), 2);
  EXPECT_EQ(GetPropertyNumber(4, prop::ClickedColumn), 1);
  // Thumb is a 0 to 100 position over the 15 scrollable rows (20 rows minus 5 visible). With one
  // row scrolled, 100 / 15 gives 6 in integer division.
  EXPECT_EQ(GetPropertyNumber(4, prop::Thumb), 100 / 15);
  // Mouse move sets the row under the mouse; the header row is no row.
  InputEvent move;
  move.kind = InputEvent::MouseMove;
  move.x = list.x + 5;
  // This point is in the fifth visible row (20 px header plus 4 rows). With row 2 at the top, that
  // is row 6.
  move.y = list.y + 20 + 20 * 4 + 1;
  DeliverInput(w->id(), move);
  RunUntilSentinel();
  EXPECT_EQ(GetPropertyNumber(4, prop::MouseRow), 6);
  // Headers and the visible rows went to the backend.
  WindowView view;
  ASSERT_TRUE(headless->View(w->id(), &view));
  // controls[3] is field 4, the list.
  const ControlView& lv = view.controls[3];
  ASSERT_EQ(lv.columns.size(), 4u);
  EXPECT_EQ(lv.columns[0].header, "A");
  EXPECT_TRUE(lv.columns[0].right_border);
  // first_row counts from zero here, so it is 1 while row 2 is the top visible row.
  EXPECT_EQ(lv.first_row, 1);
  EXPECT_EQ(lv.rows.front().front(), "r2c1 ");
  EXPECT_TRUE(lv.scroll_bar);
  // The wheel scrolls three rows a notch, never past the ends.
  InputEvent wheel;
  wheel.kind = InputEvent::Wheel;
  wheel.x = list.x + 5;
  wheel.y = list.y + 30;
  // -2 is two notches down, giving one ScrollDown event per notch. That moves six rows, from
  // offset 1 to 7, so Thumb becomes 7 * 100 / 15 = 46.
  wheel.wheel = -2;
  DeliverInput(w->id(), wheel);
  auto scrolled = RunUntilSentinel();
  EXPECT_EQ(scrolled, (std::vector<Seen>{{event::ScrollDown, 4, 0, key::MouseLeft},
                                         {event::ScrollDown, 4, 0, key::MouseLeft}}));
  EXPECT_EQ(GetPropertyNumber(4, prop::Thumb), 7 * 100 / 15);
  // Five notches up would move 15 rows, which is more than the 7 rows scrolled, so the list stops
  // at the top and Thumb is 0.
  wheel.wheel = 5;
  DeliverInput(w->id(), wheel);
  RunUntilSentinel();
  EXPECT_EQ(GetPropertyNumber(4, prop::Thumb), 0);
}

TEST_F(InputTranslation, DraggingTheScrollThumb) {
  Fixture data;  // 20 rows, 5 visible: the thumb is 22 of the 90 pixels between the arrows
  auto w = OpenWindow(Parse(kDialog), data.bindings());
  ASSERT_TRUE(w);
  RunUntilSentinel();
  const Rect list = w->ControlPixels(4);
  // x is inside the scroll bar. track_top is below the 1-pixel border and the 14-pixel up arrow;
  // two arrows and two borders take 30 of the 120 px height, leaving the 90 px track.
  const int x = list.x + list.width - 5, track_top = list.y + 1 + 14;
  auto mouse = [&](InputEvent::Kind kind, int y) {
    InputEvent in;
    in.kind = kind;
    in.x = x;
    in.y = y;
    DeliverInput(w->id(), in);
  };
  mouse(InputEvent::MouseDown, track_top + 5);              // on the thumb, 5 pixels into it
  // The thumb can travel 90 - 22 = 68 px, so moving 34 px takes it halfway.
  mouse(InputEvent::MouseMove, track_top + 5 + 34);         // half the 68 pixels it can travel
  mouse(InputEvent::MouseMove, track_top + 5 + 34);         // no change: no event
  // Dragging past the end clamps the thumb at the bottom: Thumb becomes 100 and first_row becomes
  // 15, the last scrollable offset.
  mouse(InputEvent::MouseMove, list.y + list.height + 50);  // past the end
  mouse(InputEvent::MouseUp, list.y + list.height + 50);
  mouse(InputEvent::MouseMove, track_top);  // released: moving scrolls nothing
  auto seen = RunUntilSentinel();
  std::vector<EventNumber> events;
  for (const auto& e : seen) events.push_back(e.event);
  // Selected comes from the press that focused the list. Only the two moves that changed the
  // position report ScrollDrag.
  EXPECT_EQ(events, (std::vector<EventNumber>{event::Selected, event::ScrollDrag, event::ScrollDrag}));
  EXPECT_EQ(GetPropertyNumber(4, prop::Thumb), 100);
  WindowView view;
  ASSERT_TRUE(headless->View(w->id(), &view));
  EXPECT_EQ(view.controls[3].first_row, 15);
  // The track pages: up above the thumb (now at the bottom), even in the
  // lower half of the bar, and down below it (from the top).
  Click(*w, x, track_top + 55);  // thumb at 68..89: above it, in the lower half
  Click(*w, x, track_top + 75);  // now at 45..66: below it
  seen = RunUntilSentinel();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].event, event::PageUp);
  EXPECT_EQ(seen[1].event, event::PageDown);
}

TEST_F(InputTranslation, CalculatorGridHitTesting) {
  std::string format;
  // Twelve 20-unit centred columns, each with a right border, an underline and a picture.
  for (int i = 0; i < 12; ++i) format += "20C|_@s5@";
  Fixture data;
  data.rows = std::make_shared<GridSource>(5, 12);
  auto w = OpenWindow(
      Parse("WINDOW \"Calc\" AT(0,0,250,120)\nLIST AT(2,2,240,100) USE(rows) FORMAT(\"" + format + "\")"),
      data.bindings());
  ASSERT_TRUE(w);
  const Rect r = w->ControlPixels(1);  // 2 px per unit: columns are 40 px wide, rows 20 px high
  struct Hit {
    int x, y, row, column;
  } hits[] = {{0, 0, 1, 1},     {39, 19, 1, 1},   {40, 19, 1, 2},  {41, 20, 2, 2},
              {479, 99, 5, 12}, {440, 60, 4, 12}, {200, 45, 3, 6}, {239, 45, 3, 6}};
  for (const auto& h : hits) {
    Click(*w, r.x + h.x, r.y + h.y);
    RunUntilSentinel();
    EXPECT_EQ(GetPropertyNumber(1, prop::ClickedRow), h.row) << h.x << "," << h.y;
    EXPECT_EQ(GetPropertyNumber(1, prop::ClickedColumn), h.column) << h.x << "," << h.y;
  }
  int x, y;
  // CellPixels gives a point inside row 4, column 7, and clicking that point must hit the same
  // cell, so the two mappings agree.
  ASSERT_TRUE(w->CellPixels(1, 4, 7, &x, &y));
  Click(*w, x, y);
  RunUntilSentinel();
  EXPECT_EQ(GetPropertyNumber(1, prop::ClickedRow), 4);
  EXPECT_EQ(GetPropertyNumber(1, prop::ClickedColumn), 7);
  // Row 6 of 5 and column 13 of 12 are out of range, so CellPixels returns false.
  EXPECT_FALSE(w->CellPixels(1, 6, 1, &x, &y));
  EXPECT_FALSE(w->CellPixels(1, 1, 13, &x, &y));
}

TEST_F(InputTranslation, MessageBoxAnswersAndCaptions) {
  const char* captions[] = {"OK", "&Yes", "&No", "&Abort", "&Retry", "&Ignore", "Cancel", "&Help"};
  // Each single bit has its own caption; 3 combines two bits and gets an empty caption.
  for (int i = 0; i < 8; ++i) EXPECT_STREQ(ButtonCaption(1u << i), captions[i]);
  EXPECT_STREQ(ButtonCaption(3), "");
  // The fourth argument is the default button, returned when no answer is queued. Without a
  // default, the lowest offered bit (2) is returned.
  EXPECT_EQ(Message("Save?", "Q", 2 | 4 | 0x40, 4), 4u);  // default button
  EXPECT_EQ(Message("Save?", "Q", 2 | 4), 2u);            // first offered
  // The queued answer is used by the next Message call.
  headless->AnswerMessageBox(0x40);
  EXPECT_EQ(Message("Save?", "Q", 2 | 4 | 0x40), 0x40u);
  // An answer that is not among the offered buttons falls back to the default.
  headless->AnswerMessageBox(0x08);  // not offered: the default instead
  EXPECT_EQ(Message("Save?", "Q", 2 | 4, 4), 4u);
  EXPECT_EQ(Message("x", "y", 0), 1u);  // no buttons: OK
  // Every Message call above recorded one box: five calls in all.
  EXPECT_EQ(headless->MessageBoxes().size(), 5u);
}

TEST(PopupMenuText, ItemsSubmenusAndMarkers) {
  // '|' separates items; '~' disables, '-' is a separator, '+' checks, '{}' holds a submenu and
  // '[]' names an icon. Choosable items are numbered in order, children included, while separators
  // and submenu headers get 0: Insert 1, Change 2, By name 3, By id 4, Delete 5.
  const auto menu = ParseMenuText("&Insert|~&Change|-|+Sort{By &name|By &id[key]}|[del]Delete");
  ASSERT_EQ(menu.size(), 5u);
  EXPECT_EQ(menu[0].text, "&Insert");
  EXPECT_EQ(menu[0].number, 1);
  EXPECT_TRUE(menu[1].disabled);
  EXPECT_EQ(menu[1].text, "&Change");
  EXPECT_EQ(menu[1].number, 2);
  EXPECT_TRUE(menu[2].separator);
  EXPECT_EQ(menu[2].number, 0);
  EXPECT_TRUE(menu[3].checked);
  EXPECT_EQ(menu[3].number, 0);  // a submenu header is not chosen
  ASSERT_EQ(menu[3].children.size(), 2u);
  EXPECT_EQ(menu[3].children[1].text, "By &id");
  EXPECT_EQ(menu[3].children[1].icon, "key");
  EXPECT_EQ(menu[3].children[1].number, 4);
  EXPECT_EQ(menu[4].text, "Delete");
  EXPECT_EQ(menu[4].number, 5);
  EXPECT_EQ(FindMenuEntry(menu, 4)->text, "By &id");
  EXPECT_EQ(FindMenuEntry(menu, 6), nullptr);
  EXPECT_TRUE(ParseMenuText("").empty());
  EXPECT_EQ(ParseMenuText("a}}|b{").size(), 2u);  // unbalanced braces do not crash
}

TEST_F(InputTranslation, PopupReturnsChosenEnabledEntries) {
  headless->AnswerPopupMenu(2);
  // Answer 2 picks the disabled "Two", so Popup returns 0.
  EXPECT_EQ(Popup("One|~Two|Three"), 0);  // disabled
  headless->AnswerPopupMenu(3);
  EXPECT_EQ(Popup("One|~Two|Three"), 3);
  // The queued answer 3 has been used up, so nothing is chosen here.
  EXPECT_EQ(Popup("One"), 0);  // nothing chosen
}

}  // namespace
}  // namespace sums::ui

namespace sums::ui {
namespace {

class QueueList : public test::WindowTest {};

TEST_F(QueueList, ListShowsQueueRecordsThroughColumnPictures) {
  // Records are built in the queue's buffer: a 5-character string NAME and a long QTY.
  Queue queue(9, {DescribeField("NAME", TypeCode::kString, 5), DescribeField("QTY", TypeCode::kLong)});
  const char* names[] = {"alpha", "beta ", "gamma"};
  for (int i = 0; i < 3; ++i) {
    // Fields are filled by their 1-based offsets in the shared buffer, then Add appends a copy and
    // returns 0 on success.
    std::memcpy(queue.Buffer() + queue.FieldOffset(1), names[i], 5);
    const std::int32_t qty = (i + 1) * 7;
    std::memcpy(queue.Buffer() + queue.FieldOffset(2), &qty, 4);
    ASSERT_EQ(queue.Add(), 0);
  }
  Bindings bindings;
  bindings.BindQueue("q", &queue);
  auto w = OpenWindow(Parse(R"(WINDOW "Q" AT(0,0,100,80)
LIST AT(0,0,100,60) USE(q) FORMAT("40L@s3@30R#2#@n4@"))"),
                      bindings);
  ASSERT_TRUE(w);
  // Puts the list on the third record, gamma, whose quantity is 3 * 7 = 21.
  Select(1, 3, 1);
  // The @s3 picture cuts "gamma" to "gam"; #2# ties the second column to QTY, and @n4 right-aligns
  // 21 in four characters.
  EXPECT_EQ(w->ControlText(1), "gam|  21");
  WindowView view;
  ASSERT_TRUE(headless->View(w->id(), &view));
  ASSERT_EQ(view.controls[0].rows.size(), 3u);
  EXPECT_EQ(view.controls[0].rows[1], (std::vector<std::string>{"bet", "  14"}));
  // A record added later shows after a redisplay.
  ASSERT_EQ(queue.Add(), 0);
  Display(1);
  ASSERT_TRUE(headless->View(w->id(), &view));
  EXPECT_EQ(view.controls[0].total_rows, 4);
}

}  // namespace
}  // namespace sums::ui
