// ui_demo: opens one declared window holding every kind of control and
// prints each event its loop receives ("event EVENT:Accepted field 7 key
// 0x1"). With --script FILE it plays the script's user actions through the
// same input path as the mouse and keyboard. With --browse the list is a
// browse list: it holds only the rows in view, its scroll events move them
// (printing "top N"), its thumb shows where they are, and a right click or
// double click prints "alert 0x82 row R" / "alert 0x5 row R".
//
//   ui_demo [--browse] [--script FILE] [--screenshot FILE.png]
// The backend is chosen by SUMS_UI_BACKEND (sdl or headless); SDL honours
// SDL_VIDEODRIVER (offscreen renders without a display).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "ui/native/sdl/sdl_backend.h"
#include "ui/script.h"
#include "ui/thread.h"
#include "ui/window.h"

namespace {

using namespace sums::ui;

constexpr const char* kDeclaration = R"(
! The demonstration window: one control of every kind.
WINDOW "Window system demo" AT(40,40,300,196) FONT("MS Sans Serif",8) ALRT(0x71)
TOOLBAR
  BUTTON "New" AT(2,2,30,12) TIP("Start again")
  BUTTON "Help" AT(34,2,30,12) TIP("What this is")
END
  TEXT "&Name:" AT(6,6,30,10)
  ENTRY AT(40,4,90,12) USE(name) PICTURE("@s20")
  TEXT "Comic caption" AT(140,6,80,10) FONT("Comic Sans MS",10)
  LIST AT(6,22,200,70) USE(grid) FORMAT("40C|_~Key~@s5@40C|_~Name~@s5@40R|_~Value~@s5@40L|_~Note~@s5@")
  IMAGE "" AT(214,22,76,56)
  BOX "Options" AT(6,98,200,40)
  BUTTON "&Root" AT(14,108,40,14)
  BUTTON "symbols" AT(60,108,60,14) FONT("Symbol",10)
  BUTTON "Arial Black" AT(126,108,74,14) FONT("Arial Black",8)
  BUTTON "&OK" AT(214,150,36,14) DEFAULT
  BUTTON "Cancel" AT(254,150,36,14)
)";

// Thirty rows; in browse mode only the `shown` rows from `top` are in the
// list at a time, the way a browse keeps a sliding window of records.
class Grid : public ListSource {
 public:
  static constexpr int kAll = 30;
  int top = 0, shown = 0;  // shown 0: all rows are in the list
  int Rows() const override { return shown ? std::min(shown, kAll - top) : kAll; }
  std::string Cell(int in_list, int field) const override {
    const int row = in_list + top;
    static const char* const names[] = {"one", "two", "three", "four", "five", "six"};
    switch (field) {
      case 0:
        return std::to_string(row + 1);
      case 1:
        return names[row % 6];
      case 2:
        return std::to_string((row + 1) * 125);
      default:
        return row % 3 == 0 ? "note" : "";
    }
  }
};

// A small picture drawn here: a 64x48 24-bit BMP with a gradient and a ring.
std::string WriteLogo() {
  const int w = 64, h = 48;
  const int row = w * 3;  // already a multiple of 4
  std::string bmp(54 + row * h, '\0');
  auto put32 = [&](int at, unsigned v) {
    for (int i = 0; i < 4; ++i) bmp[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  bmp[0] = 'B';
  bmp[1] = 'M';
  put32(2, static_cast<unsigned>(bmp.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, w);
  put32(22, h);
  bmp[26] = 1;
  bmp[28] = 24;
  put32(34, row * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int dx = x - w / 2, dy = y - h / 2, d2 = dx * dx + dy * dy;
      const bool ring = d2 > 14 * 14 && d2 < 19 * 19;
      char* p = &bmp[54 + y * row + x * 3];
      p[0] = static_cast<char>(ring ? 40 : 120 + x * 2);  // blue
      p[1] = static_cast<char>(ring ? 160 : 60 + y * 3);  // green
      p[2] = static_cast<char>(ring ? 230 : 40);          // red
    }
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string path =
      std::string(tmp && *tmp ? tmp : "/tmp") + "/sums_ui_demo_logo_" + std::to_string(getpid()) + ".bmp";
  std::ofstream(path, std::ios::binary) << bmp;
  return path;
}

}  // namespace

int main(int argc, char** argv) {
  std::string script_file, screenshot;
  bool browse = false;  // the list as a browse: the demo moves its rows
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--script") && i + 1 < argc) {
      script_file = argv[++i];
    } else if (!std::strcmp(argv[i], "--screenshot") && i + 1 < argc) {
      screenshot = argv[++i];
    } else if (!std::strcmp(argv[i], "--browse")) {
      browse = true;
    } else {
      std::fprintf(stderr, "usage: ui_demo [--browse] [--script FILE] [--screenshot FILE.png]\n");
      return 2;
    }
  }
  std::string script;
  if (!script_file.empty()) {
    std::ifstream in(script_file);
    if (!in) {
      std::fprintf(stderr, "ui_demo: cannot read %s\n", script_file.c_str());
      return 1;
    }
    std::ostringstream text;
    text << in.rdbuf();
    script = text.str();
  }
  AttachFirstThread();
  const std::string backend = InstallBackendFromEnvironment();
  std::string error;
  WindowDecl decl;
  if (!ParseWindowDeclaration(kDeclaration, &decl, &error)) {
    std::fprintf(stderr, "ui_demo: %s\n", error.c_str());
    return 1;
  }
  const std::string logo = WriteLogo();
  for (auto& c : decl.controls) {
    if (c.kind == ControlKind::Image) c.text = logo;
    // Symbol font codes: square root, multiplication sign, fraction slash.
    if (c.text == "symbols") c.text = "\xD6  \xB4  \xA4";
    if (browse && c.kind == ControlKind::List) {
      c.browse = c.vscroll = true;
      c.alert_keys = {0x82, 5};  // right click and double click
    }
  }
  char name[20] = "Ada";  // a CSTRING(20)
  Bindings bindings;
  bindings.BindCString("name", name, sizeof name);
  auto grid = std::make_shared<Grid>();
  bindings.BindList("grid", grid);
  auto window = OpenWindow(decl, bindings);
  if (!window) {
    std::fprintf(stderr, "ui_demo: the window cannot be opened (error %d: %s)\n", LastWindowError(),
                 OpenProblem().c_str());
    std::remove(logo.c_str());
    return 1;
  }
  std::printf("backend %s\n", backend.c_str());
  // Where each control sits (client pixels of its centre), for tools that
  // drive the window from outside.
  for (const auto& c : decl.controls) {
    const Rect r = window->ControlPixels(c.field);
    std::printf("control %d %d,%d\n", c.field, r.x + r.width / 2, r.y + r.height / 2);
  }
  std::fflush(stdout);

  std::thread player;
  bool script_ok = true;
  if (!script.empty()) {
    player = std::thread([&] {
      ScriptPlayer play(std::cout);
      std::string why;
      if (!play.Play(script, &why)) {
        script_ok = false;
        std::fprintf(stderr, "ui_demo: script %s\n", why.c_str());
        PostEvent(event::CloseDown, 0, 1);
      }
    });
  }
  const int ok_field = 10, cancel_field = 11;
  Accept([&] {
    const EventNumber e = CurrentEvent();
    std::printf("event %s field %d key 0x%x\n", EventName(e).c_str(), CurrentField(), CurrentKeyCode());
    if (e == event::OpenWindow && !screenshot.empty()) {
      const bool saved = window->Screenshot(screenshot);
      std::printf("screenshot %s %s\n", screenshot.c_str(), saved ? "saved" : "failed");
      PostEvent(event::CloseDown);
    }
    if (browse && e == event::OpenWindow) {
      grid->shown = static_cast<int>(GetPropertyNumber(4, prop::VisibleRows));
      Display(4);
    }
    if (browse && CurrentField() == 4 && e >= event::ScrollUp && e <= event::ScrollBottom) {
      // The program moves the rows; the list only reported the scroll.
      const int last = Grid::kAll - grid->shown;
      const int page = grid->shown;
      int top = grid->top;
      if (e == event::ScrollUp) --top;
      if (e == event::ScrollDown) ++top;
      if (e == event::PageUp) top -= page;
      if (e == event::PageDown) top += page;
      if (e == event::ScrollTop) top = 0;
      if (e == event::ScrollBottom) top = last;
      grid->top = std::clamp(top, 0, std::max(0, last));
      SetProperty(4, prop::Thumb, std::to_string(last > 0 ? grid->top * 100 / last : 0));
      Display(4);
      std::printf("top %d\n", grid->top + 1);
    }
    if (browse && CurrentField() == 4 && e == event::ScrollDrag) {
      const int last = std::max(0, Grid::kAll - grid->shown);
      grid->top = static_cast<int>(GetPropertyNumber(4, prop::Thumb)) * last / 100;
      Display(4);
      std::printf("top %d\n", grid->top + 1);
    }
    if (e == event::AlertKey && CurrentField() == 4) {
      std::printf("alert 0x%x row %lld\n", CurrentKeyCode(),
                  static_cast<long long>(GetPropertyNumber(4, prop::MouseRow)));
    }
    if (e == event::NewSelection) {
      std::printf("cell %lld,%lld\n", static_cast<long long>(GetPropertyNumber(4, prop::ClickedRow)),
                  static_cast<long long>(GetPropertyNumber(4, prop::ClickedColumn)));
    }
    if (e == event::Accepted && CurrentField() == 2) std::printf("name %s\n", name);
    if (e == event::Moved) {
      Rect at;
      GetPosition(&at);
      std::printf("position %d,%d\n", at.x, at.y);
    }
    std::fflush(stdout);
    if (e == event::Accepted && CurrentField() == ok_field) {
      const unsigned answer = Message("Close the demonstration?", "Window system demo", 2 | 4, 2);
      std::printf("answer %u\n", answer);
      std::fflush(stdout);
      if (answer == 2) CloseCurrentWindow();
    }
    if (e == event::Accepted && CurrentField() == cancel_field) CloseCurrentWindow();
    return LoopAction::Continue;
  });
  std::printf("closed\n");
  std::fflush(stdout);
  if (player.joinable()) WithoutRuntimeLock([&] { player.join(); });
  std::remove(logo.c_str());
  SetBackend(nullptr);
  return script_ok ? 0 : 1;
}
