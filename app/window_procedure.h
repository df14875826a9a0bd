// The driver of one window procedure: opens the procedure's window, runs its
// event loop with HandleEvent as the body, and shuts it down.
//
// A procedure derives from WindowProcedure, overrides the operations it needs
// (each override calls the base operation) and calls Execute. Results of the
// handlers are levels: 0 go on (the event gets the runtime's default
// processing), 3 fatal (leave the loop), 4 cancelled, 5 notify (the event is
// handled; skip the default processing).
//
// The procedure-name stack (PushProcedureName / CurrentProcedureName) is the
// global error manager's: it names the procedure running on the calling
// thread; the calculators use it as the section of their position file.
//
// Thread-safety: a procedure object belongs to the thread that runs it.
#pragma once

#include <memory>
#include <string>

#include "ui/window.h"

namespace sums::app {

inline constexpr int kLevelBenign = 0;
inline constexpr int kLevelFatal = 3;
inline constexpr int kLevelCancel = 4;
inline constexpr int kLevelNotify = 5;

inline constexpr int kResponseCompleted = 1;
inline constexpr int kResponseCancelled = 2;

// The global request and response shared by all procedures.
int& GlobalRequest();
int& GlobalResponse();

// The procedure names of the calling thread, innermost last.
void PushProcedureName(const std::string& name);
void PopProcedureName();
std::string CurrentProcedureName();

class WindowProcedure {
 public:
  virtual ~WindowProcedure() = default;

  // Initialize, the loop, Shutdown. Returns the response (1 completed, 2
  // cancelled); cancelled when Initialize failed.
  int Execute();

  // Opens nothing itself: the derived operation opens the window (OpenWindow
  // below) after calling this. Returns 0, or the level that stops Execute.
  virtual int Initialize();
  // Closes the window if still open. A second call returns 5.
  virtual int Shutdown();
  // The loop body: dispatches to the handlers below.
  virtual int HandleEvent();
  virtual int HandleAccepted();
  virtual int HandleNewSelection();
  virtual int HandleControlEvent();
  virtual int HandleWindowEvent();
  virtual int HandleCloseRequest();
  // Redisplays every control from its variable.
  virtual void Refresh();
  // Hook for procedures that want to know of their alert keys; the
  // declarations carry them, so the base does nothing.
  virtual void RegisterAlertKeys() {}

  // Sets the response and closes the window.
  void CloseWithResponse(int response);

  const std::shared_ptr<ui::Window>& window() const { return window_; }
  int response() const { return response_; }

 protected:
  // Opens `module`'s declaration with `bindings`; false when it cannot.
  bool OpenWindow(const std::string& module, const ui::Bindings& bindings);

  std::shared_ptr<ui::Window> window_;
  int response_ = 0;
  bool dead_ = false;
  int ok_control_ = 0;
};

}  // namespace sums::app
