// Connects the window system to the runtime's services: the string stack
// moves with the running thread, text parameters of new threads land on
// their string stack, and entries and list cells format through display
// pictures. (Window errors are posted straight into the runtime's error
// state, which is already per thread.)
#include <memory>
#include <mutex>

#include "runtime/error.h"
#include "runtime/picture.h"
#include "runtime/string_stack.h"
#include "ui/thread.h"
#include "ui/window.h"

namespace sums::ui {

void WireRuntimeServices() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The string stack is one process-wide stack that belongs to the thread
    // holding the runtime lock; the error state is already per thread.
    RegisterThreadState(ThreadStateHook{[] {
                                          auto state = std::make_shared<StringStackState>();
                                          TheStringStack().SaveState(state.get());
                                          return std::static_pointer_cast<void>(state);
                                        },
                                        [](const std::shared_ptr<void>& saved) {
                                          if (saved) {
                                            TheStringStack().RestoreState(
                                                static_cast<StringStackState*>(saved.get()));
                                          } else {
                                            StringStackState empty;
                                            TheStringStack().RestoreState(&empty);
                                          }
                                        }});
    SetThreadParameterPusher([](const std::string& text) {
      TheStringStack().PushCopy(text.data(), static_cast<int32_t>(text.size()));
    });
    SetPictureHooks(RuntimePictureHooks());
  });
}

PictureHooks RuntimePictureHooks() {
  PictureHooks hooks;
  hooks.format = [](const std::string& picture, const std::string& value, std::string* out) {
    const Picture& compiled = CachedPicture(picture);
    if (!compiled.valid()) return false;
    *out = Format(compiled, value);
    return true;
  };
  hooks.deformat = [](const std::string& picture, const std::string& text, std::string* out) {
    const Picture& compiled = CachedPicture(picture);
    if (!compiled.valid()) return false;
    if (compiled.cls == PictureClass::kString) {
      // A string picture's value is the text itself (at most its width),
      // so it is taken as typed rather than read back through Deformat.
      *out = text.substr(0, compiled.count);
      return true;
    }
    *out = Deformat(compiled, text);
    return true;
  };
  return hooks;
}

}  // namespace sums::ui
