// Raw user input as the native layer sees it, and the one place where it
// becomes events.
//
// Backends (real SDL input), scripts and tests all hand input to
// DeliverInput; it is queued for the window's owning thread, which turns it
// into events inside its loop (TranslateInput in ui/input.cpp) with the
// runtime lock held. So real, scripted and test input take the same path.
//
// Coordinates are pixels of the window's client area.
//
// Thread-safety: DeliverInput may be called from any thread (the SDL UI
// thread calls it); it never waits for the runtime lock.
#pragma once

#include <cstdint>
#include <string>

#include "ui/keycode.h"

namespace sums::ui {

struct InputEvent {
  enum Kind {
    MouseDown,  // button (1 left, 2 right, 3 middle) at (x, y); double_click
    MouseUp,
    MouseMove,
    Key,   // key: key number (| key::Extended); mods: Shift/Ctrl/Alt and lock bits
    Char,  // ch: the character byte typed
    FocusIn,
    FocusOut,
    Moved,    // the window's client origin is now at screen pixel (x, y)
    Resized,  // client size now (x, y) pixels
    CloseRequest,
    Wheel,  // the mouse wheel turned over (x, y): wheel > 0 away from the user
  };
  Kind kind = MouseMove;
  int x = 0, y = 0;
  int button = 1;
  bool double_click = false;
  KeyCode key = 0;
  KeyCode mods = 0;
  std::uint8_t ch = 0;
  std::uint32_t scan = 0;
  int wheel = 0;
};

// Queues `input` for window `window_id`. Input for a window that is not open
// is dropped (returns false).
bool DeliverInput(int window_id, const InputEvent& input);

}  // namespace sums::ui
