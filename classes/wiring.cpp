#include "classes/wiring.h"

#include <atomic>

#include "classes/deferred_build.h"
#include "classes/error_manager.h"
#include "classes/ini_manager.h"
#include "data/driver.h"
#include "platform/message_box.h"
#include "runtime/error.h"
#include "ui/thread.h"
#include "ui/window.h"

namespace sums::classes {

namespace {

std::atomic<bool> g_installed{false};

ui::BoxIcon BoxIconOf(platform::MessageIcon icon) {
  switch (icon) {
    case platform::MessageIcon::kInformation: return ui::BoxIcon::Information;
    case platform::MessageIcon::kQuestion: return ui::BoxIcon::Question;
    case platform::MessageIcon::kExclamation: return ui::BoxIcon::Exclamation;
    case platform::MessageIcon::kStop: return ui::BoxIcon::Stop;
    case platform::MessageIcon::kNone: break;
  }
  return ui::BoxIcon::None;
}

unsigned ShowThroughWindowLayer(const platform::MessageBoxRequest& request) {
  // The window layer's box releases the runtime lock while it waits, so only
  // a program thread holding the lock may use it; any other thread (a
  // script player, a worker) gets the console fallback.
  if (ui::ThreadNumber() > 0 && ui::HoldsRuntimeLock()) {
    return ui::Message(request.text, request.title, request.buttons, request.default_button, BoxIconOf(request.icon));
  }
  return platform::ConsoleMessageBox(request);
}

}  // namespace

int DataThreadNumber() {
  const int number = ui::ThreadNumber();
  if (number > 0) return number;
  static std::atomic<int> next{ui::kMaxThreads + 1};
  thread_local int own = next.fetch_add(1);
  return own;
}

void InstallLayerWiring() {
  InstallDeferredBuilds();
  data::SetThreadNumberSource(DataThreadNumber);
  platform::SetMessageBoxProvider(ShowThroughWindowLayer);
  SetFatalHandler(ErrorManagerFatalHandler);
  SetHaltHandler(ErrorManagerHaltHandler);
  g_installed.store(true);
}

void RemoveLayerWiring() {
  SetFatalHandler(nullptr);
  SetHaltHandler(nullptr);
  platform::SetMessageBoxProvider(nullptr);
  g_installed.store(false);
}

bool LayerWiringInstalled() {
  return g_installed.load();
}

void ResetClassGlobals() {
  GlobalErrors().Shutdown();
  // Not started yet, the INI manager has no registry to write.
  GlobalIni().Shutdown();
}

}  // namespace sums::classes
