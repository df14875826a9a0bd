// The frame and the demonstration window, in-process on the headless
// backend: the frame opens the demonstration window by itself, the lookup
// lands in its field, and a calculator run on the frame's thread blocks the
// frame (input refused with a beep, never replayed) while the demonstration
// window's thread stays responsive.
#include "app/main_frame.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "app/sumsdemo_windows.h"
#include "tests/app/app_test_support.h"
#include "ui/native/headless/headless_backend.h"
#include "ui/script.h"
#include "ui/thread.h"
#include "ui/window.h"

namespace sums::app {
namespace {

class MainFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    headless_ = test::UseHeadless();
    const std::string home = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                             "/sums_frame_test_" + std::to_string(::getpid());
    setenv("SUMSDEMO_HOME", home.c_str(), 1);
  }

  // Runs Main on this thread while `script` plays; afterwards every window
  // still open is closed. Returns what the script printed.
  std::string RunProgram(const std::string& script) {
    std::ostringstream printed;
    bool played = false;
    std::string why;
    test::RunMainWith(printed, [&](ui::ScriptPlayer& play) { played = play.Play(script, &why); });
    EXPECT_TRUE(played) << why;
    return printed.str();
  }

  ui::HeadlessBackend* headless_ = nullptr;
};

TEST_F(MainFrameTest, FrameOpensTheDemonstrationWindowAndTheLookupFillsItsField) {
  const std::string out = RunProgram(
      "wait \"Demo of Calculator Procedure Template\"\n"
      "wait \"Calculator Procedure Demonstration\"\n"
      "print aNumber\n"
      // Close leaves the field as it was.
      "click 15\nwait \"Calculator\"\nselect ButtonQueue 3 1\nclick \"Close\"\nwaitclose \"Calculator\"\n"
      "wait \"Calculator Procedure Demonstration\"\nprint aNumber\n"
      // OK puts the value there.
      "click 15\nwait \"Calculator\"\nkey 4\nkey 2\nkey 0x6E\nkey 5\nclick \"OK\"\nwaitclose \"Calculator\"\n"
      "wait \"Calculator Procedure Demonstration\"\nprint aNumber\nprint 16\n"
      // The Pi button primes the calculator.
      "click 18\nwait \"Calculator\"\nprint Display\nkey Esc\nwaitclose \"Calculator\"\n");
  EXPECT_NE(out.find("aNumber: \naNumber: \naNumber: 42.5\n16: 42.5\nDisplay: 3.14159265\n"),
            std::string::npos)
      << out;
}

TEST_F(MainFrameTest, StandaloneCalculatorBlocksTheFrameButNotTheDemonstrationWindow) {
  const int beeps = headless_->beeps();
  const std::string out = RunProgram(
      "wait \"Calculator Procedure Demonstration\"\n"
      "wait \"Demo of Calculator Procedure Template\"\n"
      "click \"Standalone Calculator\"\n"
      "wait \"Calculator\"\n"
      "key 7\n"
      // The frame can still be read, but a second press is refused.
      "wait \"Demo of Calculator Procedure Template\"\n"
      "print -2\n"
      "click \"Standalone Calculator\"\n"
      // The demonstration window's thread answers meanwhile.
      "wait \"Calculator Procedure Demonstration\"\n"
      "click 2\n"
      "wait \"Calculator\"\n"
      "print ButtonQueue\n"
      "key Esc\n"
      "sleep 50\n"
      // What remains is the frame's calculator, still showing its 7.
      "wait \"Calculator\"\n"
      "print Display\n"
      "key Esc\n"
      "sleep 200\n"
      // Nothing was kept for later: no second calculator opens.
      "waitclose \"Calculator\" 50\n");
  EXPECT_NE(out.find("-2: &Standalone Calculator\nButtonQueue: row 8 column 3: =\nDisplay: 7\n"),
            std::string::npos)
      << out;
  EXPECT_GT(headless_->beeps(), beeps);
}

}  // namespace
}  // namespace sums::app
