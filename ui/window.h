// Windows opened from declarations, their event loops, and the queries and
// operations that window procedures and the class layer call.
//
// A window passes through: declared (data only) -> open (the native window
// exists) -> looping (Accept is calling the body) -> closing -> closed. Opening
// a window makes it the current window of the calling thread; closing it makes
// the window opened before it current again. The queries below always read
// the current window of the calling thread.
//
// Ownership: a Window object is shared (std::shared_ptr) between the
// procedure that opened it, its thread record (while open) and a running
// Accept. Bindings passed at Open must outlive the window's open life.
//
// Thread-safety: a window belongs to the thread that opened it; only that
// thread runs its loop, reads its state and changes it. Close() may be called
// from any program thread (it is carried out on the owning thread). PostEvent
// may be called from any thread. All other calls need the runtime lock and
// act on the calling thread's own windows.
//
// Failures: operations that fail post a runtime error number into the
// runtime's error state and return a failure value; nothing throws:
//   526  a second application frame
//   529  the window cannot be opened (no declaration, an unbound USE, the
//        backend failed; OpenProblem() says which)
//   530  an MDI window without an application frame
//   531  an MDI window while a message box or menu is open
//   532  an MDI window on the application frame's own thread
//   533  the backend failed to make an MDI window
//   534  too many keystrokes waiting (PressKeys)
//   535  the procedure's window is already open on this thread
//   536  closing a window that is not open
//   537  Accept without a window
//   540  Accept, 541 OpenWindow, 542 a message box or popup menu, run by a
//        thread that is itself waiting on a message box or menu (code
//        another thread sent it meanwhile)
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "runtime/types.h"
#include "ui/declaration.h"
#include "ui/event.h"
#include "ui/keycode.h"
#include "ui/native/backend.h"

namespace sums {
class Queue;
}

namespace sums::ui {

// What the loop body tells the loop after one event.
enum class LoopAction {
  Continue,  // let the runtime do its default processing of the event
  Cycle,     // the event is fully handled: skip the default processing
  Break,     // leave the loop (the window stays open)
};
using LoopBody = std::function<LoopAction()>;

// A procedure variable bound to a control: the runtime's description of the
// field (type, size, decimal places) and the address of its bytes. Controls
// read and write it through the runtime's field conversions (ReadField,
// WriteField), so an entry bound to a LONG stores a LONG and one bound to a
// STRING(20) stores 20 blank-padded bytes.
struct FieldBinding {
  FieldDescription description;
  void* address = nullptr;
};

// The rows a list shows: a queue, seen row by row and field by field (both
// 0-based). Called on the window's owning thread with the runtime lock held.
class ListSource {
 public:
  virtual ~ListSource() = default;
  virtual int Rows() const = 0;
  virtual std::string Cell(int row, int field) const = 0;
};

// The procedure's variables, by the names that declarations USE. Names are
// matched without regard to case. A window resolves every USE of its TEXT,
// ENTRY and LIST controls when it opens; a name with no binding here fails
// the open (error 529, with the name in OpenProblem()). The variables must
// outlive the window's open life.
struct Bindings {
  std::map<std::string, FieldBinding> fields;                // upper-case names
  std::map<std::string, std::shared_ptr<ListSource>> lists;  // upper-case names

  // Binds `name` to `address`, a field as `description` says. False, binding
  // nothing, for a type the field conversions cannot store or a null address.
  bool Bind(const std::string& name, const FieldDescription& description, void* address);
  // Shorthands: STRING(size) (blank padded), CSTRING(size), LONG, REAL and
  // DECIMAL(digits, places) of `size` bytes.
  bool BindString(const std::string& name, char* address, std::uint32_t size);
  bool BindCString(const std::string& name, char* address, std::uint32_t size);
  bool BindLong(const std::string& name, std::int32_t* address);
  bool BindReal(const std::string& name, double* address);
  bool BindDecimal(const std::string& name, std::uint8_t* address, std::uint32_t size, int places);
  // A list's rows: any source, or a runtime queue (row n is record n).
  void BindList(const std::string& name, std::shared_ptr<ListSource> source);
  void BindQueue(const std::string& name, const Queue* queue);

  const FieldBinding* FindField(const std::string& name) const;
  std::shared_ptr<ListSource> FindList(const std::string& name) const;
};

// How display pictures format a value and read an entered text back. Until
// installed, values show as they are (and are stored as entered).
struct PictureHooks {
  std::function<bool(const std::string& picture, const std::string& value, std::string* out)> format;
  std::function<bool(const std::string& picture, const std::string& text, std::string* out)> deformat;
};
// Returns the hooks replaced.
PictureHooks SetPictureHooks(PictureHooks hooks);
// The hooks that format through the runtime's display pictures (installed
// when the first thread attaches).
PictureHooks RuntimePictureHooks();

// Window and loop errors are posted into the runtime's error state
// (runtime/error.h). LastWindowError reads its code on the calling thread;
// ClearWindowError clears it.
int LastWindowError();
void ClearWindowError();
// Why the calling thread's last OpenWindow failed, in words ("control 3
// (ENTRY, line 4): USE(Name) is not bound"); empty after a successful open.
std::string OpenProblem();

class Window;
struct ControlState;
struct InputEvent;

// Opens a window from `decl`, binding its USE names to `bindings`. Success:
// the window, open and current, with EVENT:OpenWindow queued. Failure: null
// and error 529 (the native window could not be made) or 526 (a second
// application frame).
std::shared_ptr<Window> OpenWindow(const WindowDecl& decl, const Bindings& bindings = {});
// The same for the declaration registered under `module` (529 when none).
std::shared_ptr<Window> OpenWindow(const std::string& module, const Bindings& bindings = {});

// Runs the current window's loop, calling `body` for each event; without a
// body the body stored by an earlier Accept of this window is used. Returns
// when the window has closed or the body returned Break. Failure: false and
// error 537 ("ACCEPT loop requires a window") when the thread has no window.
bool Accept(LoopBody body = nullptr);

// Queries of the calling thread's current window (0 when there is none).
EventNumber CurrentEvent();
int CurrentField();
int AcceptedField();
KeyCode CurrentKeyCode();
void SetKeyCode(KeyCode code);
// The character byte of the last character message seen by the thread.
std::uint8_t LastKeyChar();

// Queues `event` (for `control`, 0 for window events) for the current window
// of thread `thread` (0: the calling thread). Returns false, posting nothing,
// when that thread does not exist or has no window.
bool PostEvent(EventNumber event, int control = 0, int thread = 0);
// Queues `event` for `window` itself, whether or not it is its thread's
// current window: a procedure posting to its own window reaches it even
// while a window it called is open above it (the event waits until its loop
// runs again). False, posting nothing, when the window is not open.
bool PostEvent(const Window& window, EventNumber event, int control = 0);

// Queues keystrokes for the current window as if typed: each key code (key
// number | Shift/Ctrl/Alt, 0x800 for extended keys) goes through the same
// translation as the keyboard; letters, digits and the space also type
// their character. At most kMaxPressedKeys keystrokes wait in a window:
// more fail with error 534 ("Too many keystrokes PRESSed"), queueing none.
inline constexpr std::size_t kMaxPressedKeys = 128;
bool PressKeys(const std::vector<KeyCode>& keys);

// Puts list `field` of the current window in browse mode (or back): its
// rows are a sliding window the program moves, so paging keys, the wheel
// and the scroll bar only raise the scroll events, and the thumb shows the
// position the program sets (0x7C9E). Declared with BROWSE, a list starts
// in it. False when `field` is not a list.
bool SetListBrowseMode(int field, bool on);

// Runs an event on the current window at once, as a nested event of the one
// being handled: the body sees it, then the outer event is current again.
// False when the thread has no window.
bool SendEvent(EventNumber event, int control = 0);

// The calling thread's current window, or null.
std::shared_ptr<Window> CurrentWindow();

// For scripts and tools outside the program's threads (any thread):
// The open window with this title (the most recently opened), or null.
std::shared_ptr<Window> FindOpenWindow(const std::string& title);
// Titles of the open windows, oldest first.
std::vector<std::string> OpenWindowTitles();
// Runs `call` on the window's owning thread inside its loop (with the runtime
// lock), after every message queued before it. False, not run, when the
// window is not open. The call is dropped if the window closes first.
bool QueueWindowCall(int window_id, std::function<void()> call);
// True when the window's thread is not running program code but waits in
// the loop of a window opened above this one (a called procedure) or for a
// message box or popup menu: an action on this window that led there has
// been handled as far as it can be for now.
bool WindowWaitsOnCall(const Window& window);
// True when the window's thread has a newer window (or a message box) above
// it: calls queued to this window run only after that one closes.
bool WindowIsCovered(const Window& window);

// Property numbers (hexadecimal in the tables that name them).
namespace prop {
inline constexpr int Type = 0x7C01;
inline constexpr int MouseRow = 0x7C20;
inline constexpr int ClickedRow = 0x7C22;
inline constexpr int ClickedColumn = 0x7C25;
inline constexpr int Hide = 0x7C65;
inline constexpr int ListFlag = 0x7C8B;
inline constexpr int VisibleRows = 0x7C8E;
inline constexpr int AcceptAll = 0x7C9A;
inline constexpr int Thumb = 0x7C9E;
inline constexpr int Shown = 0x7CA7;
inline constexpr int AlertKey = 0x7D06;
inline constexpr int DefaultButton = 0x7C5E;
inline constexpr int Text = 0x7C02;       // caption or display text
inline constexpr int Disable = 0x7C66;    // disabled state
inline constexpr int Selection = 0x7C21;  // selected row of a list, from 1
inline constexpr int Tip = 0x7C9B;        // a control's tip text
}  // namespace prop

// Reads property `property` of control `field` (0: the window itself) of the
// current window. Success: true and *value (numbers in decimal). Failure:
// false for an unknown control or a property it does not have.
bool GetProperty(int field, int property, std::string* value, int index = 0);
std::int64_t GetPropertyNumber(int field, int property, int index = 0);
bool SetProperty(int field, int property, const std::string& value, int index = 0);

// Window operations on the current window.
// Redisplays every control (field 0) or one control from its variable.
void Display(int field = 0);
// Gives `field` the focus (EVENT:Selected follows); for a list, row and
// column (from 1; 0 keeps the current one) select a cell. With field 0,
// starts the accept-all pass: EVENT:Accepted for every entry, then
// EVENT:Completed; property 0x7C9A is non-zero until EVENT:Completed.
// Selecting a control while the pass runs (a field that failed its check)
// ends the pass without EVENT:Completed.
void Select(int field = 0, int row = 0, int column = 0);
// Position and size in dialog units (screen origin).
bool GetPosition(Rect* at);
bool SetPosition(const Rect& at);
// Closes the current window (error 536 when there is none).
bool CloseCurrentWindow();

// Modal message box with a set of button bits (1 OK, 2 Yes, 4 No, 8 Abort,
// 0x10 Retry, 0x20 Ignore, 0x40 Cancel, 0x80 Help). Returns the bit of the
// button pressed. Waits without the runtime lock.
unsigned Message(const std::string& text, const std::string& caption, unsigned buttons = 1,
                 unsigned default_button = 0, BoxIcon icon = BoxIcon::None);
// The caption of a button bit ("OK", "&Yes", ... with access keys), or "".
const char* ButtonCaption(unsigned button);
// Shows a popup menu built from a menu text (ui/popup_menu.h) at the mouse
// (or the window's top left). Returns the chosen entry's number, 0 for none.
int Popup(const std::string& menu_text);
void SetCursor(Cursor cursor);
void Beep();

class Window : public std::enable_shared_from_this<Window> {
 public:
  Window(const WindowDecl& decl, const Bindings& bindings);
  ~Window();

  int id() const { return id_; }
  const WindowDecl& declaration() const { return decl_; }
  bool is_open() const;
  int owner_thread() const { return owner_ + 1; }

  // Closes this window; from another thread, the owner does it. Failure:
  // false and error 536 when it is not open.
  bool Close();

  // Test and script support (owner thread, lock held).
  const ControlState* Control(int field) const;
  std::string ControlText(int field) const;  // what the control shows
  int FocusedField() const;
  FontMetrics metrics() const { return metrics_; }
  Rect ControlPixels(int field) const;  // client-area pixels
  // The pixel centre of cell (row, column) of a list (from 1), scrolled into
  // view first. False when the list or cell does not exist.
  bool CellPixels(int field, int row, int column, int* x, int* y);
  // Saves a PNG of the window through the backend.
  bool Screenshot(const std::string& path);

  struct State;  // defined in ui/window_internal.h

 private:
  friend struct WindowAccess;
  friend bool PostEvent(const Window&, EventNumber, int);
  friend std::shared_ptr<Window> OpenWindow(const WindowDecl&, const Bindings&);
  friend bool WindowWaitsOnCall(const Window&);
  friend bool WindowIsCovered(const Window&);
  bool OpenNative();

  int id_ = 0;
  int owner_ = -1;
  WindowDecl decl_;
  Bindings bindings_;
  FontMetrics metrics_;
  int toolbar_height_ = 0;  // pixels
  Rect position_;           // dialog units
  std::unique_ptr<State> state_;
};

}  // namespace sums::ui
