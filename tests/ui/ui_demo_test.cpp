// End-to-end runs of ui_demo: script mode on the headless backend, and a
// screenshot of the window with every control kind drawn by the SDL backend
// under the offscreen video driver. Each run is a child process under
// `timeout`, with SDL's signal handlers off.
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

struct DemoRun {
  int status;
  std::string out;
};

DemoRun RunDemo(const std::string& env, const std::string& args) {
  const std::string command = "env SDL_NO_SIGNAL_HANDLERS=1 ASAN_OPTIONS=detect_leaks=0 " + env +
                              " timeout -k 5 60 " SUMS_BINARY_DIR "/tools/ui_demo " + args + " 2>&1";
  DemoRun run{-1, {}};
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  std::size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, got);
  run.status = pclose(pipe);
  return run;
}

std::string TempPath(const std::string& name) {
  return std::string(SUMS_BINARY_DIR) + "/ui_demo_test_" + name;
}

std::string WriteScript(const std::string& name, const std::string& text) {
  const std::string path = TempPath(name);
  std::ofstream(path) << text;
  return path;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(UiDemoScript, PlaysUserActionsThroughTheInputPath) {
  const std::string script = WriteScript("script.txt", R"(# every kind of action
wait "Window system demo"
answer No
type "Grace"
key Enter
select 4 3 2
key Down
print 4
print 2
move 60 70
key F2
answer Yes
click "OK"
)");
  const DemoRun run = RunDemo("SUMS_UI_BACKEND=headless", "--script " + script);
  EXPECT_EQ(run.status, 0) << run.out;
  const char* const expected[] = {
      "backend headless\n",
      "control 11 ",  // where each control sits
      "event EVENT:OpenWindow field 0 key 0x0\n",
      // Enter accepts the entry, then presses the default button, whose
      // question the first queued answer (No) answers.
      "event EVENT:Accepted field 2 key 0xd\nname Grace\nevent EVENT:Accepted field 10 key 0xd\nanswer 4\n",
      "event EVENT:Selected field 4 key 0x1\nevent EVENT:NewSelection field 4 key 0x1\ncell 3,2\n",
      // Cells and entries show through their pictures (@s5, @s20).
      // A keyboard move makes the moved-to cell the clicked one.
      "event EVENT:NewSelection field 4 key 0x28\ncell 4,2\n4: row 4 column 2: four\n2: Grace\n",
      "event EVENT:Move field 0 key 0x28\nevent EVENT:Moved field 0 key 0x28\nposition 60,70\n",
      "event EVENT:AlertKey field 4 key 0x71\n",
      "event EVENT:Selected field 10 key 0x1\nevent EVENT:Accepted field 10 key 0x1\nanswer 2\nclosed\n",
  };
  std::size_t from = 0;
  for (const char* part : expected) {
    const auto at = run.out.find(part, from);
    EXPECT_NE(at, std::string::npos) << "missing in order: " << part << "\n--- output ---\n" << run.out;
    if (at != std::string::npos) from = at;
  }
}

TEST(UiDemoScript, ScriptErrorsNameTheLine) {
  const std::string script = WriteScript("bad.txt", "wait \"Window system demo\"\nclick 99\n");
  const DemoRun run = RunDemo("SUMS_UI_BACKEND=headless", "--script " + script);
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.out.find("ui_demo: script line 2: no control 99"), std::string::npos) << run.out;
  const std::string missing = WriteScript("missing.txt", "wait \"Nowhere\" 50\n");
  const DemoRun run2 = RunDemo("SUMS_UI_BACKEND=headless", "--script " + missing);
  EXPECT_NE(run2.out.find("line 1: no window \"Nowhere\" after 50 ms"), std::string::npos) << run2.out;
}

// Reads the pixel at (x, y) as 0xRRGGBB.
unsigned Pixel(SDL_Surface* s, int x, int y) {
  SDL_Surface* rgb = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_RGB888, 0);
  const Uint32 v = static_cast<const Uint32*>(rgb->pixels)[y * (rgb->pitch / 4) + x];
  SDL_FreeSurface(rgb);
  return v & 0xFFFFFF;
}

TEST(SdlOffscreen, ScreenshotOfEveryControlKind) {
  const std::string shot = TempPath("shot.png"), shot2 = TempPath("shot2.png");
  const std::string script = WriteScript(
      "shot.txt", "wait \"Window system demo\"\nselect 4 2 2\nscreenshot \"" + shot + "\"\nclose\n");
  std::remove(shot.c_str());
  const DemoRun run = RunDemo("SDL_VIDEODRIVER=offscreen SUMS_UI_BACKEND=sdl", "--script " + script);
  ASSERT_EQ(run.status, 0) << run.out;
  ASSERT_NE(run.out.find("backend sdl"), std::string::npos) << run.out;
  SDL_Surface* image = IMG_Load(shot.c_str());
  ASSERT_NE(image, nullptr) << IMG_GetError();
  // The window is 300 x 196 dialog units plus a 16-unit toolbar; derive the
  // font's dialog-unit size from the picture's size.
  const int avg = image->w * 4 / 300;
  int height = 0;
  for (int h = 8; h < 40; ++h) {
    if (196 * h / 8 + 16 * h / 8 == image->h) height = h;
  }
  ASSERT_GT(height, 0) << image->w << "x" << image->h;
  auto px = [&](int du) { return du * avg / 4; };
  auto py = [&](int du) { return du * height / 8; };
  const int toolbar = py(16);
  // The selected cell (row 2, column 2) of the focused list is drawn in the
  // selection colour; the list starts at (6,22) with a header row.
  const int row_h = height + 4;
  const int cell_x = px(6) + 1 + px(40) + 3, cell_y = toolbar + py(22) + 1 + row_h + row_h + 2;
  EXPECT_EQ(Pixel(image, cell_x, cell_y), 0x0078D7u);
  // Another cell of that row in the pale row colour, one of another row white.
  EXPECT_EQ(Pixel(image, px(6) + 1 + px(120) + 3, cell_y), 0xCCE4F7u);
  EXPECT_EQ(Pixel(image, px(6) + 1 + px(120) + 3, cell_y + row_h), 0xFFFFFFu);
  // The default button has a black frame.
  EXPECT_EQ(Pixel(image, px(214), toolbar + py(150) + 5), 0x000000u);
  // The image control shows the drawn picture, not the face colour.
  EXPECT_NE(Pixel(image, px(214) + 3, toolbar + py(22) + 3), 0xF0F0F0u);
  // Text was drawn: the label "Name:" has dark pixels.
  int dark = 0;
  for (int y = toolbar + py(6); y < toolbar + py(16); ++y)
    for (int x = px(6); x < px(36); ++x) dark += Pixel(image, x, y) < 0x404040u;
  EXPECT_GT(dark, 10);
  SDL_FreeSurface(image);

  // Offscreen rendering is deterministic: the same script gives the same file.
  const std::string script2 = WriteScript(
      "shot2.txt", "wait \"Window system demo\"\nselect 4 2 2\nscreenshot \"" + shot2 + "\"\nclose\n");
  const DemoRun again = RunDemo("SDL_VIDEODRIVER=offscreen SUMS_UI_BACKEND=sdl", "--script " + script2);
  ASSERT_EQ(again.status, 0) << again.out;
  EXPECT_EQ(ReadFile(shot), ReadFile(shot2));
}

}  // namespace
