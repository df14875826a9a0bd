// The native window layer: the interface between the window system's logic
// (declarations, loops, events; all in ui/) and whatever puts windows on a
// screen. Two implementations: `sdl` (real windows drawn by us) and
// `headless` (no pixels, for tests).
//
// The logic side owns all window state. It hands the backend complete
// snapshots (WindowView) to show, and the backend hands raw input back
// through ui::DeliverInput (ui/input.h); the translation of input into events
// happens once, on the logic side. Geometry in views is in pixels of the
// window's client area.
//
// Thread-safety: every operation may be called from any program thread, with
// or without the runtime lock; a backend serialises internally. Operations
// that wait for the user (MessageBox, PopupMenu) must be called WITHOUT the
// runtime lock (ui/window.cpp does that). A backend never calls back into the
// logic side synchronously except through DeliverInput, which only queues.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ui/control_kind.h"
#include "ui/declaration.h"
#include "ui/list_format.h"

namespace sums::ui {

// Average character width and height, in pixels, of a font as drawn. Dialog
// units derive from them: x units = width / 4, y units = height / 8.
struct FontMetrics {
  int average_width = 8;
  int height = 16;
};

struct ListColumnView {
  int left = 0, width = 0;  // pixels from the list's left edge
  Align align = Align::kLeft;
  Align header_align = Align::kLeft;
  int indent = 0, header_indent = 0;  // pixels
  bool right_border = false, underline = false;
  std::string header;
};

struct ControlView {
  int field = 0;
  ControlKind kind = ControlKind::Text;
  DrawStyle style = DrawStyle::kLabel;  // from the kind's descriptor
  Rect at;                              // pixels
  std::string text;                     // caption, display text, image file
  FontSpec font;
  std::string icon;
  bool focused = false, hidden = false, disabled = false, is_default = false, toolbar = false;
  Align align = Align::kLeft;  // texts
  bool sunken = false;         // texts drawn in a sunken field
  std::string tip;             // shown while the mouse rests on the control
  bool cell_select = false;    // lists: highlight the selected cell only
  // Focused entries: the caret and the selection [select_from, select_to)
  // as byte offsets into `text`; caret -1 when not shown.
  int caret = -1, select_from = 0, select_to = 0;
  // Lists: the visible rows only, formatted; the selection and scroll state.
  std::vector<ListColumnView> columns;
  std::vector<std::vector<std::string>> rows;  // rows[i] is row first_row + i
  int first_row = 0;                           // 0-based index of rows[0]
  int total_rows = 0;
  int row_height = 0;     // pixels
  int header_height = 0;  // pixels; 0 without headers
  int selected_row = -1;  // 0-based, absolute; -1 none
  int selected_column = -1;
  bool scroll_bar = false;
  Rect thumb;  // the scroll bar's thumb (pixels); empty when it has none
};

struct WindowView {
  int id = 0;
  std::string title;
  Rect at;  // pixels: screen position and client size
  FontSpec font;
  bool frame = false;
  int toolbar_height = 0;  // pixels at the top of the client area
  std::string wallpaper;
  std::string icon;
  std::vector<ControlView> controls;
};

// The picture beside a message box's text.
enum class BoxIcon { None, Information, Question, Exclamation, Stop };

struct MessageBoxRequest {
  int owner = 0;  // window id, 0 none
  BoxIcon icon = BoxIcon::None;
  std::string caption;
  std::string text;
  unsigned buttons = 1;         // set of button bits (1 OK .. 0x80 Help)
  unsigned default_button = 0;  // one bit; 0: the first button
};

enum class Cursor { Arrow, Wait, Hand, Text };

struct MenuEntry;

class Backend {
 public:
  virtual ~Backend() = default;
  virtual const char* Name() const = 0;
  // Metrics of `font` as this backend draws it (a fallback font for an
  // unknown family).
  virtual FontMetrics Measure(const FontSpec& font) = 0;
  // Creates the native window. False when it cannot be created.
  virtual bool Create(const WindowView& view) = 0;
  // Replaces what the window shows.
  virtual void Update(const WindowView& view) = 0;
  virtual void Destroy(int id) = 0;
  // Shows a modal message box and waits for the answer (a button bit).
  virtual unsigned ShowMessageBox(const MessageBoxRequest& request) = 0;
  // Shows a popup menu at window-relative pixel (x, y); returns the number of
  // the chosen entry (MenuEntry::number) or 0.
  virtual int ShowPopupMenu(int window, const std::vector<MenuEntry>& entries, int x, int y) = 0;
  virtual void SetCursor(Cursor cursor) = 0;
  virtual void Beep() = 0;
  // Saves what window `id` shows as a PNG file. False when not possible.
  virtual bool Screenshot(int id, const std::string& path) = 0;
  // Answers the message box now open, or the next one to open, with `button`
  // (a button bit). Used by scripts and tests.
  virtual void AnswerMessageBox(unsigned button) = 0;
  // Chooses `number` in the popup menu now open or the next one.
  virtual void AnswerPopupMenu(int number) = 0;
  // The clipboard's text (Windows-1252). The base keeps it in the process.
  virtual void SetClipboardText(const std::string& text);
  virtual std::string ClipboardText();
  // The area of the screens in pixels, for keeping windows reachable. The
  // base answers a common desktop size.
  virtual Rect ScreenBounds();
  // Returns once every change handed to Update so far has been drawn (a
  // backend that draws at once does nothing).
  virtual void Flush() {}
  // Brings window `id` to the front with the keyboard focus, as after a click
  // on it (the frame's shared toolbar hands the focus back to the window it
  // acted for). Backends without a desktop ignore it.
  virtual void Raise(int id) { (void)id; }
  // The mouse pointer comes to rest at window-relative pixel (x, y) of window
  // `id`, as a person's would (scripts and tests; real pointer moves take the
  // same path inside a backend). The tip of the control under it shows after
  // the hover delay; a pointer over no control with a tip shows none.
  virtual void HoverAt(int id, int x, int y) { (void)id, (void)x, (void)y; }
  // The tip window `id` shows now, or "" when it shows none.
  virtual std::string ShownTip(int id) {
    (void)id;
    return {};
  }
};

// How long the pointer rests on a control before its tip shows.
inline constexpr int kTipDelayMs = 500;

// The control under window-relative pixel (x, y) of a view, as the mouse
// hits it: shown controls only, later ones above earlier ones, and passive
// kinds (boxes, images) only where no other control is. Null for none.
const ControlView* ControlAtPoint(const WindowView& view, int x, int y);

// The backend in use. Until one is installed the headless backend is used.
Backend& CurrentBackend();
// Installs `backend` (replacing and destroying the previous one). Call when
// no window is open.
void SetBackend(std::unique_ptr<Backend> backend);

}  // namespace sums::ui
