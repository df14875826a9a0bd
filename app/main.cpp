// sumsdemo: the program's entry. Reads its options, makes the data directory
// the working directory, then runs start-up, the main procedure and shutdown
// (app/startup.h) and ends through the halt.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "app/sample_data.h"
#include "app/data_directory.h"
#include "app/dictionary.h"
#include "app/main_frame.h"
#include "app/startup.h"
#include "app/sumsdemo_windows.h"
#include "app/tour.h"
#include "classes/error_manager.h"
#include "classes/ini_manager.h"
#include "platform/paths.h"
#include "ui/event.h"
#include "ui/script.h"
#include "ui/thread.h"
#include "ui/window.h"

namespace {

constexpr const char* kVersion = "sumsdemo 1.0 (runtime interface 5.2.0)";

constexpr const char* kUsage =
    "usage: sumsdemo [--data-dir DIR] [--script FILE [--stay]] [--tour DIR] [--no-sample-data]\n"
    "       sumsdemo --help | --version\n"
    "\n"
    "A demonstration of a reusable calculator with its whole runtime.\n"
    "\n"
    "  --data-dir DIR   keep data files, the transaction control file and trace\n"
    "                   logs in DIR (default: $SUMSDEMO_DATA, else\n"
    "                   $XDG_DATA_HOME/sumsdemo, else ~/.local/share/sumsdemo);\n"
    "                   created when missing, and made the working directory\n"
    "  --script FILE    play the user actions in FILE while the program runs and\n"
    "                   end the program when the script ends (unless --stay)\n"
    "  --controls       print a table of every window's controls (what script\n"
    "                   mode's print and select refer to)\n"
    "  --tour DIR       play through every window on the offscreen driver and\n"
    "                   save a screenshot of each into DIR\n"
    "  --help           show this text\n"
    "  --version        show the program's version\n"
    "\n"
    "Environment: SUMS_UI_BACKEND=sdl|headless chooses the window layer\n"
    "(SDL_VIDEODRIVER=offscreen draws without a display); SUMSDEMO_HOME is\n"
    "where INI files live; SUMSDEMO_TRACE_STARTUP=1 prints the start-up and\n"
    "shutdown steps.\n"
    "\n"
    "  --no-sample-data   a first start makes an empty customer file instead of\n"
    "                   filling it with invented sample customers\n"
    "\n"
    "Exit status: 0 when the program ended normally or the script completed,\n"
    "1 when the script failed (its failing line is printed), 2 for a usage\n"
    "error or a runtime fatal error, 3 when the data directory cannot be used.\n";

struct Options {
  std::string data_dir;
  std::string script_file;
  std::string tour_dir;
  bool stay = false;
  bool controls = false;
  bool help = false;
  bool version = false;
};

bool ParseOptions(int argc, char** argv, Options* options, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) {
        *error = arg + " needs a value";
        return false;
      }
      *out = argv[++i];
      return true;
    };
    if (arg == "--help" || arg == "-h") {
      options->help = true;
    } else if (arg == "--version") {
      options->version = true;
    } else if (arg == "--data-dir") {
      if (!value(&options->data_dir)) return false;
    } else if (arg.rfind("--data-dir=", 0) == 0) {
      options->data_dir = arg.substr(11);
    } else if (arg == "--script") {
      if (!value(&options->script_file)) return false;
    } else if (arg.rfind("--script=", 0) == 0) {
      options->script_file = arg.substr(9);
    } else if (arg == "--tour") {
      if (!value(&options->tour_dir)) return false;
    } else if (arg == "--stay") {
      options->stay = true;
    } else if (arg == "--no-sample-data") {
      sums::app::SetSampleDataEnabled(false);
    } else if (arg == "--controls") {
      options->controls = true;
    } else {
      *error = "unknown option " + arg;
      return false;
    }
  }
  return true;
}

// The script player: runs beside the program's threads, never holding the
// runtime lock. When the script ends it closes every window still open so
// that the main procedure returns and the program shuts down.
struct ScriptRun {
  std::string text;
  std::thread player;
  bool ok = true;
  std::string why;
  bool stay = false;

  void Start() {
    player = std::thread([this] {
      sums::ui::ScriptPlayer play(std::cout);
      ok = play.Play(text, &why);
      std::cout.flush();
      if (!ok) std::fprintf(stderr, "sumsdemo: script %s\n", why.c_str());
      if (!ok || !stay) CloseEverything();
    });
  }

  static void CloseEverything() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      auto titles = sums::ui::OpenWindowTitles();
      if (titles.empty()) return;
      if (auto window = sums::ui::FindOpenWindow(titles.back())) {
        auto target = window;
        // Close() from here is carried out by the window's own thread, also
        // while that thread waits in a window opened above this one.
        (void)target->Close();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  int Finish() {
    // The player may still be waiting for a window's thread: wait for it
    // without the runtime lock.
    if (player.joinable()) sums::ui::WithoutRuntimeLock([this] { player.join(); });
    return ok ? 0 : 1;
  }
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::string error;
  // The program fills a new customer file with sample customers unless told
  // not to (--no-sample-data).
  sums::app::SetSampleDataEnabled(true);
  if (!ParseOptions(argc, argv, &options, &error)) {
    std::fprintf(stderr, "sumsdemo: %s\n%s", error.c_str(), kUsage);
    return 2;
  }
  if (options.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (options.controls) {
    std::fputs(sums::app::ControlsTable().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("%s\n", kVersion);
    return 0;
  }

  static ScriptRun script;
  script.stay = options.stay;
  if (!options.tour_dir.empty()) {
    if (!sums::platform::MakeDirectories(options.tour_dir)) {
      std::fprintf(stderr, "sumsdemo: cannot create %s\n", options.tour_dir.c_str());
      return 3;
    }
    // The tour draws real pixels without a display.
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("SUMS_UI_BACKEND", "sdl", 1);
    // The program works in its data directory: the pictures go where the
    // folder was named from.
    std::error_code ignored;
    const std::string folder = std::filesystem::absolute(options.tour_dir, ignored).string();
    script.text = sums::app::TourScript(folder.empty() ? options.tour_dir : folder);
    options.script_file = "(tour)";
  } else if (!options.script_file.empty()) {
    std::ifstream in(options.script_file, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "sumsdemo: cannot read the script %s\n", options.script_file.c_str());
      return 2;
    }
    std::ostringstream text;
    text << in.rdbuf();
    script.text = text.str();
  }

  // The data directory is settled before anything starts, so a directory
  // that cannot be used is reported before any window opens.
  const std::string data_dir = sums::app::ChooseDataDirectory(options.data_dir);
  if (!sums::app::PrepareDataDirectory(data_dir, &error)) {
    std::fprintf(stderr, "sumsdemo: %s\n", error.c_str());
    return 3;
  }
  sums::app::TraceStep("data directory " + data_dir);

  sums::app::Program program;
  program.application.errors = &sums::classes::GlobalErrors();
  program.application.ini = &sums::classes::GlobalIni();
  program.application.ini_file = "sumsdemo.INI";
  program.application.start_dictionary = sums::app::StartDictionary;
  program.application.shutdown_dictionary = sums::app::ShutdownDictionary;
  program.application.main_procedure = sums::app::Main;
  const bool scripted = !options.script_file.empty();
  program.before_main = [scripted] {
    if (scripted) script.Start();
  };
  program.after_main = [scripted] { return scripted ? script.Finish() : 0; };
  sums::app::RunProgram(program);
}
