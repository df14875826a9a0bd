/*
 * Checks that installing the layer wiring joins the error manager, data layer and runtime error
 * state to the window layer. Each test starts from SetUp, which attaches the test thread, installs
 * a headless backend it keeps a raw pointer to, and then installs the wiring. TearDown removes the
 * wiring and swaps in a fresh backend, so message boxes recorded in one test never show in the
 * next.
 */
#include "classes/wiring.h"

#include <gtest/gtest.h>

#include <thread>

#include "classes/error_manager.h"
#include "data/driver.h"
#include "platform/message_box.h"
#include "runtime/error.h"
#include "ui/native/headless/headless_backend.h"
#include "ui/thread.h"
#include "ui/window.h"

namespace sums::classes {
namespace {

class WiringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::AttachFirstThread();
    auto backend = std::make_unique<ui::HeadlessBackend>();
    // The raw pointer is taken before ownership moves into SetBackend. It stays valid only until
    // TearDown replaces the backend.
    headless_ = backend.get();
    ui::SetBackend(std::move(backend));
    InstallLayerWiring();
  }
  void TearDown() override {
    RemoveLayerWiring();
    ui::SetBackend(std::make_unique<ui::HeadlessBackend>());
  }
  ui::HeadlessBackend* headless_ = nullptr;
};

TEST_F(WiringTest, ErrorManagerBoxesAreTheWindowLayersOnAProgramThread) {
  ASSERT_TRUE(LayerWiringInstalled());
  ErrorManager errors;
  errors.Initialize();
  // The queued No answers the confirmation, so Raise reports Level::Cancelled rather than a
  // confirmed level.
  headless_->AnswerMessageBox(platform::kButtonNo);
  EXPECT_EQ(errors.Raise(msg::ConfirmDelete), Level::Cancelled);
  auto boxes = headless_->MessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "Confirm Delete");
  EXPECT_EQ(boxes[0].buttons, platform::kButtonYes | platform::kButtonNo);
  // The question carries its icon to the window layer's box.
  EXPECT_EQ(boxes[0].icon, ui::BoxIcon::Question);
  // The window layer's box gave the lock back afterwards.
  EXPECT_TRUE(ui::HoldsRuntimeLock());

  // A thread the window system does not know gets the console fallback
  // (here: no terminal, so the default button) and never the window layer.
  unsigned answer = 0;
  // This thread was never attached to the window system, so its box must not reach the headless
  // backend.
  std::thread other([&] {
    answer = platform::ShowMessageBox("T", "from a worker", platform::kButtonYes | platform::kButtonNo,
                                      platform::MessageIcon::kQuestion, platform::kButtonNo);
  });
  // The test thread holds the runtime lock (checked above), so the join runs inside
  // WithoutRuntimeLock and does not wait while holding it.
  ui::WithoutRuntimeLock([&] { other.join(); });
  EXPECT_EQ(answer, platform::kButtonNo);
  // Still one box: the worker's box was answered without the backend.
  EXPECT_EQ(headless_->MessageBoxes().size(), 1u);
  errors.Shutdown();
}

TEST_F(WiringTest, DataLayerCountsThreadsAsTheWindowSystemDoes) {
  EXPECT_EQ(data::CurrentThreadNumber(), ui::ThreadNumber());
  EXPECT_EQ(ui::ThreadNumber(), 1);
  int outside = 0;
  std::thread other([&] { outside = data::CurrentThreadNumber(); });
  ui::WithoutRuntimeLock([&] { other.join(); });
  // A thread outside the window system gets a number above every number the window system hands
  // out.
  EXPECT_GT(outside, ui::kMaxThreads);
}

TEST_F(WiringTest, FatalAndHaltHandlersAreTheErrorManagers) {
  FatalHandler fatal = SetFatalHandler(nullptr);
  HaltHandler halt = SetHaltHandler(nullptr);
  EXPECT_EQ(fatal, &ErrorManagerFatalHandler);
  EXPECT_EQ(halt, &ErrorManagerHaltHandler);
  SetFatalHandler(fatal);
  SetHaltHandler(halt);
  // TearDown calls RemoveLayerWiring again afterwards, on wiring that is already removed.
  RemoveLayerWiring();
  EXPECT_EQ(SetFatalHandler(nullptr), nullptr);
  EXPECT_FALSE(LayerWiringInstalled());
}

TEST_F(WiringTest, WindowErrorsAreTheRuntimesErrorState) {
  // Clearing first ensures the code checked below comes from Accept.
  ClearError();
  EXPECT_FALSE(ui::Accept());  // no window on this thread
  EXPECT_EQ(ErrorCode(), 537);
  EXPECT_EQ(ErrorText(), "ACCEPT loop requires a window");
  // The same code is visible through both the runtime and the window layer.
  EXPECT_EQ(ui::LastWindowError(), 537);
}

}  // namespace
}  // namespace sums::classes
