// Internal state of open windows, shared by window.cpp (loop, queries,
// operations) and input.cpp (the translation of input into events). Not for
// use outside ui/.
#pragma once

#include <deque>
#include <memory>
#include <vector>

#include "ui/control_kind.h"
#include "ui/input.h"
#include "ui/list_format.h"
#include "ui/thread_internal.h"
#include "ui/window.h"

namespace sums::ui {

struct ControlState {
  ControlDecl decl;
  const ControlKindInfo* info = nullptr;  // the kind's descriptor
  // The variable a TEXT or ENTRY shows (resolved at open; address null when
  // the control has no USE).
  FieldBinding binding;
  std::string shown;  // text as displayed (formatted through the picture)
  std::string edit;   // an entry's text while the user edits it
  bool edited = false;
  // The entry's caret and the other end of its selection (bytes of the
  // text being edited); a fresh focus selects everything on the first edit
  // or caret move.
  int caret = 0, anchor = 0;
  bool select_all = true;
  bool hidden = false;
  bool disabled = false;
  std::vector<KeyCode> alert_keys;
  // Lists.
  std::vector<ListColumn> columns;
  std::shared_ptr<ListSource> source;
  int selected_row = -1;  // 0-based; -1 none
  int selected_column = -1;
  int clicked_row = 0;  // from 1; 0 none
  int clicked_column = 0;
  int mouse_row = 0;
  int scroll_top = 0;  // 0-based first visible row
  int list_flag = 0;
  bool shown_state = true;
  // Browse mode: the rows are a sliding window the program moves; the
  // thumb is where the program puts it (0..100), not derived from the rows.
  bool browse = false;
  int thumb = 0;
  int row_height = 0;  // pixels, from the list's font; 0 until measured
  Rect pixels;         // client-area pixels
};

// One queued message for a window: an event, or raw input to translate.
struct QueuedMessage {
  bool is_input = false;
  std::function<void()> call;  // a queued call instead of an event
  std::uint32_t message = 0;   // event + 0x1400, or an internal message
  bool internal = false;       // `message` goes to its handler (ui/internal_message.h)
  std::uintptr_t param = 0;    // the internal message's parameter
  int field = 0;
  bool accept_all = false;  // part of the accept-all pass Select(0) started
  InputEvent input;
};

// The record of the event being handled; records nest.
struct EventRecord {
  EventRecord* next = nullptr;
  std::uint32_t message = 0;
  int field = 0;
  bool is_field = false;
  KeyCode key = 0;
  bool handled = false;
};

struct Window::State {
  bool open = false;
  bool closing = false;
  int loops = 0;  // Accepts running on this window (nested loops)
  bool leave = false;
  std::deque<QueuedMessage> queue;  // guarded by Threads().mutex
  EventRecord* current = nullptr;
  LoopBody body;
  std::vector<ControlState> controls;
  int focus = -1;            // index into controls
  int pressed = -1;          // button index held down by the mouse
  int thumb_drag = -1;       // list whose scroll-bar thumb the mouse is dragging
  int thumb_grab = 0;        // where on the thumb it was taken (pixels from its top)
  bool thumb_moved = false;  // a browse list's thumb was dragged: EVENT:ScrollDrag at release
  bool accept_all = false;
  int default_button = 0;  // field
  bool dirty = false;
};

struct WindowAccess {
  static Window::State& state(Window& w) { return *w.state_; }
  static const Window::State& state(const Window& w) { return *w.state_; }
  static Rect& position(Window& w) { return w.position_; }
  static int& owner(Window& w) { return w.owner_; }
  static FontMetrics& metrics(Window& w) { return w.metrics_; }
  static int toolbar_height(const Window& w) { return w.toolbar_height_; }
  static Bindings& bindings(Window& w) { return w.bindings_; }
};

// An event the translation produced, delivered in order.
struct PendingEvent {
  EventNumber event = 0;
  int field = 0;
  // The key code the event carries when it is not the thread's last one (a
  // button-up code, which never replaces it); 0 for the last one.
  KeyCode key = 0;
};

// Turns one input into events, updating the window's state (focus, edits,
// list selection, clicked cell, position). Runs on the owning thread.
std::vector<PendingEvent> TranslateInput(Window& window, const InputEvent& input);

// Pixels <-> dialog units for a window's metrics.
inline int DuToPxX(const FontMetrics& m, int du) {
  return du * m.average_width / 4;
}
inline int DuToPxY(const FontMetrics& m, int du) {
  return du * m.height / 8;
}
inline int PxToDuX(const FontMetrics& m, int px) {
  return m.average_width ? px * 4 / m.average_width : 0;
}
inline int PxToDuY(const FontMetrics& m, int px) {
  return m.height ? px * 8 / m.height : 0;
}

// Window positions round both ways, so that a position converted to pixels
// and back (a move) reads back exactly as it was set: with at least 4 pixels
// per 4 horizontal units and 8 per 8 vertical ones, rounding loses nothing.
inline int RoundDivide(long long a, long long b) {
  if (b <= 0) return 0;
  return static_cast<int>(a >= 0 ? (2 * a + b) / (2 * b) : -((-2 * a + b) / (2 * b)));
}
inline int PositionDuToPxX(const FontMetrics& m, int du) {
  return RoundDivide(static_cast<long long>(du) * m.average_width, 4);
}
inline int PositionDuToPxY(const FontMetrics& m, int du) {
  return RoundDivide(static_cast<long long>(du) * m.height, 8);
}
inline int PositionPxToDuX(const FontMetrics& m, int px) {
  return RoundDivide(static_cast<long long>(px) * 4, m.average_width);
}
inline int PositionPxToDuY(const FontMetrics& m, int px) {
  return RoundDivide(static_cast<long long>(px) * 8, m.height);
}

// List geometry in pixels.
// Rows are as tall as the list's own font (the window's when it names none).
int ListRowHeight(const ControlState& control, const Window& window);
int ListHeaderHeight(const ControlState& control, const Window& window);
int ListVisibleRows(const ControlState& control, const Window& window);
int ListRowCount(const ControlState& control);
// The scroll bar at a list's right edge and its thumb, in client pixels.
// The thumb lies between the arrows; its height is in proportion to the
// visible rows and its place follows the top row, or in browse mode the
// position the program set (0..100). False when the list has no thumb (no
// scroll bar, or too little room).
inline constexpr int kScrollBarWidth = 14;
bool ListHasScrollBar(const Window& window, const ControlState& c);
struct ListThumbGeometry {
  int track_top = 0;  // first pixel below the up arrow
  int span = 0;       // pixels between the arrows
  int height = 0, y = 0;
  int max_top = 0;  // largest top row (0 in browse mode)
};
bool ListThumb(const Window& window, const ControlState& c, ListThumbGeometry* t);
// Scrolls so that row (0-based) is visible. True when the top changed.
bool ScrollIntoView(ControlState& control, const Window& window, int row);

// Entry text helpers.
std::string FormatForDisplay(const std::string& picture, const std::string& value);
bool StoreEntry(Window& window, ControlState& control);  // edit -> variable; false when rejected

// The text of a list cell: the queue field the column shows, formatted
// through the column's picture.
std::string CellText(const ControlState& c, int row, const ListColumn& column);

// Marks the window's view for sending to the backend.
void MarkDirty(Window& window);
// Sends the window's current view to the backend.
void PushView(Window& window);

}  // namespace sums::ui
