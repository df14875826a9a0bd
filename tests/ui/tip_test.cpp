// Tips: the control under a resting pointer decides which tip shows; the SDL
// backend shows it only after the hover delay, draws it as a pale box, and
// hides it when the pointer moves to a control without one.
#include <gtest/gtest.h>

#include <SDL_image.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "tests/ui/ui_test_support.h"
#include "ui/native/sdl/sdl_backend.h"

namespace sums::ui {
namespace {

constexpr const char* kTips = R"(
WINDOW "Tips" AT(0,0,160,80)
  BUTTON "Go" AT(10,10,40,14) TIP("Go somewhere")
  BUTTON "Plain" AT(60,10,40,14)
  BOX "Frame" AT(4,4,120,30) TIP("the box")
  BUTTON "Hidden" AT(10,40,40,14) TIP("never") HIDE
)";

class TipTest : public test::WindowTest {};

TEST_F(TipTest, TheControlUnderThePointerGivesTheTip) {
  auto w = OpenWindow(Parse(kTips));
  ASSERT_TRUE(w);
  struct Case {
    int field;  // hover the centre of this control; 0: a bare spot
    const char* tip;
  } cases[] = {
      {1, "Go somewhere"},  // the button, not the box around it
      {2, ""},              // a button without a tip shows none (the box's is not borrowed)
      {4, ""},              // hidden controls are not there
      {0, "the box"},       // the box where no other control is
  };
  for (const auto& c : cases) {
    const Rect r = c.field ? w->ControlPixels(c.field) : Rect{w->ControlPixels(3).x + 2, w->ControlPixels(3).y + 2, 0, 0};
    headless->HoverAt(w->id(), r.x + r.width / 2, r.y + r.height / 2);
    EXPECT_EQ(headless->ShownTip(w->id()), c.tip) << c.field;
  }
  // A tip set by the program is the one shown next.
  EXPECT_TRUE(SetProperty(1, prop::Tip, "Elsewhere"));
  const Rect go = w->ControlPixels(1);
  headless->HoverAt(w->id(), go.x + 1, go.y + 1);
  EXPECT_EQ(headless->ShownTip(w->id()), "Elsewhere");
  EXPECT_EQ(headless->ShownTip(w->id() + 1), "");  // another window shows none
}

// Counts the pixels of the tip's pale background in a screenshot.
int TipPixels(const std::string& path) {
  SDL_Surface* loaded = IMG_Load(path.c_str());
  if (!loaded) return -1;
  SDL_Surface* s = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGB888, 0);
  SDL_FreeSurface(loaded);
  if (!s) return -1;
  int count = 0;
  for (int y = 0; y < s->h; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(static_cast<const std::uint8_t*>(s->pixels) + y * s->pitch);
    for (int x = 0; x < s->w; ++x) count += (row[x] & 0xFFFFFF) == 0xFFFFE1;
  }
  SDL_FreeSurface(s);
  return count;
}

TEST_F(TipTest, SdlShowsTheTipAfterTheHoverDelayAndHidesItOnAMove) {
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  std::string error;
  auto sdl = MakeSdlBackend(&error);
  if (!sdl) GTEST_SKIP() << error;
  SetBackend(std::move(sdl));
  headless = nullptr;
  auto w = OpenWindow(Parse(kTips));
  ASSERT_TRUE(w);
  Backend& backend = CurrentBackend();
  const Rect go = w->ControlPixels(1), plain = w->ControlPixels(2);
  const auto start = std::chrono::steady_clock::now();
  backend.HoverAt(w->id(), go.x + 4, go.y + 4);
  EXPECT_EQ(backend.ShownTip(w->id()), "");  // the pointer has only just come
  std::string tip;
  for (int i = 0; i < 300 && tip.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    tip = backend.ShownTip(w->id());
  }
  EXPECT_EQ(tip, "Go somewhere");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kTipDelayMs - 20));

  const std::string dir = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
  const std::string shown = dir + "/sums_tip_shown_" + std::to_string(::getpid()) + ".png";
  const std::string gone = dir + "/sums_tip_gone_" + std::to_string(::getpid()) + ".png";
  ASSERT_TRUE(w->Screenshot(shown));
  EXPECT_GT(TipPixels(shown), 100);

  // On to a button without a tip: it goes at once and none follows.
  backend.HoverAt(w->id(), plain.x + 4, plain.y + 4);
  EXPECT_EQ(backend.ShownTip(w->id()), "");
  std::this_thread::sleep_for(std::chrono::milliseconds(kTipDelayMs + 100));
  EXPECT_EQ(backend.ShownTip(w->id()), "");
  ASSERT_TRUE(w->Screenshot(gone));
  EXPECT_EQ(TipPixels(gone), 0);
  std::remove(shown.c_str());
  std::remove(gone.c_str());
}

}  // namespace
}  // namespace sums::ui
