// The sumsdemo program itself: script mode's exit status and printing, and
// the tour's offscreen screenshots compared with the committed pictures in
// docs/screenshots (a broken layout or a missing glyph fails).
#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "app/tour.h"

namespace {

// Holds the status -1 when popen fails or the child did not exit normally, such as when killed by
// a signal.
struct ProgramRun {
  int status = -1;
  std::string out;
};

// Removes and recreates the directory through the shell; the pid in the name keeps parallel test
// processes apart.
std::string TempDir(const std::string& name) {
  const char* tmp = std::getenv("TMPDIR");
  const std::string dir =
      std::string(tmp && *tmp ? tmp : "/tmp") + "/sums_program_" + name + "_" + std::to_string(::getpid());
  std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str());
  return dir;
}

// Puts home and data under `home`, adds `env`, and wraps the binary in `timeout -k 5 120` so a
// hung run ends. Stderr is merged into `out`.
ProgramRun Sumsdemo(const std::string& env, const std::string& args, const std::string& home) {
  const std::string command = "env SUMSDEMO_HOME='" + home + "' SUMSDEMO_DATA='" + home + "/data' " + env +
                              " timeout -k 5 120 " SUMS_BINARY_DIR "/app/sumsdemo " + args + " 2>&1";
  ProgramRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// A failing line gives exit status 1 and a message naming its line number.
TEST(SumsdemoScript, PrintsByVariableNameAndReportsTheFailingLine) {
  const std::string home = TempDir("script");
  const std::string script = home + "/s.txt";
  std::ofstream(script)
      << "wait \"Calculator Procedure Demonstration\"\n"
         "click 3\nwait \"Calculator\"\nselect ButtonQueue 2 1\nselect ButtonQueue 4 6\n"
         "select ButtonQueue 3 3\nselect ButtonQueue 1 6\nprint Display\nprint ButtonQueue\n"
         "click \"OK\"\nwaitclose \"Calculator\"\n";
  ProgramRun run = Sumsdemo("SUMS_UI_BACKEND=headless", "--script " + script, home);
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("Display: 42\nButtonQueue: row 1 column 6: =\n"), std::string::npos) << run.out;

  std::ofstream(script) << "wait \"Calculator Procedure Demonstration\"\nprint NoSuchVariable\n";
  run = Sumsdemo("SUMS_UI_BACKEND=headless", "--script " + script, home);
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_NE(run.out.find("line 2: no control NoSuchVariable"), std::string::npos) << run.out;
}

// Copies BytesPerPixel bytes of the pixel and unpacks it with the surface's format, returning red,
// green and blue packed as 0xRRGGBB.
std::uint32_t Pixel(SDL_Surface* s, int x, int y) {
  const auto* row = static_cast<const std::uint8_t*>(s->pixels) + y * s->pitch;
  std::uint32_t v = 0;
  std::memcpy(&v, row + x * s->format->BytesPerPixel, s->format->BytesPerPixel);
  std::uint8_t r, g, b;
  SDL_GetRGB(v, s->format, &r, &g, &b);
  return (std::uint32_t(r) << 16) | (std::uint32_t(g) << 8) | b;
}

TEST(SumsdemoTour, ScreenshotsMatchTheCommittedPictures) {
  const std::string home = TempDir("tour");
  const ProgramRun run = Sumsdemo("", "--tour " + home + "/shots", home);
  ASSERT_EQ(run.status, 0) << run.out;
  for (const auto& shot : sums::app::TourShots()) {
    const std::string made = home + "/shots/" + shot.file;
    const std::string reference = std::string(SUMS_SOURCE_DIR) + "/docs/screenshots/" + shot.file;
    SDL_Surface* a = IMG_Load(made.c_str());
    SDL_Surface* b = IMG_Load(reference.c_str());
    ASSERT_NE(a, nullptr) << made;
    ASSERT_NE(b, nullptr) << reference;
    // Both pictures are converted to one format so their pixel values compare directly.
    SDL_Surface* sa = SDL_ConvertSurfaceFormat(a, SDL_PIXELFORMAT_RGB888, 0);
    SDL_Surface* sb = SDL_ConvertSurfaceFormat(b, SDL_PIXELFORMAT_RGB888, 0);
    ASSERT_TRUE(sa && sb);
    EXPECT_EQ(sa->w, sb->w) << shot.file;
    EXPECT_EQ(sa->h, sb->h) << shot.file;
    if (sa->w == sb->w && sa->h == sb->h) {
      // Rendering is deterministic; the tolerance only absorbs a few
      // anti-aliased pixels. One missing glyph changes far more.
      int differ = 0;
      for (int y = 0; y < sa->h; ++y) {
        for (int x = 0; x < sa->w; ++x) {
          const std::uint32_t p = Pixel(sa, x, y), q = Pixel(sb, x, y);
          int worst = 0;
          // Shifts 0, 8 and 16 pick blue, green and red, and `worst` keeps the largest channel
          // gap. A pixel counts as different only when that gap exceeds 40.
          for (int shift = 0; shift <= 16; shift += 8)
            worst = std::max(worst, std::abs(int((p >> shift) & 0xFF) - int((q >> shift) & 0xFF)));
          differ += worst > 40;
        }
      }
      // For example, an 800 by 600 shot may have up to 96 differing pixels.
      EXPECT_LE(differ, sa->w * sa->h / 5000) << shot.file << ": " << differ << " pixels differ";
    }
    SDL_FreeSurface(sa);
    SDL_FreeSurface(sb);
    SDL_FreeSurface(a);
    SDL_FreeSurface(b);
  }
}

}  // namespace
