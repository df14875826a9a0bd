/*
 * Runs one window procedure's life: Execute calls Initialize, then drives the runtime's event loop
 * with HandleEvent as its body while the window is open, then calls Shutdown. HandleEvent sends
 * field events to the control handlers and window events to the close and window handlers, and
 * each handler's level decides whether the loop breaks, cycles or continues. The response stored
 * by CloseWithResponse or HandleCloseRequest becomes Execute's result.
 */
#include "app/window_procedure.h"

#include <vector>

#include "classes/error_manager.h"

namespace sums::app {

// Function-local statics give one zero-initialised value shared by every caller.
int& GlobalRequest() {
  static int request = 0;
  return request;
}
int& GlobalResponse() {
  static int response = 0;
  return response;
}

void PushProcedureName(const std::string& name) {
  classes::GlobalErrors().TrackProcedure(name, false);
}
void PopProcedureName() {
  classes::GlobalErrors().TrackProcedure(classes::GlobalErrors().CurrentProcedureName(), true);
}
std::string CurrentProcedureName() {
  return classes::GlobalErrors().CurrentProcedureName();
}

int WindowProcedure::Execute() {
  // Any nonzero level stops Execute before the loop, but Shutdown still runs so that an opened
  // window gets closed.
  if (Initialize() != kLevelBenign) {
    Shutdown();
    return kResponseCancelled;
  }
  if (window_ && window_->is_open()) {
    ui::Accept([this] {
      const int level = HandleEvent();
      if (level == kLevelFatal) return ui::LoopAction::Break;
      if (level == kLevelNotify) return ui::LoopAction::Cycle;
      return ui::LoopAction::Continue;
    });
  }
  Shutdown();
  // A response of 0 means nothing set one, so it is reported as cancelled.
  return response_ ? response_ : kResponseCancelled;
}

int WindowProcedure::Initialize() {
  dead_ = false;
  response_ = 0;
  return kLevelBenign;
}

int WindowProcedure::Shutdown() {
  // Initialize clears dead_, so each Execute closes the window once and later calls return 5.
  if (dead_) return kLevelNotify;
  dead_ = true;
  if (window_ && window_->is_open()) window_->Close();
  return kLevelBenign;
}

bool WindowProcedure::OpenWindow(const std::string& module, const ui::Bindings& bindings) {
  window_ = ui::OpenWindow(module, bindings);
  return window_ != nullptr;
}

int WindowProcedure::HandleEvent() {
  const ui::EventNumber event = ui::CurrentEvent();
  int level = kLevelBenign;
  // A nonzero level from HandleControlEvent skips the Accepted and NewSelection handlers.
  if (ui::CurrentField() != 0) {
    level = HandleControlEvent();
    if (level != kLevelBenign) return level;
    if (event == ui::event::Accepted) return HandleAccepted();
    if (event == ui::event::NewSelection) return HandleNewSelection();
    return kLevelBenign;
  }
  if (event == ui::event::CloseWindow || event == ui::event::CloseDown) {
    level = HandleCloseRequest();
    if (level != kLevelBenign) return level;
  }
  return HandleWindowEvent();
}

int WindowProcedure::HandleAccepted() {
  return kLevelBenign;
}
int WindowProcedure::HandleNewSelection() {
  return kLevelBenign;
}
int WindowProcedure::HandleControlEvent() {
  return kLevelBenign;
}
int WindowProcedure::HandleWindowEvent() {
  return kLevelBenign;
}
int WindowProcedure::HandleCloseRequest() {
  // CloseWithResponse(1) stores 1 and posts CloseWindow, which is kept here, so Execute returns 1.
  // A plain close gets 2.
  if (!response_) response_ = kResponseCancelled;
  return kLevelBenign;
}

void WindowProcedure::Refresh() {
  ui::Display();
}

void WindowProcedure::CloseWithResponse(int response) {
  response_ = response;
  ui::PostEvent(ui::event::CloseWindow);
}

}  // namespace sums::app
