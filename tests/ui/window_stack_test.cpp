// Windows stacked on one thread and the window and loop errors: posting to a
// named window below the current one, a procedure's window opened twice,
// MDI windows and the frame, pressed keystrokes, and what a thread may not
// do while it waits on a message box.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "tests/ui/ui_test_support.h"

namespace sums::ui {
namespace {

using test::WindowTest;

class WindowStack : public WindowTest {};
// Cases that start program threads (run under ThreadSanitizer too).
class ThreadWindowStack : public WindowTest {};

std::vector<EventNumber> LoopUntilNotify() {
  std::vector<EventNumber> seen;
  Accept([&] {
    seen.push_back(CurrentEvent());
    return CurrentEvent() == event::Notify ? LoopAction::Break : LoopAction::Continue;
  });
  return seen;
}

TEST_F(WindowStack, PostingNamesItsWindow) {
  auto below = OpenWindow(Parse(R"(WINDOW "Caller" AT(0,0,100,60))"));
  auto above = OpenWindow(Parse(R"(WINDOW "Called" AT(0,0,80,40))"));
  ASSERT_TRUE(below && above);
  EXPECT_EQ(CurrentWindow(), above);
  // To the caller's window by name; to the thread (the current window) by number.
  EXPECT_TRUE(PostEvent(*below, event::Timer));
  EXPECT_TRUE(PostEvent(event::Notify));
  EXPECT_EQ(LoopUntilNotify(), (std::vector<EventNumber>{event::OpenWindow, event::Notify}));
  above->Close();
  EXPECT_FALSE(PostEvent(*above, event::Timer));  // closed: nothing posted
  EXPECT_TRUE(PostEvent(event::Notify));
  EXPECT_EQ(LoopUntilNotify(), (std::vector<EventNumber>{event::OpenWindow, event::Timer, event::Notify}));
}

TEST_F(WindowStack, AWindowBelowRefusesInputWithABeepAndNeverReplaysIt) {
  auto below = OpenWindow(Parse(R"(WINDOW "Caller" AT(0,0,100,60)
  BUTTON "Go" AT(2,2,40,14))"));
  auto above = OpenWindow(Parse(R"(WINDOW "Called" AT(0,0,80,40))"));
  ASSERT_TRUE(below && above);
  const int beeps = headless->beeps();
  ClickField(*below, 1);
  Key(*below, key::Enter);
  EXPECT_EQ(headless->beeps(), beeps + 2);  // the press and the key; the release is dropped quietly
  above->Close();
  EXPECT_TRUE(PostEvent(event::Notify));
  EXPECT_EQ(LoopUntilNotify(), (std::vector<EventNumber>{event::OpenWindow, event::Notify}));
}

TEST_F(WindowStack, AProceduresWindowOpensOnceOnItsThread) {
  std::string error;
  ASSERT_TRUE(DeclareWindow("stack$once", R"(WINDOW "Once" AT(0,0,50,50))", &error)) << error;
  auto first = OpenWindow(std::string("stack$once"));
  ASSERT_TRUE(first);
  ClearWindowError();
  EXPECT_FALSE(OpenWindow(std::string("stack$once")));
  EXPECT_EQ(LastWindowError(), 535);
  EXPECT_NE(OpenProblem().find("already open"), std::string::npos);
  // Declarations without a module (built in code) are not procedures' windows.
  EXPECT_TRUE(OpenWindow(Parse(R"(WINDOW "Free" AT(0,0,50,50))")));
  EXPECT_TRUE(OpenWindow(Parse(R"(WINDOW "Free" AT(0,0,50,50))")));
  CloseAll();
  EXPECT_TRUE(OpenWindow(std::string("stack$once")));
}

TEST_F(ThreadWindowStack, MdiWindowsNeedTheFrameAndAThreadOfTheirOwn) {
  const WindowDecl child = Parse(R"(WINDOW "Child" AT(0,0,50,50) MDI)");
  ClearWindowError();
  EXPECT_FALSE(OpenWindow(child));
  EXPECT_EQ(LastWindowError(), 530);
  auto frame = OpenWindow(Parse(R"(WINDOW "Frame" AT(0,0,300,200) FRAME)"));
  ASSERT_TRUE(frame);
  EXPECT_FALSE(OpenWindow(child));
  EXPECT_EQ(LastWindowError(), 532);
  std::atomic<int> opened{-1};
  const int number = StartThread([&] {
    auto w = OpenWindow(child);
    opened = w ? 0 : LastWindowError();
  });
  ASSERT_GT(number, 0);
  WaitForThread(number);
  EXPECT_EQ(opened, 0);
  headless->FailNextCreate();
  const int failing = StartThread([&] { opened = OpenWindow(child) ? 0 : LastWindowError(); });
  WaitForThread(failing);
  EXPECT_EQ(opened, 533);
  WindowDecl both;
  std::string error;
  EXPECT_FALSE(ParseWindowDeclaration("WINDOW \"x\" AT(0,0,1,1) FRAME MDI", &both, &error));
  EXPECT_EQ(error, "line 1: a window cannot be both FRAME and MDI");
}

TEST_F(WindowStack, PressedKeysTypeIntoTheWindowUpToTheLimit) {
  char name[12] = "";
  Bindings bindings;
  bindings.BindCString("name", name, sizeof name);
  auto w = OpenWindow(Parse(R"(WINDOW "Keys" AT(0,0,100,40)
  ENTRY AT(2,2,60,10) USE(name))"),
                      bindings);
  ASSERT_TRUE(w);
  ClearWindowError();
  EXPECT_FALSE(PressKeys(std::vector<KeyCode>(kMaxPressedKeys + 1, 'A')));
  EXPECT_EQ(LastWindowError(), 534);
  EXPECT_TRUE(PressKeys({'H', 'I' | key::Shift, '2', key::Enter}));
  const auto seen = test::WindowTest::RunUntilSentinel();
  EXPECT_STREQ(name, "hI2");
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().event, event::Accepted);
  EXPECT_EQ(seen.back().key, static_cast<KeyCode>(key::Enter));
}

// A message box that stays open until the test lets it go, so that code
// another thread sends meanwhile runs while the thread waits on the box.
class HeldBoxBackend : public HeadlessBackend {
 public:
  unsigned ShowMessageBox(const MessageBoxRequest& request) override {
    std::unique_lock<std::mutex> lock(mutex_);
    shown_ = true;
    changed_.notify_all();
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return released_; });
    lock.unlock();
    return HeadlessBackend::ShowMessageBox(request);
  }
  void WaitShown() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return shown_; });
  }
  void Release() {
    std::lock_guard<std::mutex> guard(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool shown_ = false, released_ = false;
};

TEST_F(ThreadWindowStack, WaitingOnAMessageBoxRefusesLoopsWindowsAndBoxes) {
  auto backend = std::make_unique<HeldBoxBackend>();
  HeldBoxBackend* held = backend.get();
  SetBackend(std::move(backend));
  auto w = OpenWindow(Parse(R"(WINDOW "Owner" AT(0,0,100,60))"));
  ASSERT_TRUE(w);
  int accept_error = 0, open_error = 0, box_error = 0;
  unsigned nested_answer = 0;
  const int number = StartThread([&] {
    // Runs while thread 1 waits on its box; keeps the runtime lock while it
    // sends, so thread 1 serves the call as soon as the box is answered.
    held->WaitShown();
    held->Release();
    SendToThread(1, [&] {
      ClearWindowError();
      Accept([] { return LoopAction::Break; });
      accept_error = LastWindowError();
      ClearWindowError();
      EXPECT_FALSE(OpenWindow(Parse(R"(WINDOW "Late" AT(0,0,10,10))")));
      open_error = LastWindowError();
      ClearWindowError();
      nested_answer = Message("nested", "x", 2 | 4, 4);
      box_error = LastWindowError();
    });
  });
  ASSERT_GT(number, 0);
  EXPECT_EQ(Message("outer", "x", 1), 1u);
  WaitForThread(number);
  EXPECT_EQ(accept_error, 540);
  EXPECT_EQ(open_error, 541);
  EXPECT_EQ(box_error, 542);
  EXPECT_EQ(nested_answer, 4u);  // the default button, never shown
  // Afterwards the thread works normally again.
  ClearWindowError();
  EXPECT_EQ(Message("again", "x", 1), 1u);
  EXPECT_EQ(LastWindowError(), 0);
}

}  // namespace
}  // namespace sums::ui
