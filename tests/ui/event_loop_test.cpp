// The event contract: names, the queries in each phase, nesting, the loop's
// errors and PostEvent.
#include <gtest/gtest.h>

#include "tests/ui/ui_test_support.h"

namespace sums::ui {
namespace {

using test::Seen;
using test::WindowTest;

TEST(EventNames, TableNamesAndUnknownNumbers) {
  struct Case {
    std::uint32_t message;
    const char* name;
  } cases[] = {
      {0x1401, "EVENT:Accepted"},
      {0x140A, "EVENT:MouseUp"},
      {0x141E, "EVENT:ColumnResize"},
      {0x1501, "EVENT:Selected"},
      {0x1601, "EVENT:CloseWindow"},
      {0x1606, "EVENT:GainFocus"},
      {0x1608, "EVENT:Suspend"},
      {0x1625, "EVENT:Completed"},
      {0x1642, "EVENT:BuildDone"},
      {0x2401, "QUERY_SETUSE"},
      {0x240A, "QUERY_PFIELD"},
      {0x241D, "QUERY_EDITDONE"},
      {0x1607, "0x1607"},  // there is no event 207
      {0x141F, "0x141f"},
      {0x240B, "0x240b"},
      {0x1400, "0x1400"},
      {0x0001, "0x0001"},
      {0x0000, "0000"},
  };
  for (const auto& c : cases) EXPECT_EQ(MessageName(c.message), c.name) << std::hex << c.message;
  EXPECT_EQ(EventName(event::Selected), "EVENT:Selected");
  EXPECT_EQ(MessageOf(event::CloseWindow), 0x1601u);
  EXPECT_TRUE(IsControlEvent(event::ColumnResize));
  EXPECT_TRUE(IsControlEvent(event::Selected));
  EXPECT_FALSE(IsControlEvent(event::CloseWindow));
  EXPECT_FALSE(IsControlEvent(0x1F));
}

class EventLoop : public WindowTest {
 protected:
  // The form's entry shows this CSTRING(16).
  Bindings FormBindings() {
    Bindings bindings;
    bindings.BindCString("name", name_, sizeof name_);
    return bindings;
  }
  char name_[16] = "";
};

constexpr const char* kFormWindow = R"(
WINDOW "Form" AT(0,0,200,100) FONT("Arial",9)
  BUTTON "&OK" AT(10,10,40,14) USE(ok) DEFAULT
  ENTRY AT(10,30,80,10) USE(name)
  TEXT "Label" AT(10,50,60,10)
)";

TEST_F(EventLoop, QueriesAnswerPerPhase) {
  EXPECT_EQ(CurrentEvent(), 0u);  // no window open yet
  EXPECT_EQ(CurrentField(), 0);
  auto w = OpenWindow(Parse(kFormWindow), FormBindings());
  ASSERT_TRUE(w);
  EXPECT_EQ(CurrentEvent(), 0u);  // open but not looping
  ClickField(*w, 1);
  const auto seen = RunUntilSentinel();
  const std::vector<Seen> expected = {
      {event::OpenWindow, 0, 0, 0},
      // The button is not focused at first (the entry is not either: the
      // button comes first and takes the initial focus), so only Accepted.
      {event::Accepted, 1, 1, key::MouseLeft},
  };
  EXPECT_EQ(seen, expected);
}

TEST_F(EventLoop, SelectedHasFieldButNoAcceptedField) {
  auto w = OpenWindow(Parse(kFormWindow), FormBindings());
  ASSERT_TRUE(w);
  Key(*w, key::Tab);  // focus: OK -> entry
  ClickField(*w, 1);  // back to OK, then press it
  const auto seen = RunUntilSentinel();
  const std::vector<Seen> expected = {
      {event::OpenWindow, 0, 0, 0},
      {event::Selected, 2, 0, key::Tab},
      {event::Selected, 1, 0, key::MouseLeft},
      {event::Accepted, 1, 1, key::MouseLeft},
  };
  EXPECT_EQ(seen, expected);
}

TEST_F(EventLoop, NestedEventsRestoreTheOuterRecord) {
  auto w = OpenWindow(Parse(kFormWindow), FormBindings());
  ASSERT_TRUE(w);
  std::vector<std::string> log;
  Accept([&] {
    log.push_back(EventName(CurrentEvent()) + "/" + std::to_string(CurrentField()));
    if (CurrentEvent() == event::OpenWindow) {
      SendEvent(event::Accepted, 2);
      log.push_back("after " + EventName(CurrentEvent()) + "/" + std::to_string(CurrentField()));
      return LoopAction::Break;
    }
    if (CurrentEvent() == event::Accepted) {
      SendEvent(event::Selected, 1);
      log.push_back("inner after " + EventName(CurrentEvent()) + "/" + std::to_string(AcceptedField()));
    }
    return LoopAction::Continue;
  });
  const std::vector<std::string> expected = {
      "EVENT:OpenWindow/0",           "EVENT:Accepted/2",         "EVENT:Selected/1",
      "inner after EVENT:Accepted/2", "after EVENT:OpenWindow/0",
  };
  EXPECT_EQ(log, expected);
  EXPECT_EQ(CurrentEvent(), 0u);  // the loop has left: no current event
}

TEST_F(EventLoop, AcceptWithoutWindowIsError537AndStoredBodyStays) {
  EXPECT_FALSE(Accept([] { return LoopAction::Break; }));
  EXPECT_EQ(LastWindowError(), 537);

  auto w = OpenWindow(Parse(kFormWindow), FormBindings());
  ASSERT_TRUE(w);
  int calls = 0;
  Accept([&] {
    ++calls;
    return LoopAction::Break;
  });
  EXPECT_EQ(calls, 1);
  // Without a body, the one stored by the first Accept keeps running.
  PostEvent(event::Timer);
  EXPECT_TRUE(Accept());
  EXPECT_EQ(calls, 2);
}

TEST_F(EventLoop, CloseWindowDefaultClosesUnlessCycled) {
  auto w = OpenWindow(Parse(kFormWindow), FormBindings());
  ASSERT_TRUE(w);
  InputEvent close;
  close.kind = InputEvent::CloseRequest;
  DeliverInput(w->id(), close);
  auto seen = RunUntilSentinel(LoopAction::Cycle);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].event, event::CloseWindow);
  EXPECT_TRUE(w->is_open());  // the body handled it

  DeliverInput(w->id(), close);
  seen = RunUntilSentinel();  // default processing closes; the loop ends there
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].event, event::CloseWindow);
  EXPECT_FALSE(w->is_open());
  EXPECT_FALSE(headless->Exists(w->id()));
  EXPECT_FALSE(DeliverInput(w->id(), close));  // input for a closed window is dropped
  EXPECT_FALSE(w->Close());
  EXPECT_EQ(LastWindowError(), 536);
}

TEST_F(EventLoop, OpenFailuresAreErrors) {
  headless->FailNextCreate();
  EXPECT_EQ(OpenWindow(Parse(kFormWindow), FormBindings()), nullptr);
  EXPECT_EQ(LastWindowError(), 529);
  EXPECT_EQ(OpenWindow(std::string("no$such$module")), nullptr);
  EXPECT_EQ(LastWindowError(), 529);
  auto frame = OpenWindow(Parse("WINDOW \"Frame\" AT(0,0,100,100) FRAME"));
  ASSERT_TRUE(frame);
  EXPECT_EQ(OpenWindow(Parse("WINDOW \"Frame 2\" AT(0,0,100,100) FRAME")), nullptr);
  EXPECT_EQ(LastWindowError(), 526);
}

TEST_F(EventLoop, KeyCodesKeepLowElevenBitsAndSetKeyCode) {
  auto w = OpenWindow(Parse(kFormWindow), FormBindings());
  ASSERT_TRUE(w);
  Key(*w, key::Insert | key::Extended, key::NumLockOn);
  Key(*w, key::Enter, key::Ctrl | key::CapsLockOn);
  Click(*w, 190, 190, 2);  // right button outside any control
  std::vector<KeyCode> codes;
  PostEvent(event::Notify);
  // Every key above produces no event (Insert and the click hit nothing; Enter
  // presses the default button), so read codes on Accepted and at the end.
  Accept([&] {
    codes.push_back(CurrentKeyCode());
    return CurrentEvent() == event::Notify ? LoopAction::Break : LoopAction::Continue;
  });
  ASSERT_EQ(codes.size(), 3u);                       // OpenWindow, Accepted(OK), Notify
  EXPECT_EQ(codes[1], 0x20Du);                       // Ctrl+Enter
  EXPECT_EQ(codes[2], static_cast<KeyCode>(0x002));  // right button down, lock bits dropped
  SetKeyCode(0);
  EXPECT_EQ(CurrentKeyCode(), 0u);
}

TEST_F(EventLoop, PostEventWithoutWindowPostsNothing) {
  EXPECT_FALSE(PostEvent(event::Accepted, 1));
  EXPECT_FALSE(PostEvent(event::Accepted, 1, 0));
  EXPECT_FALSE(PostEvent(event::Accepted, 1, 40));  // no such thread
  EXPECT_FALSE(PostEvent(event::Accepted, 1, 99));
}

TEST_F(EventLoop, AcceptAllPassEndsInCompleted) {
  char name[8] = {'a', 'b', 'c', ' ', ' ', ' ', ' ', ' '};
  Bindings bindings;
  bindings.BindString("name", name, sizeof name);
  auto w = OpenWindow(Parse(kFormWindow), bindings);
  ASSERT_TRUE(w);
  std::vector<std::pair<EventNumber, std::int64_t>> seen;
  Accept([&] {
    seen.push_back({CurrentEvent(), GetPropertyNumber(0, prop::AcceptAll)});
    if (CurrentEvent() == event::OpenWindow) Select();
    return CurrentEvent() == event::Completed ? LoopAction::Break : LoopAction::Continue;
  });
  const std::vector<std::pair<EventNumber, std::int64_t>> expected = {
      {event::OpenWindow, 0}, {event::Accepted, 1}, {event::Completed, 1}};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(GetPropertyNumber(0, prop::AcceptAll), 0);  // default processing of Completed
}

}  // namespace
}  // namespace sums::ui
