// What the program's in-process tests share: the headless backend, a
// scratch folder that is both the current directory and SUMSDEMO_HOME, and
// running the program's main procedure while a script player drives it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "app/main_frame.h"
#include "ui/native/headless/headless_backend.h"
#include "ui/script.h"
#include "ui/thread.h"
#include "ui/window.h"

namespace sums::app::test {

// Installs a fresh headless backend on the first thread and returns it.
inline ui::HeadlessBackend* UseHeadless() {
  ui::AttachFirstThread();
  auto backend = std::make_unique<ui::HeadlessBackend>();
  ui::HeadlessBackend* headless = backend.get();
  ui::SetBackend(std::move(backend));
  return headless;
}

// An empty folder of this process named after `name`, made the current
// directory and SUMSDEMO_HOME until the object goes; the data files and the
// INI files of a test land there.
class ScratchHome {
 public:
  explicit ScratchHome(const std::string& name) {
    const char* tmp = std::getenv("TMPDIR");
    dir_ = std::string(tmp ? tmp : "/tmp") + "/sums_" + name + "_" + std::to_string(::getpid());
    std::system(("rm -rf '" + dir_ + "' && mkdir -p '" + dir_ + "'").c_str());
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd)) old_cwd_ = cwd;
    entered_ = ::chdir(dir_.c_str()) == 0;
    setenv("SUMSDEMO_HOME", dir_.c_str(), 1);
  }
  ~ScratchHome() {
    if (!old_cwd_.empty()) (void)!::chdir(old_cwd_.c_str());
  }
  ScratchHome(const ScratchHome&) = delete;
  ScratchHome& operator=(const ScratchHome&) = delete;

  bool entered() const { return entered_; }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_, old_cwd_;
  bool entered_ = false;
};

// Runs Main on this thread while `steps` run on a player thread; afterwards
// every window still open is closed and the demonstration windows' threads
// have ended with their windows.
inline void RunMainWith(std::ostream& printed, const std::function<void(ui::ScriptPlayer&)>& steps) {
  std::thread player([&] {
    ui::ScriptPlayer play(printed, 5000);
    steps(play);
    for (int pass = 0; pass < 100; ++pass) {
      auto titles = ui::OpenWindowTitles();
      if (titles.empty()) break;
      if (auto w = ui::FindOpenWindow(titles.back())) w->Close();
    }
  });
  Main();
  ui::WithoutRuntimeLock([&] {
    player.join();
    for (int i = 0; i < 500 && !ui::OpenWindowTitles().empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  });
}

}  // namespace sums::app::test
