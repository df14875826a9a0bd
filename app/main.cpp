// sumsdemo: the desktop program. The application frame with its toolbar, the
// demonstration window beside it and every calculator started from them.
//
//   sumsdemo [--script FILE [--stay]] [--tour DIR]
//
// --script FILE  plays the script's user actions (see ui/script.h) while the
//                program runs; the program ends when the script ends, unless
//                --stay. Exit status 0 when the script completed, 1 with the
//                failing line on stderr otherwise.
// --tour DIR     plays through every window on the offscreen driver and saves
//                a screenshot of each into DIR.
// The backend follows SUMS_UI_BACKEND / SDL_VIDEODRIVER (ui/native/sdl).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "app/main_frame.h"
#include "app/sumsdemo_windows.h"
#include "app/tour.h"
#include "platform/paths.h"
#include "ui/native/sdl/sdl_backend.h"
#include "ui/script.h"
#include "ui/thread.h"
#include "ui/window.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: sumsdemo [--script FILE [--stay]] [--tour DIR]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace sums;
  std::string script_file, tour_dir;
  bool stay = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--script") && i + 1 < argc) {
      script_file = argv[++i];
    } else if (!std::strcmp(argv[i], "--tour") && i + 1 < argc) {
      tour_dir = argv[++i];
    } else if (!std::strcmp(argv[i], "--stay")) {
      stay = true;
    } else {
      return Usage();
    }
  }
  std::string script;
  if (!tour_dir.empty()) {
    if (!platform::MakeDirectories(tour_dir)) {
      std::fprintf(stderr, "sumsdemo: cannot create %s\n", tour_dir.c_str());
      return 1;
    }
    // The tour draws real pixels without a display.
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("SUMS_UI_BACKEND", "sdl", 1);
    script = app::TourScript(tour_dir);
  } else if (!script_file.empty()) {
    std::ifstream in(script_file);
    if (!in) {
      std::fprintf(stderr, "sumsdemo: cannot read %s\n", script_file.c_str());
      return 1;
    }
    std::ostringstream text;
    text << in.rdbuf();
    script = text.str();
  }

  ui::AttachFirstThread();
  const std::string backend = ui::InstallBackendFromEnvironment();
  if (!tour_dir.empty() && backend != "sdl") {
    std::fprintf(stderr, "sumsdemo: the tour needs the SDL offscreen driver\n");
    return 1;
  }
  if (!app::DeclareSumsdemoWindows()) return 1;

  std::thread player;
  bool script_ok = true;
  if (!script.empty()) {
    player = std::thread([&] {
      ui::ScriptPlayer play(std::cout);
      std::string why;
      if (!play.Play(script, &why)) {
        script_ok = false;
        std::fprintf(stderr, "sumsdemo: script %s\n", why.c_str());
      }
      if (!script_ok || !stay) {
        // The program ends with the script: close the frame's calculators
        // and the frame, which ends Main.
        for (int pass = 0; pass < 200; ++pass) {
          auto frame = ui::FindOpenWindow(app::kFrameTitle);
          if (!frame) break;
          auto titles = ui::OpenWindowTitles();
          std::shared_ptr<ui::Window> newest;
          for (auto it = titles.rbegin(); it != titles.rend() && !newest; ++it) {
            auto w = ui::FindOpenWindow(*it);
            if (w && w->owner_thread() == frame->owner_thread()) newest = w;
          }
          if (newest) newest->Close();
        }
      }
    });
  }

  app::Main();
  app::CloseRemainingWindows();
  if (player.joinable()) ui::WithoutRuntimeLock([&] { player.join(); });
  ui::SetBackend(nullptr);
  return script_ok ? 0 : 1;
}
