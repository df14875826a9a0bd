// Window declarations and popup menu texts from arbitrary bytes: parsing must
// never crash, and a declaration that parses must open (headless), take some
// input and close without fault.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ui/input.h"
#include "ui/popup_menu.h"
#include "ui/thread.h"
#include "ui/window.h"

namespace {

class FuzzRows : public sums::ui::ListSource {
 public:
  int Rows() const override { return 40; }
  std::string Cell(int row, int field) const override { return std::to_string(row * 100 + field); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace sums::ui;
  static const bool attached = AttachFirstThread() == 1;
  (void)attached;
  const std::string text(reinterpret_cast<const char*>(data), size);
  ParseMenuText(text);
  WindowDecl decl;
  std::string error;
  if (!ParseWindowDeclaration(text, &decl, &error)) return 0;
  char value[8] = "x";
  Bindings bindings;
  for (const auto& c : decl.controls) {
    if (c.kind == ControlKind::List)
      bindings.BindList(c.use, std::make_shared<FuzzRows>());
    else if (!c.use.empty())
      bindings.BindCString(c.use, value, sizeof value);
  }
  auto window = OpenWindow(decl, bindings);
  if (!window) return 0;
  // A few inputs spread over the window, then leave the loop.
  for (size_t i = 0; i + 1 < size && i < 32; i += 2) {
    InputEvent in;
    in.kind = static_cast<InputEvent::Kind>(data[i] % 10);
    in.x = data[i + 1] * 3;
    in.y = data[i] * 2;
    in.key = data[i + 1];
    in.ch = data[i];
    in.double_click = data[i] & 1;
    DeliverInput(window->id(), in);
  }
  PostEvent(event::Notify);
  Accept([] { return CurrentEvent() == event::Notify ? LoopAction::Break : LoopAction::Cycle; });
  window->Close();
  return 0;
}
