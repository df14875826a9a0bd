// The popup manager: unique item names, the menu text, choices turned into
// events on MYTHREAD, and the toolbox on a thread of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "classes/popup_manager.h"
#include "tests/classes/classes_test_support.h"
#include "ui/popup_menu.h"

namespace sums::classes {
namespace {

using test::ClassesTest;

class PopupManagerTest : public ClassesTest {
 protected:
  // A window with two buttons for items to mimic.
  std::shared_ptr<ui::Window> OpenTarget() {
    // The buttons get field numbers 1 and 2 in declaration order, which the mimicking items below
    // refer to.
    return ui::OpenWindow(Parse(R"(
WINDOW "Browse" AT(0,0,160,60)
  BUTTON "&Insert" AT(5,5,40,14)
  BUTTON "&Delete" AT(50,5,40,14)
)"));
  }
  // Runs the current window's loop until EVENT:Notify, recording the
  // control events it sees ("EVENT:Accepted 2").
  static std::vector<std::string> EventsUntilNotify() {
    std::vector<std::string> seen;
    // Notify is queued behind any events that Ask posted, so the loop collects exactly those
    // events and then stops.
    ui::PostEvent(ui::event::Notify);
    ui::Accept([&] {
      const ui::EventNumber e = ui::CurrentEvent();
      if (e == ui::event::Notify) return ui::LoopAction::Break;
      if (ui::IsControlEvent(e)) seen.push_back(ui::EventName(e) + " " + std::to_string(ui::CurrentField()));
      return ui::LoopAction::Continue;
    });
    return seen;
  }
};

TEST_F(PopupManagerTest, NamesAreDerivedFromTextsAndMadeUnique) {
  PopupManager popup;
  popup.Initialize();
  struct Case {
    std::string text, name, expected;
    bool mimic;
  } cases[] = {
      {"!&Print", "&Print", "Print", true},  {"!&Print", "&Print", "Print1", true},
      {"-", "", "Separator", false},         {"-", "", "Separator1", false},
      {"-", "Separator2", "Separator2", false}, {"&Sort by name", "", "Sortbyname", false},
      {"Save_as 2!", "", "Save_as2", false},  {"&Print", "", "Print2", false},
      {"!?", "", "Item", false},
  };
  // Names drop "&", "!", spaces and other punctuation but keep "_". A "-" becomes Separator, a
  // text with nothing left becomes Item, and a name already taken gets the next free number from 1
  // up. A name passed explicitly, such as Separator2, is used as given.
  for (const auto& c : cases) {
    const std::string name = c.mimic ? popup.AddItemMimic(c.text, c.name, 7) : popup.AddItem(c.text, c.name);
    EXPECT_EQ(name, c.expected) << c.text;
  }
  const PopupItem* print = popup.Item("Print1");
  ASSERT_TRUE(print);
  // Mimicking items also go on the toolbox and keep the control number and the raw text, with its
  // "!".
  EXPECT_EQ(print->MIMICMODE, 1);
  EXPECT_EQ(print->ONTOOLBOX, 1);
  EXPECT_EQ(print->CONTROLID, 7);
  EXPECT_EQ(print->TEXT, "!&Print");
  EXPECT_EQ(popup.Item("Separator")->MIMICMODE, 0);
}

// A translator that marks what it translated.
struct Marking : Translator {
  void TranslateWindow() override {}
  std::string TranslateString(const std::string& text) override { return "T:" + text; }
};

TEST_F(PopupManagerTest, MenuTextCarriesSubmenusMarkersAndIcons) {
  PopupManager popup;
  popup.Initialize();
  popup.AddItemMimic("!&Insert", "&Insert", 1);
  popup.AddItem("-");
  popup.AddItem("!&Order");
  // DEPTH 1 nests the item inside braces after the item before it.
  popup.Item(popup.AddItem("!By &name"))->DEPTH = 1;
  PopupItem* by_number = popup.Item(popup.AddItem("!By n&umber"));
  by_number->DEPTH = 1;
  by_number->CHECK = 1;
  PopupItem* deep = popup.Item(popup.AddItem("!Deeper"));
  deep->DEPTH = 3;  // opens one level below the item before, no more
  // An ICON is written in brackets before the text, and DISABLED prefixes "~". CHECK, set above,
  // prefixes "+".
  PopupItem* print = popup.Item(popup.AddItem("!&Print"));
  print->ICON = "print.ico";
  print->DISABLED = 1;
  popup.AddItem("!A|b{c}[d]");  // characters of the menu structure are left out
  Marking marking;
  popup.TRANSLATOR = &marking;
  // A text without a leading "!" goes through the translator and gets the "T:" mark, while the "!"
  // items are not translated.
  popup.AddItem("Help");
  EXPECT_EQ(popup.MenuText(),
            "&Insert|-|&Order{By &name|+By n&umber{Deeper}}|~[print.ico]&Print|Abcd|T:Help");

  // The window layer numbers the entries as the manager maps them back.
  const auto entries = ui::ParseMenuText(popup.MenuText());
  const struct {
    int number;
    const char* text;
  } numbered[] = {{1, "&Insert"}, {2, "By &name"}, {3, "Deeper"}, {4, "&Print"}, {5, "Abcd"}, {6, "T:Help"}};
  for (const auto& n : numbered) {
    const ui::MenuEntry* entry = ui::FindMenuEntry(entries, n.number);
    ASSERT_TRUE(entry) << n.number;
    EXPECT_EQ(entry->text, n.text);
  }
}

TEST_F(PopupManagerTest, AskPostsTheChosenItemsEventToItsThread) {
  auto w = OpenTarget();
  ASSERT_TRUE(w);
  PopupManager popup;
  popup.Initialize();
  popup.AddItemMimic("!&Insert", "&Insert", 1);
  popup.AddItem("-");
  const std::string own = popup.AddItem("!&Refresh");
  popup.Item(own)->EVENT = ui::event::ScrollTop;
  popup.Item(own)->CONTROLID = 2;
  popup.AddItemMimic("!&Delete", "&Delete", 2);
  popup.Item("Delete")->DISABLED = 1;
  popup.AddItem("!&Nothing");  // neither mimics nor carries an event

  struct Case {
    int answer;
    const char* name;
    std::vector<std::string> posted;
  } cases[] = {
      {1, "Insert", {"EVENT:Accepted 1"}},
      {2, "Refresh", {"EVENT:ScrollTop 2"}},
      {3, "", {}},  // disabled: not a choice
      {4, "Nothing", {}},
      {0, "", {}},  // dismissed
  };
  // Answers count numbered entries. Entry 3 is the disabled Delete, which returns an empty name,
  // and 0 stands for dismissal.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    ui::CurrentBackend().AnswerPopupMenu(c.answer);
    EXPECT_EQ(popup.Ask(), c.name);
    EXPECT_EQ(popup.LASTSELECTION, c.name);
    // A mimicking item posts Accepted to its control; an item with its own EVENT posts that event
    // with its CONTROLID.
    EXPECT_EQ(EventsUntilNotify(), c.posted);
  }
}

TEST_F(PopupManagerTest, ClearKeyCodeResetsThePendingRightClick) {
  auto w = OpenTarget();
  ASSERT_TRUE(w);
  for (const std::uint8_t clear : {0, 1}) {
    PopupManager popup;
    popup.Initialize();
    popup.CLEARKEYCODE = clear;
    popup.AddItemMimic("!&Insert", "&Insert", 1);
    // With CLEARKEYCODE 1, Ask resets the pending key code to 0; with 0, Ask leaves it unchanged.
    ui::SetKeyCode(0x82);
    ui::CurrentBackend().AnswerPopupMenu(1);
    EXPECT_EQ(popup.Ask(), "Insert");
    EXPECT_EQ(ui::CurrentKeyCode(), clear ? 0u : 0x82u);
    // Drains the posted Accepted so the next pass starts with an empty queue.
    EventsUntilNotify();
  }
}

TEST_F(PopupManagerTest, AMenuTooLongForItsTextKeepsWholeItems) {
  auto w = OpenTarget();
  ASSERT_TRUE(w);
  PopupManager popup;
  popup.Initialize();
  const std::string long_text(100, 'x');
  // 200 items of 101 characters each would exceed the text limit, so MenuText stops before the
  // first item that does not fit and never cuts one in half.
  for (int i = 0; i < 200; ++i) popup.AddItem("!" + long_text, "Item" + std::to_string(i));
  const std::string text = popup.MenuText();
  EXPECT_LE(text.size(), 10000u);
  const auto entries = ui::ParseMenuText(text);
  ASSERT_FALSE(entries.empty());
  for (const auto& entry : entries) EXPECT_EQ(entry.text, long_text);
  // The last entry shown maps back to its own item.
  ui::CurrentBackend().AnswerPopupMenu(static_cast<int>(entries.size()));
  // Items are named from Item0, so the entry numbered N maps to ItemN-1.
  EXPECT_EQ(popup.Ask(), "Item" + std::to_string(entries.size() - 1));
}

TEST_F(PopupManagerTest, ToolboxRunsOnItsOwnThreadAndPostsBack) {
  auto w = OpenTarget();
  ASSERT_TRUE(w);
  PopupManager popup;
  popup.Initialize();
  popup.AddItemMimic("!&Insert", "&Insert", 1);
  popup.AddItem("-");
  popup.AddItemMimic("!&Delete", "&Delete", 2);

  // Outside the program's threads, a person clicks the toolbox's second
  // button once it shows.
  std::atomic<bool> clicked{false};
  // Polls every 10 ms, at most 500 times, for the toolbox window. It then presses and releases the
  // mouse at the centre of its second button, on the window's own thread through QueueWindowCall.
  std::thread person([&] {
    for (int i = 0; i < 500 && !clicked; ++i) {
      if (auto box = ui::FindOpenWindow("Browse Actions")) {
        ui::QueueWindowCall(box->id(), [box] {
          const ui::Rect r = box->ControlPixels(2);
          ui::InputEvent in;
          in.kind = ui::InputEvent::MouseDown;
          in.x = r.x + r.width / 2;
          in.y = r.y + r.height / 2;
          ui::DeliverInput(box->id(), in);
          in.kind = ui::InputEvent::MouseUp;
          ui::DeliverInput(box->id(), in);
        });
        clicked = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  int thread = 0;
  std::vector<std::string> seen;
  ui::Accept([&] {
    const ui::EventNumber e = ui::CurrentEvent();
    // ShowToolbox is called once the window opens and returns the number of the toolbox's thread,
    // which is above 1.
    if (e == ui::event::OpenWindow) thread = popup.ShowToolbox("Browse Actions");
    if (e == ui::event::Accepted) {
      seen.push_back("Accepted " + std::to_string(ui::CurrentField()));
      return ui::LoopAction::Break;
    }
    return ui::LoopAction::Continue;
  });
  person.join();
  EXPECT_GT(thread, 1);
  // The toolbox's second button is Delete, and its click reaches the browse window as Accepted on
  // control 2.
  EXPECT_EQ(seen, std::vector<std::string>{"Accepted 2"});
  auto box = ui::FindOpenWindow("Browse Actions");
  ASSERT_TRUE(box);
  // Two buttons: the separator is not on the toolbox.
  ui::WindowDecl shown = box->declaration();
  ASSERT_EQ(shown.controls.size(), 2u);
  EXPECT_EQ(shown.controls[0].text, "&Insert");
  box->Close();
  // Waits for the toolbox's thread to end, so the window is gone before the last check.
  ui::WaitForThread(thread);
  EXPECT_FALSE(ui::FindOpenWindow("Browse Actions"));
}

}  // namespace
}  // namespace sums::classes
