// The application frame's shared toolbar: its clicks go to the active window
// (whatever thread runs it, and even while the frame's own thread runs that
// window), the active window reaches its controls by number, a disabled one
// drops clicks, and the tips it sets are the ones a hover shows.
#include <gtest/gtest.h>

#include <atomic>

#include "tests/ui/ui_test_support.h"
#include "ui/thread.h"

namespace sums::ui {
namespace {

constexpr const char* kFrame = R"(
WINDOW "Frame" AT(0,0,200,100) FRAME
TOOLBAR
  BUTTON "Own" AT(0,0,30,12)
  BUTTON "" AT(32,0,12,12) NUMBER(2008) SHARED TIP("Next")
  BUTTON "" AT(46,0,12,12) NUMBER(2009) SHARED DISABLE
END
)";

constexpr const char* kChild = R"(
WINDOW "Child" AT(10,10,100,50)
  BUTTON "Close" AT(2,2,40,14)
)";

class SharedToolbar : public test::WindowTest {
 protected:
  // Clicks the frame's control `field` where its pixels are.
  static void ClickFrame(const Window& frame, int field) { ClickField(frame, field); }
  static bool Accepted(const std::vector<test::Seen>& seen, int field) {
    for (const auto& s : seen)
      if (s.event == event::Accepted && s.field == field && s.accepted == field) return true;
    return false;
  }
};

TEST_F(SharedToolbar, ClicksGoToTheWindowInFrontEvenOnTheFramesOwnThread) {
  auto frame = OpenWindow(Parse(kFrame));
  ASSERT_TRUE(frame);
  EXPECT_TRUE(frame->declaration().FindField(2008)->shared);
  EXPECT_EQ(frame->declaration().FindField(-1)->text, "Own");
  // A procedure called on the frame's thread opens its window above it.
  auto child = OpenWindow(Parse(kChild));
  ASSERT_TRUE(child);
  const int beeps = headless->beeps();

  ClickFrame(*frame, 2008);
  ClickFrame(*frame, 2009);  // disabled: nothing
  auto seen = RunUntilSentinel();
  EXPECT_TRUE(Accepted(seen, 2008));
  EXPECT_FALSE(Accepted(seen, 2009));
  // The frame's own button is refused while the child runs, as before.
  ClickFrame(*frame, -1);
  EXPECT_GT(headless->beeps(), beeps);

  // The child reaches the shared controls by number: it enables 2009 and
  // gives 2008 another tip; the frame shows both.
  EXPECT_TRUE(SetProperty(2009, prop::Disable, "0"));
  EXPECT_TRUE(SetProperty(2008, prop::Tip, "Go to the Next Record"));
  EXPECT_EQ(GetPropertyNumber(2009, prop::Disable), 0);
  EXPECT_FALSE(SetProperty(2010, prop::Disable, "1"));  // neither window has 2010
  WindowView view;
  ASSERT_TRUE(headless->View(frame->id(), &view));
  for (const auto& c : view.controls) {
    if (c.field == 2009) {
      EXPECT_FALSE(c.disabled);
    }
  }
  const Rect next = frame->ControlPixels(2008);
  headless->HoverAt(frame->id(), next.x + 2, next.y + 2);
  EXPECT_EQ(headless->ShownTip(frame->id()), "Go to the Next Record");
  headless->HoverAt(frame->id(), 150, 80);  // the bare frame: no tip
  EXPECT_EQ(headless->ShownTip(frame->id()), "");

  ClickFrame(*frame, 2009);
  seen = RunUntilSentinel();
  EXPECT_TRUE(Accepted(seen, 2009));

  // With the child closed the frame is the window in front.
  ASSERT_TRUE(child->Close());
  ClickFrame(*frame, 2008);
  seen = RunUntilSentinel();
  EXPECT_TRUE(Accepted(seen, 2008));
}

TEST_F(SharedToolbar, TheWindowActivatedLastGetsTheClickOnItsOwnThread) {
  auto frame = OpenWindow(Parse(kFrame));
  ASSERT_TRUE(frame);
  auto here = OpenWindow(Parse(kChild));
  ASSERT_TRUE(here);
  std::atomic<int> other_id{0};
  std::atomic<int> other_thread_got{0};
  std::atomic<bool> ready{false};
  const int thread = StartThread([&] {
    auto other = OpenWindow(Parse(R"(WINDOW "Other" AT(120,10,60,40))"));
    if (!other) return;
    other_id = other->id();
    Accept([&] {
      if (CurrentEvent() == event::OpenWindow) ready = true;
      if (CurrentEvent() == event::Accepted && AcceptedField() == 2008) {
        other_thread_got = ThreadNumber();
        return LoopAction::Break;
      }
      return LoopAction::Continue;
    });
  });
  ASSERT_GT(thread, 0);
  WithoutRuntimeLock([&] {
    while (!ready) std::this_thread::yield();
  });
  // The other thread's window opened last: it is in front. Giving this
  // thread's window the focus brings it back, and the other's again after.
  InputEvent focus;
  focus.kind = InputEvent::FocusIn;
  DeliverInput(here->id(), focus);
  ClickFrame(*frame, 2008);
  auto seen = RunUntilSentinel();
  EXPECT_TRUE(Accepted(seen, 2008));
  EXPECT_EQ(other_thread_got, 0);
  // The click took the focus to the frame; the window it acted for gets it back.
  EXPECT_EQ(headless->raised(), here->id());

  DeliverInput(other_id, focus);
  ClickFrame(*frame, 2008);
  WaitForThread(thread);
  EXPECT_EQ(other_thread_got, thread);
  EXPECT_EQ(headless->raised(), other_id.load());
  seen = RunUntilSentinel();
  EXPECT_FALSE(Accepted(seen, 2008));
}

}  // namespace
}  // namespace sums::ui
