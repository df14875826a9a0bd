// Threads and the runtime lock: StartThread's limits and parameters, one
// thread running program code at a time, per-thread state saved and
// restored, PostEvent across threads, and closing another thread's window
// while that thread waits for the lock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/ui/ui_test_support.h"

namespace sums::ui {
namespace {

using test::WindowTest;

// A stand-in for a runtime module's per-thread globals (like the string
// stack): a plain global that the runtime lock must swap per thread.
std::vector<std::string> g_stack;
int g_value = 0;

struct TestState {
  std::vector<std::string> stack;
  int value;
};

void RegisterTestStateOnce() {
  static bool done = [] {
    RegisterThreadState(ThreadStateHook{
        [] {
          return std::static_pointer_cast<void>(std::make_shared<TestState>(TestState{g_stack, g_value}));
        },
        [](const std::shared_ptr<void>& saved) {
          if (!saved) {
            g_stack.clear();
            g_value = 0;
            return;
          }
          auto* state = static_cast<TestState*>(saved.get());
          g_stack = state->stack;
          g_value = state->value;
        }});
    SetThreadParameterPusher([](const std::string& text) { g_stack.push_back(text); });
    return true;
  }();
  (void)done;
}

void SleepWithoutLock(int ms) {
  WithoutRuntimeLock([ms] { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); });
}

class ThreadRuntime : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    RegisterTestStateOnce();
  }
};

TEST_F(ThreadRuntime, FirstThreadIsOneAndStartedThreadsCountOn) {
  EXPECT_EQ(ThreadNumber(), 1);
  EXPECT_TRUE(HoldsRuntimeLock());
  std::atomic<int> seen{-1};
  const int number = StartThread([&] { seen = ThreadNumber(); });
  EXPECT_EQ(number, 2);
  WaitForThread(number);
  EXPECT_EQ(seen.load(), 2);
  EXPECT_TRUE(HoldsRuntimeLock());
}

TEST_F(ThreadRuntime, StartThreadFillsRecordsOneTo63ThenFails) {
  std::vector<int> numbers;
  std::atomic<int> ran{0};
  // While this thread holds the lock none of the new threads can run, so
  // every record stays taken.
  for (int i = 0; i < 63; ++i) numbers.push_back(StartThread([&] { ++ran; }, 1));
  EXPECT_EQ(StartThread([&] { ++ran; }), 0);  // no free record
  for (int i = 0; i < 63; ++i) EXPECT_EQ(numbers[i], i + 2);
  EXPECT_EQ(ran.load(), 0);
  for (int n : numbers) WaitForThread(n);
  EXPECT_EQ(ran.load(), 63);
  // Records are free again: the first free one (record 1, thread 2) is reused.
  const int again = StartThread([] {});
  EXPECT_EQ(again, 2);
  WaitForThread(again);
}

TEST_F(ThreadRuntime, ParametersLandOnTheNewThreadsStack) {
  g_stack = {"caller"};
  std::vector<std::string> stack_seen, params_seen;
  const int number = StartThread(
      [&] {
        stack_seen = g_stack;
        params_seen = ThreadParameters();
      },
      0, {"one", "two", "three", "four"});
  ASSERT_GT(number, 0);
  EXPECT_EQ(g_stack, std::vector<std::string>{"caller"});  // the caller's stack is untouched
  WaitForThread(number);
  const std::vector<std::string> three = {"one", "two", "three"};
  EXPECT_EQ(stack_seen, three);
  EXPECT_EQ(params_seen, three);
  EXPECT_EQ(g_stack, std::vector<std::string>{"caller"});  // restored when the lock came back
}

TEST_F(ThreadRuntime, OneHolderAtATimeAndStateFollowsEachThread) {
  constexpr int kThreads = 6, kRounds = 30;
  std::atomic<int> inside{0}, overlaps{0}, state_errors{0};
  auto worker = [&] {
    const int me = ThreadNumber();
    for (int round = 0; round < kRounds; ++round) {
      if (++inside != 1) ++overlaps;
      g_value = me * 1000 + round;
      g_stack.assign(1, std::to_string(me));
      --inside;
      SleepWithoutLock(round % 3);  // let others run; our globals must come back
      if (g_value != me * 1000 + round || g_stack != std::vector<std::string>{std::to_string(me)})
        ++state_errors;
    }
  };
  std::vector<int> numbers;
  for (int i = 0; i < kThreads; ++i) numbers.push_back(StartThread(worker));
  g_value = 7;
  for (int n : numbers) WaitForThread(n);
  EXPECT_EQ(g_value, 7);
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(state_errors.load(), 0);
  EXPECT_EQ(MaxConcurrentHolders(), 1);
}

TEST_F(ThreadRuntime, PostEventReachesThreadOneAndTheCallersOwnWindow) {
  auto main_window = OpenWindow(Parse(R"(WINDOW "Main" AT(0,0,100,60))"));
  ASSERT_TRUE(main_window);
  std::vector<EventNumber> own_seen;
  std::atomic<bool> own_ok{false};
  const int number = StartThread([&] {
    auto w = OpenWindow(Parse(R"(WINDOW "Worker" AT(0,0,100,60))"));
    own_ok = PostEvent(event::Timer, 0, 1) && PostEvent(event::Notify, 0, 0);
    Accept([&] {
      own_seen.push_back(CurrentEvent());
      return CurrentEvent() == event::Notify ? LoopAction::Break : LoopAction::Continue;
    });
  });
  ASSERT_EQ(number, 2);
  std::vector<EventNumber> main_seen;
  Accept([&] {
    main_seen.push_back(CurrentEvent());
    return CurrentEvent() == event::Timer ? LoopAction::Break : LoopAction::Continue;
  });
  WaitForThread(number);
  EXPECT_TRUE(own_ok);
  EXPECT_EQ(main_seen, (std::vector<EventNumber>{event::OpenWindow, event::Timer}));
  EXPECT_EQ(own_seen, (std::vector<EventNumber>{event::OpenWindow, event::Notify}));
  // The worker's window was closed when its procedure returned.
  EXPECT_FALSE(PostEvent(event::Timer, 0, number));
}

TEST_F(ThreadRuntime, ClosingAnotherThreadsWindowWhileItWaitsForTheLock) {
  std::shared_ptr<Window> worker_window;
  std::atomic<bool> opened{false}, go{false}, loop_ended{false};
  const int number = StartThread([&] {
    worker_window = OpenWindow(Parse(R"(WINDOW "Worker" AT(0,0,100,60))"));
    opened = true;
    // Wait without the lock until the main thread says go; then ask for the
    // lock back, which the main thread holds while it closes our window.
    WithoutRuntimeLock([&] {
      while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    Accept([] { return LoopAction::Continue; });  // the window is gone: returns at once
    loop_ended = true;
  });
  ASSERT_GT(number, 0);
  while (!opened) SleepWithoutLock(1);
  go = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the worker now waits for the lock
  EXPECT_TRUE(worker_window->Close());                         // served by the waiting worker
  EXPECT_FALSE(worker_window->is_open());
  EXPECT_FALSE(headless->Exists(worker_window->id()));
  WaitForThread(number);
  EXPECT_TRUE(loop_ended);
}

TEST_F(ThreadRuntime, EventsForDeadThreadsAreDropped) {
  const int number = StartThread([] { OpenWindow(Parse(R"(WINDOW "Brief" AT(0,0,10,10))")); });
  WaitForThread(number);
  EXPECT_FALSE(PostEvent(event::Accepted, 1, number));
  EXPECT_FALSE(SendToThread(number, [] { ADD_FAILURE() << "ran on a dead thread"; }));
}

}  // namespace
}  // namespace sums::ui
