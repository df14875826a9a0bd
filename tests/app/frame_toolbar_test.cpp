// The frame's navigation toolbar in the running program (headless): its
// twelve shared buttons 2000-2011 exist, follow the window in front (the
// customer window's browse enables them, the demonstration window and the
// customer window's closing disable them), carry the browse target's tips,
// and a click moves the browse in the customer window running on the frame's
// own thread.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "app/dictionary.h"
#include "app/main_frame.h"
#include "app/sample_data.h"
#include "app/sumsdemo_windows.h"
#include "classes/error_manager.h"
#include "tests/app/app_test_support.h"
#include "ui/input.h"
#include "ui/native/headless/headless_backend.h"
#include "ui/script.h"
#include "ui/thread.h"
#include "ui/window.h"

namespace sums::app {
namespace {

class FrameToolbarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    headless_ = test::UseHeadless();
    home_ = std::make_unique<test::ScratchHome>("frame_toolbar");
    ASSERT_TRUE(home_->entered());
    classes::GlobalErrors().Initialize();
    SetSampleDataEnabled(true);
    StartDictionary();
    SetSampleDataEnabled(false);
  }
  void TearDown() override {
    ShutdownDictionary();
    classes::GlobalErrors().Shutdown();
    home_.reset();
  }

  // The frame's toolbar buttons 2000-2011 as the backend shows them:
  // number -> disabled.
  std::map<int, bool> Buttons() {
    std::map<int, bool> disabled;
    auto frame = ui::FindOpenWindow(kFrameTitle);
    ui::WindowView view;
    if (!frame || !headless_->View(frame->id(), &view)) return disabled;
    for (const auto& c : view.controls) {
      if (c.field >= 2000 && c.field <= 2011 && c.toolbar) disabled[c.field] = c.disabled;
    }
    return disabled;
  }
  // Waits (up to 2 s) until button 2008 shows `disabled`: a focus change is
  // handled by the window's own thread.
  bool WaitFor2008(bool disabled) {
    for (int i = 0; i < 400; ++i) {
      auto buttons = Buttons();
      if (buttons.count(2008) && buttons[2008] == disabled) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // Waits (up to 2 s) until all twelve buttons are grey: closing a window
  // shuts its toolbar target down on its thread after the window has gone.
  bool WaitForAllDisabled() {
    for (int i = 0; i < 400; ++i) {
      auto buttons = Buttons();
      bool all = buttons.size() == 12;
      for (const auto& [number, disabled] : buttons) all = all && disabled;
      if (all) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  std::string HoverTip(int field) {
    auto frame = ui::FindOpenWindow(kFrameTitle);
    if (!frame) return "no frame";
    ui::WindowView view;
    if (!headless_->View(frame->id(), &view)) return "no view";
    for (const auto& c : view.controls) {
      if (c.field == field)
        headless_->HoverAt(frame->id(), c.at.x + c.at.width / 2, c.at.y + c.at.height / 2);
    }
    return headless_->ShownTip(frame->id());
  }
  static void Focus(const std::string& title) {
    auto window = ui::FindOpenWindow(title);
    ASSERT_TRUE(window) << title;
    ui::InputEvent in;
    in.kind = ui::InputEvent::FocusIn;
    ui::DeliverInput(window->id(), in);
  }

  // Runs the program on this thread while `steps` run on a player thread;
  // afterwards every window still open is closed.
  void RunProgram(const std::function<void(ui::ScriptPlayer&)>& steps) { test::RunMainWith(printed_, steps); }
  void Play(ui::ScriptPlayer& play, const std::string& script) {
    std::string why;
    EXPECT_TRUE(play.Play(script, &why)) << why << "\n" << script;
  }

  ui::HeadlessBackend* headless_ = nullptr;
  std::ostringstream printed_;
  std::unique_ptr<test::ScratchHome> home_;
};

TEST_F(FrameToolbarTest, ButtonsFollowTheWindowInFrontAndDriveItsBrowse) {
  const std::string frame = "wait \"" + std::string(kFrameTitle) + "\"\n";
  const std::string customers = "wait \"a Window\"\n";
  std::map<int, bool> at_start, with_browse, demo_in_front, after_close;
  std::string tip_at_start, tip_with_browse, tip_of_locate;
  RunProgram([&](ui::ScriptPlayer& play) {
    Play(play, frame + "wait \"" + kDemoTitle + "\"\n");
    at_start = Buttons();
    tip_at_start = HoverTip(2005);

    Play(play, frame + "click \"Part of a Window\"\n" + customers + "print BrowseQueue\n");
    with_browse = Buttons();
    tip_with_browse = HoverTip(2008);
    tip_of_locate = HoverTip(2010);

    // Down one, to the bottom, back to the top: each click goes to the
    // customer window, which runs on the frame's own thread.
    for (int button : {2008, 2004, 2005})
      Play(play, frame + "click " + std::to_string(button) + "\n" + customers + "print BrowseQueue\n");

    // The demonstration window comes to the front: it has no browse, the
    // buttons go grey and a click on them does nothing.
    Focus(kDemoTitle);
    EXPECT_TRUE(WaitForAllDisabled());
    demo_in_front = Buttons();
    Play(play, frame + "click 2008\n" + customers + "print BrowseQueue\n");
    // The customer window again: the buttons serve its browse.
    Focus("a Window");
    EXPECT_TRUE(WaitFor2008(false));
    Play(play, frame + "click 2008\n" + customers + "print BrowseQueue\n");

    Play(play, customers + "click \"Close\"\nwaitclose \"a Window\"\n");
    EXPECT_TRUE(WaitForAllDisabled());
    after_close = Buttons();
  });

  ASSERT_EQ(at_start.size(), 12u);
  for (const auto& [number, disabled] : at_start) EXPECT_TRUE(disabled) << number;
  EXPECT_EQ(tip_at_start, "Go to the First Page");
  const std::map<int, bool> browse_buttons = {
      {2000, true},  {2001, true},  {2002, true},  {2003, true},  // the window has no such buttons
      {2004, false}, {2005, false}, {2006, false}, {2007, false},
      {2008, false}, {2009, false}, {2010, false}, {2011, true},  // history belongs to forms
  };
  EXPECT_EQ(with_browse, browse_buttons);
  EXPECT_EQ(tip_with_browse, "Go to the Next Record");
  EXPECT_EQ(tip_of_locate, "Locate a Record");
  for (const auto& [number, disabled] : demo_in_front)
    EXPECT_TRUE(disabled) << number << " with the demonstration window in front";
  for (const auto& [number, disabled] : after_close)
    EXPECT_TRUE(disabled) << number << " after the customer window closed";

  std::vector<int> rows;
  std::istringstream in(printed_.str());
  std::string line;
  while (std::getline(in, line)) {
    auto at = line.find("BrowseQueue: row ");
    if (at != std::string::npos) rows.push_back(std::atoi(line.c_str() + at + 17));
  }
  ASSERT_EQ(rows.size(), 6u) << printed_.str();
  EXPECT_EQ(rows[0], 1);
  EXPECT_EQ(rows[1], 2);        // down one
  EXPECT_GT(rows[2], rows[1]);  // the last row of the list
  EXPECT_EQ(rows[3], 1);        // the top
  EXPECT_EQ(rows[4], 1);        // the demonstration window was in front
  EXPECT_EQ(rows[5], 2);        // down one again
}

}  // namespace
}  // namespace sums::app
