// Placeholder for the main procedure: the application frame (with its
// toolbar, the demonstration window and the calculators) is not built yet.
// Until it is, the program shows a window that says so and returns when it
// is closed, so that start-up and shutdown run their whole course.
#include "app/main_frame.h"

#include <cstdio>
#include <string>

#include "ui/declaration.h"
#include "ui/window.h"

namespace sums::app {

namespace {

constexpr const char* kPlaceholder = R"(
WINDOW "sumsdemo" AT(60,60,220,70) FONT("MS Sans Serif",8)
  TEXT "The main frame is not built yet." AT(10,10,200,10)
  TEXT "Close this window to end the program." AT(10,24,200,10)
  BUTTON "&Close" AT(164,48,46,14) DEFAULT
)";

}  // namespace

void Main() {
  ui::WindowDecl decl;
  std::string error;
  if (!ui::ParseWindowDeclaration(kPlaceholder, &decl, &error)) {
    std::fprintf(stderr, "sumsdemo: %s\n", error.c_str());
    return;
  }
  auto window = ui::OpenWindow(decl);
  if (!window) return;
  const int close_field = 3;
  (void)ui::Accept([&] {
    if (ui::CurrentEvent() == ui::event::Accepted && ui::CurrentField() == close_field)
      ui::CloseCurrentWindow();
    return ui::LoopAction::Continue;
  });
}

}  // namespace sums::app
