// The sumsdemo program on SDL's offscreen driver, each figure beside the
// bare-SDL peer measured in the same run (a process that opens one declared
// window, as bench/event_bench does):
//
//  1. process start -> the frame and the demonstration window both presented
//     (goal < 150 ms), against process start -> one bare window presented;
//  2. a click on "Try :->" -> the calculator's first frame presented (goal
//     < 30 ms), against opening one bare window in a running process;
//  3. a cell click -> the display redrawn (goal < 2 ms), against a click on
//     a bare window's button handled and drawn;
//  4. resident memory with the frame, the demonstration window and three
//     calculators open (goal < 40 MB), against the bare window's process.
// Times are best of several runs; the machine is shared, so compare ratios.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include "app/main_frame.h"
#include "app/sumsdemo_windows.h"
#include "ui/input.h"
#include "ui/native/sdl/sdl_backend.h"
#include "ui/script.h"
#include "ui/thread.h"
#include "ui/window.h"

namespace {

using namespace sums;
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

long ResidentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

bool StartSdl() {
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  setenv("SDL_NO_SIGNAL_HANDLERS", "1", 1);
  ui::AttachFirstThread();
  std::string error;
  auto backend = ui::MakeSdlBackend(&error);
  if (!backend) {
    std::printf("error %s\n", error.c_str());
    return false;
  }
  ui::SetBackend(std::move(backend));
  return true;
}

const char* const kBare = R"(
WINDOW "Bare" AT(0,0,200,120) FONT("MS Sans Serif",8)
  TEXT "Value:" AT(4,4,30,10)
  BUTTON "&OK" AT(150,100,40,14) DEFAULT
)";

// Runs `call` on the window's thread and waits for it.
void OnWindow(const std::shared_ptr<ui::Window>& window, const std::function<void()>& call) {
  std::promise<void> done;
  if (!ui::QueueWindowCall(window->id(), [&] {
        call();
        done.set_value();
      }))
    return;
  done.get_future().wait();
}

// A click at the centre of a control (or of a list cell), through the same
// input path as the mouse.
void Click(const std::shared_ptr<ui::Window>& window, int field, int row = 0, int column = 0) {
  int x = 0, y = 0;
  OnWindow(window, [&] {
    if (row) {
      window->CellPixels(field, row, column, &x, &y);
    } else {
      const ui::Rect r = window->ControlPixels(field);
      x = r.x + r.width / 2;
      y = r.y + r.height / 2;
    }
  });
  ui::InputEvent in;
  in.kind = ui::InputEvent::MouseDown;
  in.x = x;
  in.y = y;
  ui::DeliverInput(window->id(), in);
  in.kind = ui::InputEvent::MouseUp;
  ui::DeliverInput(window->id(), in);
}

// Returns when the backend has drawn every update handed to it.
void WaitDrawn() {
  ui::CurrentBackend().Flush();
}

std::shared_ptr<ui::Window> WaitFor(const char* title, Clock::time_point deadline) {
  for (;;) {
    if (auto w = ui::FindOpenWindow(title)) return w;
    if (Clock::now() > deadline) return nullptr;
    std::this_thread::yield();
  }
}

// Child: one bare window; prints when it is presented and its memory.
int BareChild() {
  if (!StartSdl()) return 1;
  ui::WindowDecl decl;
  std::string error;
  ui::ParseWindowDeclaration(kBare, &decl, &error);
  auto window = ui::OpenWindow(decl);
  if (!window) return 1;
  std::printf("presented %ld\n", ResidentKb());
  std::fflush(stdout);
  // In-process peers: another bare window opened, and a button click on it
  // handled and drawn.
  double open_best = 1e9, click_best = 1e9;
  for (int i = 0; i < 20; ++i) {
    const auto start = Clock::now();
    auto second = ui::OpenWindow(decl);
    WaitDrawn();
    open_best = std::min(open_best, Ms(Clock::now() - start));
    if (second) second->Close();
  }
  std::thread clicker([&] {
    for (int i = 0; i < 50; ++i) {
      const auto start = Clock::now();
      Click(window, 2);
      OnWindow(window, [] {});
      WaitDrawn();
      click_best = std::min(click_best, Ms(Clock::now() - start));
    }
    window->Close();
  });
  ui::Accept([] { return ui::LoopAction::Continue; });
  ui::WithoutRuntimeLock([&] { clicker.join(); });
  std::printf("open %.3f click %.3f\n", open_best, click_best);
  std::fflush(stdout);
  _exit(0);
}

// Child: the program. Prints when the frame and the demonstration window are
// both presented, then the click figures and the memory with three
// calculators open.
int ProgramChild() {
  if (!StartSdl()) return 1;
  app::DeclareSumsdemoWindows();
  std::thread driver([] {
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    auto frame = WaitFor(app::kFrameTitle, deadline);
    auto demo = WaitFor(app::kDemoTitle, deadline);
    if (!frame || !demo) {
      std::printf("error the windows did not open\n");
      std::fflush(stdout);
      _exit(1);
    }
    std::printf("presented\n");
    std::fflush(stdout);
    OnWindow(demo, [] {});
    // Try :-> to the calculator's first frame; a cell click to the display.
    double open_best = 1e9, cell_best = 1e9;
    for (int i = 0; i < 10; ++i) {
      const auto start = Clock::now();
      Click(demo, 1);
      auto calc = WaitFor(app::kCalculatorTitle, Clock::now() + std::chrono::seconds(10));
      if (!calc) break;
      open_best = std::min(open_best, Ms(Clock::now() - start));
      OnWindow(calc, [] {});
      for (int k = 0; k < 10; ++k) {
        const auto at = Clock::now();
        Click(calc, 3, 3 + k % 3, 1 + k % 4);
        OnWindow(calc, [] {});
        WaitDrawn();
        cell_best = std::min(cell_best, Ms(Clock::now() - at));
      }
      calc->Close();
      while (ui::FindOpenWindow(app::kCalculatorTitle)) std::this_thread::yield();
      OnWindow(demo, [] {});
    }
    // Three calculators: one from a second demonstration window, one from
    // the first, one standalone on the frame's thread.
    Click(frame, -1);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Click(demo, 2);
    WaitFor(app::kCalculatorTitle, Clock::now() + std::chrono::seconds(10));
    for (const auto& title : ui::OpenWindowTitles()) (void)title;
    std::shared_ptr<ui::Window> other;
    {
      // The newest demonstration window is the second one.
      other = ui::FindOpenWindow(app::kDemoTitle);
    }
    if (other && other != demo) Click(other, 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Click(frame, -2);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int calculators = 0;
    for (const auto& title : ui::OpenWindowTitles()) calculators += title == app::kCalculatorTitle;
    std::printf("open %.3f cell %.3f memory %ld calculators %d\n", open_best, cell_best, ResidentKb(),
                calculators);
    std::fflush(stdout);
    _exit(0);
  });
  app::Main();
  driver.join();
  return 0;
}

struct ChildRun {
  double start_ms = 0;
  std::string out;
};

ChildRun RunChild(const std::string& self, const char* mode) {
  ChildRun run;
  const auto start = Clock::now();
  FILE* child = popen(("'" + self + "' " + mode + " 2>&1").c_str(), "r");
  if (!child) return run;
  char line[512];
  while (std::fgets(line, sizeof line, child)) {
    if (std::strncmp(line, "presented", 9) == 0 && run.start_ms == 0) run.start_ms = Ms(Clock::now() - start);
    run.out += line;
  }
  pclose(child);
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && !std::strcmp(argv[1], "--bare")) return BareChild();
  if (argc > 1 && !std::strcmp(argv[1], "--program")) return ProgramChild();
  char self[4096];
  const ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
  if (len <= 0) return 1;
  self[len] = '\0';
  const int runs = std::getenv("SUMS_BENCH_QUICK") ? 2 : 5;
  double bare_start = 1e9, program_start = 1e9, bare_open = 1e9, program_open = 1e9, bare_click = 1e9,
         program_cell = 1e9;
  long bare_kb = 0, program_kb = 0;
  int calculators = 0;
  for (int i = 0; i < runs; ++i) {
    // The two sides take turns at going first.
    for (int side = 0; side < 2; ++side) {
      const bool bare = (i + side) % 2 == 0;
      const ChildRun run = RunChild(self, bare ? "--bare" : "--program");
      if (run.start_ms == 0) {
        std::printf("%s child failed: %s\n", bare ? "bare" : "program", run.out.c_str());
        return 1;
      }
      double open = 0, click = 0;
      long kb = 0;
      int n = 0;
      if (bare) {
        bare_start = std::min(bare_start, run.start_ms);
        std::sscanf(run.out.c_str(), "presented %ld", &kb);
        bare_kb = std::max(bare_kb, kb);
        const auto at = run.out.find("open ");
        if (at != std::string::npos &&
            std::sscanf(run.out.c_str() + at, "open %lf click %lf", &open, &click) == 2) {
          bare_open = std::min(bare_open, open);
          bare_click = std::min(bare_click, click);
        }
      } else {
        program_start = std::min(program_start, run.start_ms);
        const auto at = run.out.find("open ");
        if (at != std::string::npos &&
            std::sscanf(run.out.c_str() + at, "open %lf cell %lf memory %ld calculators %d", &open, &click,
                        &kb, &n) == 4) {
          program_open = std::min(program_open, open);
          program_cell = std::min(program_cell, click);
          program_kb = std::max(program_kb, kb);
          calculators = n;
        }
      }
    }
  }
  std::printf(
      "start -> frame and demonstration window presented %8.1f ms  bare window %6.1f ms  ratio %.2f  (goal < "
      "150 ms)\n",
      program_start, bare_start, program_start / bare_start);
  std::printf(
      "Try :-> -> calculator presented                   %8.2f ms  bare window %6.2f ms  ratio %.2f  (goal < "
      "30 ms)\n",
      program_open, bare_open, program_open / bare_open);
  std::printf(
      "cell click -> display redrawn                     %8.3f ms  bare click  %6.3f ms  ratio %.2f  (goal < "
      "2 ms)\n",
      program_cell, bare_click, program_cell / bare_click);
  std::printf(
      "resident memory, frame + demo + %d calculators    %8.1f MB  bare window %6.1f MB  ratio %.2f  (goal < "
      "40 MB)\n",
      calculators, program_kb / 1024.0, bare_kb / 1024.0, double(program_kb) / double(bare_kb ? bare_kb : 1));
  return 0;
}
