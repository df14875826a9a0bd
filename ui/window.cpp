#include "ui/window.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <map>

#include "runtime/error.h"
#include "runtime/value.h"
#include "ui/internal_message.h"
#include "ui/popup_menu.h"
#include "ui/queue_list.h"
#include "ui/window_internal.h"

namespace sums::ui {

namespace {

thread_local std::string t_open_problem;

PictureHooks& Pictures() {
  static PictureHooks hooks;
  return hooks;
}

// Window and loop errors go into the runtime's error state, the one place
// the program (and the class layer's error manager) reads errors from.
void PostError(int code) {
  SetError(code);
}

std::atomic<int> g_next_window_id{1};

// Open windows by id, for input delivery; guarded by Threads().mutex.
std::map<int, std::weak_ptr<Window>>& OpenWindows() {
  static std::map<int, std::weak_ptr<Window>> windows;
  return windows;
}

// ---- the application frame's shared toolbar and the active window ----
//
// A toolbar control of the application frame declared SHARED acts for the
// active window: the program window the user activated last (opened or given
// the focus), the frame itself when no other window is open. Its click is
// posted to that window as EVENT:Accepted of the control's number, and a
// window without a control of that number reads and sets the shared
// control's properties through the number (see SharedOwner below).
//
// The frame's shared controls are found by the input path without the
// runtime lock, so their hidden and disabled states are written under
// Threads().mutex; everything else about them is only touched by the thread
// holding the runtime lock, like any window's state.

// Ids of open windows other than the frame, the last activated last.
// Guarded by Threads().mutex.
std::vector<int>& ActivationOrder() {
  static std::vector<int> ids;
  return ids;
}
// The shared control the left button went down on (0 none). Guarded by
// Threads().mutex.
int g_shared_pressed = 0;

std::shared_ptr<Window> FrameLocked() {
  for (const auto& [id, weak] : OpenWindows()) {
    auto window = weak.lock();
    if (window && window->declaration().frame && WindowAccess::state(*window).open) return window;
  }
  return nullptr;
}

// The index of the frame's shared control with number `field`, or -1.
int SharedIndexLocked(const Window& frame, int field) {
  const auto& controls = WindowAccess::state(frame).controls;
  for (std::size_t i = 0; i < controls.size(); ++i) {
    if (controls[i].decl.shared && controls[i].decl.field == field) return static_cast<int>(i);
  }
  return -1;
}

bool IsSharedField(int field) {
  if (field == 0) return false;
  std::lock_guard<std::mutex> guard(Threads().mutex);
  auto frame = FrameLocked();
  return frame && SharedIndexLocked(*frame, field) >= 0;
}

std::shared_ptr<Window> ActiveWindowLocked() {
  auto& order = ActivationOrder();
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    auto found = OpenWindows().find(*it);
    if (found == OpenWindows().end()) continue;
    auto window = found->second.lock();
    if (window && WindowAccess::state(*window).open) return window;
  }
  return FrameLocked();
}

void ActivateLocked(int id) {
  auto& order = ActivationOrder();
  order.erase(std::remove(order.begin(), order.end(), id), order.end());
  order.push_back(id);
}

ThreadRecord* EnsureRecord() {
  if (!CurrentRecord()) AttachFirstThread();
  return CurrentRecord();
}

// Closes every window a thread still has when it ends.
struct ThreadEndInstaller {
  ThreadEndInstaller() {
    SetThreadEndHook([](ThreadRecord* record) {
      for (;;) {
        std::shared_ptr<Window> last;
        {
          std::lock_guard<std::mutex> guard(Threads().mutex);
          if (record->windows.empty()) return;
          last = record->windows.back();
        }
        if (!last->Close()) {
          std::lock_guard<std::mutex> guard(Threads().mutex);
          if (!record->windows.empty() && record->windows.back() == last) record->windows.pop_back();
        }
      }
    });
  }
} g_thread_end_installer;

int FindControlIndex(const Window::State& state, int field) {
  if (field == 0) return -1;
  for (std::size_t i = 0; i < state.controls.size(); ++i) {
    if (state.controls[i].decl.field == field) return static_cast<int>(i);
  }
  return -1;
}

bool Focusable(const ControlState& c) {
  if (c.hidden || c.disabled || c.decl.skip) return false;
  return c.info->takes_focus;
}

std::string Upper(std::string text) {
  for (auto& ch : text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return text;
}

// The bound field's value as text; trailing blanks of blank-padded text
// types are not part of what is shown.
std::string ReadBoundText(const FieldBinding& b) {
  Value value;
  if (ReadField(b.description, static_cast<const std::uint8_t*>(b.address), &value) ==
      FieldResult::kUnsupported)
    return {};
  std::string text = value.AsText();
  const TypeCode t = b.description.type;
  if (t == TypeCode::kString || t == TypeCode::kMemo || t == TypeCode::kGroup) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
  }
  return text;
}

ControlView BuildControlView(Window& window, const ControlState& c, int index) {
  auto& state = WindowAccess::state(window);
  const FontMetrics& m = window.metrics();
  ControlView v;
  v.field = c.decl.field;
  v.kind = c.decl.kind;
  v.style = c.info->draw;
  v.at = c.pixels;
  v.text = (c.decl.kind == ControlKind::Entry && state.focus == index && c.edited) ? c.edit : c.shown;
  if (c.decl.kind == ControlKind::Entry && state.focus == index) {
    std::string base = c.edited ? c.edit : c.shown;
    if (!c.edited) {
      while (!base.empty() && base.back() == ' ') base.pop_back();
    }
    const int size = static_cast<int>(base.size());
    const int caret = c.select_all ? size : std::clamp(c.caret, 0, size);
    const int anchor = c.select_all ? 0 : std::clamp(c.anchor, 0, size);
    v.caret = caret;
    v.select_from = std::min(caret, anchor);
    v.select_to = std::max(caret, anchor);
  }
  v.font = c.decl.font;
  if (v.font.family.empty()) v.font = window.declaration().font;
  v.icon = c.decl.icon;
  v.focused = state.focus == index;
  v.hidden = c.hidden;
  v.disabled = c.disabled;
  v.is_default = c.decl.field == state.default_button;
  v.toolbar = c.decl.toolbar;
  v.align = c.decl.right ? Align::kRight : c.decl.centered ? Align::kCenter : Align::kLeft;
  v.sunken = c.decl.sunken;
  v.tip = c.decl.tip;
  v.cell_select = c.decl.cell_select;
  if (c.decl.kind == ControlKind::List) {
    for (const auto& col : c.columns) {
      ListColumnView cv;
      cv.left = DuToPxX(m, col.left);
      cv.width = DuToPxX(m, col.width);
      cv.align = col.data_align();
      cv.header_align = col.header_align();
      cv.indent = DuToPxX(m, col.data_indent);
      cv.header_indent = DuToPxX(m, col.header_indent);
      cv.right_border = col.has(kRightBorder);
      cv.underline = col.has(kUnderline);
      cv.header = col.header.value_or(std::string());
      v.columns.push_back(std::move(cv));
    }
    v.row_height = ListRowHeight(c, window);
    v.header_height = ListHeaderHeight(c, window);
    v.total_rows = ListRowCount(c);
    v.first_row = c.scroll_top;
    const int visible = ListVisibleRows(c, window);
    for (int r = c.scroll_top; r < v.total_rows && r < c.scroll_top + visible + 1; ++r) {
      std::vector<std::string> cells;
      for (const auto& col : c.columns) {
        cells.push_back(CellText(c, r, col));
      }
      v.rows.push_back(std::move(cells));
    }
    v.selected_row = c.selected_row;
    v.selected_column = c.selected_column;
    v.scroll_bar = ListHasScrollBar(window, c);
    ListThumbGeometry thumb;
    if (ListThumb(window, c, &thumb))
      v.thumb =
          Rect{c.pixels.x + c.pixels.width - 1 - kScrollBarWidth, thumb.y, kScrollBarWidth, thumb.height};
  }
  return v;
}

WindowView BuildView(Window& window) {
  auto& state = WindowAccess::state(window);
  const FontMetrics& m = window.metrics();
  WindowView view;
  view.id = window.id();
  view.title = window.declaration().title;
  const Rect& at = WindowAccess::position(window);
  view.at = Rect{PositionDuToPxX(m, at.x), PositionDuToPxY(m, at.y), DuToPxX(m, at.width),
                 DuToPxY(m, at.height) + WindowAccess::toolbar_height(window)};
  view.font = window.declaration().font;
  view.frame = window.declaration().frame;
  view.toolbar_height = WindowAccess::toolbar_height(window);
  view.wallpaper = window.declaration().wallpaper;
  view.icon = window.declaration().icon;
  for (std::size_t i = 0; i < state.controls.size(); ++i) {
    view.controls.push_back(BuildControlView(window, state.controls[i], static_cast<int>(i)));
  }
  return view;
}

void RefreshControl(Window& window, ControlState& c) {
  (void)window;
  switch (c.info->use) {
    case UseRole::kShow:
    case UseRole::kEdit:
      if (!c.binding.address) {
        c.shown = c.info->use == UseRole::kEdit ? std::string() : c.decl.text;
        break;
      }
      c.shown = FormatForDisplay(c.decl.picture, ReadBoundText(c.binding));
      c.edit = c.shown;
      c.edited = false;
      break;
    case UseRole::kRows: {
      const int rows = ListRowCount(c);
      if (c.selected_row >= rows) c.selected_row = rows - 1;
      if (c.scroll_top > 0 && c.scroll_top >= rows) c.scroll_top = std::max(0, rows - 1);
      break;
    }
    case UseRole::kLabel:
      c.shown = c.decl.text;
      break;
  }
}

// Delivers one event to the window's body as the newest event record, then
// does the runtime's default processing unless the body handled it.
void DeliverEvent(Window& window, std::uint32_t message, int field, KeyCode key = 0) {
  auto& state = WindowAccess::state(window);
  ThreadRecord* record = CurrentRecord();
  EventRecord rec;
  rec.next = state.current;
  rec.message = message;
  rec.field = field;
  // A shared toolbar control of the frame is a control of whichever window
  // its click was posted to.
  rec.is_field = FindControlIndex(state, field) >= 0 || IsSharedField(field);
  rec.key = key ? key : record ? record->last_key : 0;
  state.current = &rec;
  LoopAction action = state.body ? state.body() : LoopAction::Continue;
  state.current = rec.next;
  if (action == LoopAction::Break) state.leave = true;
  if (state.dirty && window.is_open()) PushView(window);
  if (action == LoopAction::Cycle || !window.is_open()) return;
  const EventNumber event = message - kMessageBase;
  switch (event) {
    case event::CloseWindow:
    case event::CloseDown:
      window.Close();
      break;
    case event::Completed:
      state.accept_all = false;
      break;
    default:
      break;
  }
}

void Dispatch(Window& window, const QueuedMessage& message) {
  if (message.call) {
    message.call();
    return;
  }
  if (message.internal) {
    // Internal messages go to their handler; a loop body never sees them.
    if (InternalMessageHandler handler = FindInternalMessageHandler(message.message)) handler(message.param);
    return;
  }
  if (!message.is_input) {
    DeliverEvent(window, message.message, message.field);
    return;
  }
  const auto events = TranslateInput(window, message.input);
  if (WindowAccess::state(window).dirty) PushView(window);
  for (const auto& pending : events) {
    if (!window.is_open()) break;
    DeliverEvent(window, MessageOf(pending.event), pending.field, pending.key);
  }
}

bool QueueMessageLocked(ThreadRecord* record, Window& window, QueuedMessage message) {
  WindowAccess::state(window).queue.push_back(std::move(message));
  record->wake.notify_all();
  return true;
}

// Counts a message box or popup menu the calling thread waits on, for
// scripts that need to know the thread now waits for the user.
struct ModalWait {
  ThreadRecord* record = CurrentRecord();
  ModalWait() {
    if (!record) return;
    std::lock_guard<std::mutex> guard(Threads().mutex);
    ++record->modal_waits;
  }
  ~ModalWait() {
    if (!record) return;
    std::lock_guard<std::mutex> guard(Threads().mutex);
    --record->modal_waits;
  }
};

const char* const kButtonCaptions[] = {"OK", "&Yes", "&No", "&Abort", "&Retry", "&Ignore", "Cancel", "&Help"};

}  // namespace

// ---- hooks and errors ----

bool Bindings::Bind(const std::string& name, const FieldDescription& description, void* address) {
  if (!address || !IsStorableType(description.type)) return false;
  FieldDescription d = description;
  if (FixedTypeSize(d.type) != 0) d.size = FixedTypeSize(d.type);
  fields[Upper(name)] = FieldBinding{d, address};
  return true;
}
bool Bindings::BindString(const std::string& name, char* address, std::uint32_t size) {
  return size > 0 && Bind(name, DescribeField(Upper(name), TypeCode::kString, size), address);
}
bool Bindings::BindCString(const std::string& name, char* address, std::uint32_t size) {
  return size > 0 && Bind(name, DescribeField(Upper(name), TypeCode::kCString, size), address);
}
bool Bindings::BindLong(const std::string& name, std::int32_t* address) {
  return Bind(name, DescribeField(Upper(name), TypeCode::kLong), address);
}
bool Bindings::BindReal(const std::string& name, double* address) {
  return Bind(name, DescribeField(Upper(name), TypeCode::kReal), address);
}
bool Bindings::BindDecimal(const std::string& name, std::uint8_t* address, std::uint32_t size, int places) {
  return Bind(name, DescribeField(Upper(name), TypeCode::kDecimal, size, static_cast<std::uint8_t>(places)),
              address);
}
void Bindings::BindList(const std::string& name, std::shared_ptr<ListSource> source) {
  lists[Upper(name)] = std::move(source);
}
void Bindings::BindQueue(const std::string& name, const Queue* queue) {
  BindList(name, std::make_shared<QueueListSource>(queue));
}
namespace {
// Names are kept upper case by the Bind functions; entries a caller put into
// the maps directly are matched without regard to case as well.
template <class Map>
typename Map::const_iterator FindName(const Map& map, const std::string& name) {
  const std::string upper = Upper(name);
  auto it = map.find(upper);
  if (it != map.end()) return it;
  for (it = map.begin(); it != map.end(); ++it) {
    if (Upper(it->first) == upper) return it;
  }
  return map.end();
}
}  // namespace

const FieldBinding* Bindings::FindField(const std::string& name) const {
  auto it = FindName(fields, name);
  return it == fields.end() ? nullptr : &it->second;
}
std::shared_ptr<ListSource> Bindings::FindList(const std::string& name) const {
  auto it = FindName(lists, name);
  return it == lists.end() ? nullptr : it->second;
}

PictureHooks SetPictureHooks(PictureHooks hooks) {
  PictureHooks old = std::move(Pictures());
  Pictures() = std::move(hooks);
  return old;
}
int LastWindowError() {
  return ErrorCode();
}
void ClearWindowError() {
  ClearError();
}
std::string OpenProblem() {
  return t_open_problem;
}

std::string FormatForDisplay(const std::string& picture, const std::string& value) {
  if (picture.empty() || !Pictures().format) return value;
  std::string out;
  // A picture the engine cannot use shows the value unformatted.
  if (!Pictures().format(picture, value, &out)) return value;
  return out;
}

bool StoreEntry(Window& window, ControlState& c) {
  (void)window;
  std::string value = c.edit;
  if (!c.decl.picture.empty() && Pictures().deformat) {
    std::string out;
    if (!Pictures().deformat(c.decl.picture, c.edit, &out)) return false;
    value = out;
  }
  if (c.binding.address) {
    // Through the field conversions: a LONG takes the number the text reads
    // as, a STRING the text blank padded, a DECIMAL the text's decimal.
    if (WriteField(c.binding.description, static_cast<std::uint8_t*>(c.binding.address),
                   Value::Text(value)) == FieldResult::kUnsupported)
      return false;
    c.shown = FormatForDisplay(c.decl.picture, ReadBoundText(c.binding));
  } else {
    c.shown = c.edit;
  }
  c.edit = c.shown;
  c.edited = false;
  return true;
}

std::string CellText(const ControlState& c, int row, const ListColumn& column) {
  if (!c.source || column.field < 1) return {};
  const std::string cell = c.source->Cell(row, column.field - 1);
  return column.picture ? FormatForDisplay(*column.picture, cell) : cell;
}

void MarkDirty(Window& window) {
  WindowAccess::state(window).dirty = true;
}

void PushView(Window& window) {
  WindowAccess::state(window).dirty = false;
  if (!window.is_open()) return;
  CurrentBackend().Update(BuildView(window));
}

int ListRowHeight(const ControlState& c, const Window& window) {
  return (c.row_height > 0 ? c.row_height : window.metrics().height) + 4;
}

int ListHeaderHeight(const ControlState& c, const Window& window) {
  for (const auto& col : c.columns) {
    if (col.header && !col.header->empty()) return ListRowHeight(c, window);
  }
  return 0;
}

int ListVisibleRows(const ControlState& c, const Window& window) {
  const int usable = c.pixels.height - ListHeaderHeight(c, window);
  const int rows = usable / ListRowHeight(c, window);
  return rows > 0 ? rows : 1;
}

int ListRowCount(const ControlState& c) {
  return c.source ? std::max(0, c.source->Rows()) : 0;
}

bool ListHasScrollBar(const Window& window, const ControlState& c) {
  return c.decl.vscroll || ListRowCount(c) > ListVisibleRows(c, window);
}

bool ListThumb(const Window& window, const ControlState& c, ListThumbGeometry* t) {
  if (!ListHasScrollBar(window, c)) return false;
  const int span = c.pixels.height - 2 - 2 * kScrollBarWidth;
  if (span <= 8) return false;
  t->span = span;
  t->track_top = c.pixels.y + 1 + kScrollBarWidth;
  if (c.browse) {
    // The queue holds only the rows in view, so the thumb cannot be sized
    // from it: a fixed tenth of the track, where the program put it.
    t->max_top = 0;
    t->height = std::max(8, span / 10);
    t->y = t->track_top + (span - t->height) * std::clamp(c.thumb, 0, 100) / 100;
    return true;
  }
  const int rows = ListRowCount(c), visible = ListVisibleRows(c, window);
  if (rows <= visible) return false;
  t->max_top = rows - visible;
  t->height = std::max(8, span * visible / rows);
  t->y = t->track_top + (span - t->height) * std::min(c.scroll_top, t->max_top) / t->max_top;
  return true;
}

bool ScrollIntoView(ControlState& c, const Window& window, int row) {
  const int visible = ListVisibleRows(c, window);
  const int old = c.scroll_top;
  if (row < c.scroll_top) c.scroll_top = row;
  if (row >= c.scroll_top + visible) c.scroll_top = row - visible + 1;
  if (c.scroll_top < 0) c.scroll_top = 0;
  return c.scroll_top != old;
}

// ---- Window ----

Window::Window(const WindowDecl& decl, const Bindings& bindings)
    : decl_(decl), bindings_(bindings), state_(std::make_unique<State>()) {}

Window::~Window() = default;

bool Window::is_open() const {
  std::lock_guard<std::mutex> guard(Threads().mutex);
  return state_->open;
}

bool Window::OpenNative() {
  Backend& backend = CurrentBackend();
  metrics_ = backend.Measure(decl_.font);
  if (metrics_.average_width <= 0 || metrics_.height <= 0) metrics_ = FontMetrics{};
  position_ = decl_.at;
  int toolbar_du = 0;
  for (const auto& c : decl_.controls) {
    if (c.toolbar) toolbar_du = std::max(toolbar_du, c.at.y + c.at.height + 2);
  }
  toolbar_height_ = DuToPxY(metrics_, toolbar_du);
  auto& s = *state_;
  s.controls.clear();
  for (const auto& decl : decl_.controls) {
    ControlState c;
    c.decl = decl;
    c.info = &KindInfo(decl.kind);
    // USE names resolve now, once: a name the procedure did not bind is the
    // declaration's or the procedure's mistake and fails the open.
    if (!decl.use.empty() && c.info->use != UseRole::kLabel) {
      bool found = false;
      if (c.info->use == UseRole::kRows) {
        c.source = bindings_.FindList(decl.use);
        found = c.source != nullptr;
      } else if (const FieldBinding* b = bindings_.FindField(decl.use)) {
        c.binding = *b;
        found = true;
      }
      if (!found) {
        t_open_problem = "control " + std::to_string(decl.field) + " (" + c.info->keyword + ", line " +
                         std::to_string(decl.line) + "): USE(" + decl.use + ") is not bound";
        s.controls.clear();
        return false;
      }
    }
    c.hidden = decl.hidden;
    c.disabled = decl.disabled;
    c.alert_keys = decl.alert_keys;
    c.pixels = Rect{DuToPxX(metrics_, decl.at.x),
                    DuToPxY(metrics_, decl.at.y) + (decl.toolbar ? 0 : toolbar_height_),
                    DuToPxX(metrics_, decl.at.width), DuToPxY(metrics_, decl.at.height)};
    if (decl.kind == ControlKind::List) {
      // Columns are kept in dialog units; they become pixels when drawn.
      c.columns = ParseListFormat(decl.format).columns;
      c.browse = decl.browse;
      // A declared vertical scroll bar shows in the list flag, which a browse
      // reads once (to learn it has a thumb) and then clears.
      c.list_flag = decl.vscroll ? 1 : 0;
      if (!decl.font.family.empty() || decl.font.size > 0) {
        FontSpec font = decl.font;
        if (font.family.empty()) font.family = decl_.font.family;
        if (font.size <= 0) font.size = decl_.font.size;
        const FontMetrics list_metrics = backend.Measure(font);
        if (list_metrics.height > 0) c.row_height = list_metrics.height;
      }
    }
    if (decl.is_default) s.default_button = decl.field;
    s.controls.push_back(std::move(c));
  }
  for (auto& c : s.controls) RefreshControl(*this, c);
  s.focus = -1;
  for (std::size_t i = 0; i < s.controls.size(); ++i) {
    if (Focusable(s.controls[i]) && !s.controls[i].decl.toolbar) {
      s.focus = static_cast<int>(i);
      break;
    }
  }
  id_ = g_next_window_id++;
  if (!backend.Create(BuildView(*this))) {
    t_open_problem =
        "the window \"" + decl_.title + "\" cannot be created by the " + backend.Name() + " backend";
    return false;
  }
  return true;
}

bool Window::Close() {
  int owner;
  {
    std::lock_guard<std::mutex> guard(Threads().mutex);
    if (!state_->open) {
      owner = -2;
    } else {
      owner = owner_;
    }
  }
  if (owner == -2) {
    PostError(536);
    return false;
  }
  ThreadRecord* me = CurrentRecord();
  if (!me || me->index != owner) {
    auto self = shared_from_this();
    bool closed = false;
    SendToThread(owner + 1, [self, &closed] { closed = self->Close(); });
    return closed;
  }
  std::shared_ptr<Window> keep = shared_from_this();
  {
    std::lock_guard<std::mutex> guard(Threads().mutex);
    if (!state_->open) return false;
    state_->open = false;
    state_->closing = true;
    state_->queue.clear();
    OpenWindows().erase(id_);
    auto& order = ActivationOrder();
    order.erase(std::remove(order.begin(), order.end(), id_), order.end());
    auto& windows = me->windows;
    windows.erase(std::remove(windows.begin(), windows.end(), keep), windows.end());
    me->wake.notify_all();
  }
  CurrentBackend().Destroy(id_);
  return true;
}

const ControlState* Window::Control(int field) const {
  const int i = FindControlIndex(*state_, field);
  return i < 0 ? nullptr : &state_->controls[i];
}

std::string Window::ControlText(int field) const {
  const ControlState* c = Control(field);
  if (!c) return {};
  if (c->decl.kind == ControlKind::List) {
    // The selected row's cells, separated by "|".
    if (c->selected_row < 0 || !c->source) return {};
    std::string text;
    for (std::size_t i = 0; i < c->columns.size(); ++i) {
      if (i) text += "|";
      text += CellText(*c, c->selected_row, c->columns[i]);
    }
    return text;
  }
  if (c->decl.kind == ControlKind::Entry && c->edited) return c->edit;
  return c->shown;
}

int Window::FocusedField() const {
  return state_->focus >= 0 ? state_->controls[state_->focus].decl.field : 0;
}

Rect Window::ControlPixels(int field) const {
  const ControlState* c = Control(field);
  return c ? c->pixels : Rect{};
}

bool Window::CellPixels(int field, int row, int column, int* x, int* y) {
  const int i = FindControlIndex(*state_, field);
  if (i < 0) return false;
  ControlState& c = state_->controls[i];
  if (c.decl.kind != ControlKind::List || row < 1 || row > ListRowCount(c) || column < 1 ||
      column > static_cast<int>(c.columns.size()))
    return false;
  const ListColumn& col = c.columns[column - 1];
  if (col.width <= 0) return false;
  if (ScrollIntoView(c, *this, row - 1)) PushView(*this);
  *x = c.pixels.x + DuToPxX(metrics_, col.left) + DuToPxX(metrics_, col.width) / 2;
  *y = c.pixels.y + ListHeaderHeight(c, *this) + (row - 1 - c.scroll_top) * ListRowHeight(c, *this) +
       ListRowHeight(c, *this) / 2;
  return true;
}

bool Window::Screenshot(const std::string& path) {
  if (state_->dirty) PushView(*this);
  return CurrentBackend().Screenshot(id_, path);
}

// ---- opening, the loop, queries ----

std::shared_ptr<Window> OpenWindow(const WindowDecl& decl, const Bindings& bindings) {
  t_open_problem.clear();
  ThreadRecord* record = EnsureRecord();
  if (!record) {
    PostError(529);
    return nullptr;
  }
  if (record->modal_waits > 0) {
    // Program code run while this thread waits on a message box or menu
    // (a call another thread sent it) cannot build a window now.
    t_open_problem = "the thread waits on a modal message box or menu";
    PostError(541);
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> guard(Threads().mutex);
    // A procedure's window is open at most once on its thread: opening it
    // again (the procedure called itself) would leave two windows sharing
    // the procedure's variables.
    if (!decl.module.empty()) {
      for (const auto& open : record->windows) {
        if (open->declaration().module == decl.module) {
          t_open_problem = "the window of " + decl.module + " is already open on this thread";
          PostError(535);
          return nullptr;
        }
      }
    }
    std::shared_ptr<Window> frame;
    bool modal = false;
    for (const auto& [id, weak] : OpenWindows()) {
      auto other = weak.lock();
      if (other && other->declaration().frame) frame = other;
    }
    for (const auto& r : Threads().records) modal = modal || (r.used && r.modal_waits > 0);
    if (decl.frame && frame) {
      t_open_problem = "an application frame is already open";
      PostError(526);
      return nullptr;
    }
    if (decl.mdi) {
      // A child window lives inside the frame and runs on a thread of its
      // own, so that the frame's loop keeps serving the other children.
      int code = 0;
      if (!frame) {
        code = 530;
        t_open_problem = "an MDI window needs an open application frame";
      } else if (modal) {
        code = 531;
        t_open_problem = "a modal message box or menu is open";
      } else if (WindowAccess::owner(*frame) == record->index) {
        code = 532;
        t_open_problem = "an MDI window cannot run on the application frame's thread";
      }
      if (code) {
        PostError(code);
        return nullptr;
      }
    }
  }
  auto window = std::make_shared<Window>(decl, bindings);
  WindowAccess::owner(*window) = record->index;
  if (!window->OpenNative()) {
    PostError(decl.mdi ? 533 : 529);
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(Threads().mutex);
  auto& state = WindowAccess::state(*window);
  state.open = true;
  OpenWindows()[window->id()] = window;
  record->windows.push_back(window);
  // A window opens in front: it is the active window until another is.
  if (!decl.frame) ActivateLocked(window->id());
  QueuedMessage open;
  open.message = MessageOf(event::OpenWindow);
  QueueMessageLocked(record, *window, open);
  return window;
}

std::shared_ptr<Window> OpenWindow(const std::string& module, const Bindings& bindings) {
  WindowDecl decl;
  if (!FindWindowDeclaration(module, &decl)) {
    t_open_problem = "no window is declared for " + module;
    PostError(529);
    return nullptr;
  }
  return OpenWindow(decl, bindings);
}

std::shared_ptr<Window> CurrentWindow() {
  ThreadRecord* record = CurrentRecord();
  if (!record) return nullptr;
  std::lock_guard<std::mutex> guard(Threads().mutex);
  return record->windows.empty() ? nullptr : record->windows.back();
}

bool Accept(LoopBody body) {
  ThreadRecord* record = EnsureRecord();
  std::shared_ptr<Window> window = CurrentWindow();
  if (!window) {
    PostError(537);
    return false;
  }
  if (record->modal_waits > 0) {
    // Code another thread sent while this one waits on a message box or a
    // menu: a loop now would run under the box.
    PostError(540);
    return false;
  }
  auto& state = WindowAccess::state(*window);
  if (body) state.body = std::move(body);
  ++state.loops;
  state.leave = false;
  for (;;) {
    QueuedMessage message;
    {
      std::unique_lock<std::mutex> lock(Threads().mutex);
      // Waiting gives up the runtime lock and serves calls other threads
      // send meanwhile.
      WaitForWorkLocked(record, lock, [&] { return !state.open || !state.queue.empty(); });
      if (!state.open) break;
      message = std::move(state.queue.front());
      state.queue.pop_front();
    }
    Dispatch(*window, message);
    if (state.leave) break;
  }
  state.leave = false;
  --state.loops;
  if (state.loops == 0) state.closing = false;
  return true;
}

namespace {
EventRecord* CurrentEventRecord() {
  auto window = CurrentWindow();
  return window ? WindowAccess::state(*window).current : nullptr;
}
}  // namespace

EventNumber CurrentEvent() {
  EventRecord* rec = CurrentEventRecord();
  return rec ? rec->message - kMessageBase : 0;
}

int CurrentField() {
  EventRecord* rec = CurrentEventRecord();
  if (!rec || !rec->is_field) return 0;
  const EventNumber event = rec->message - kMessageBase;
  return IsControlEvent(event) ? rec->field : 0;
}

int AcceptedField() {
  EventRecord* rec = CurrentEventRecord();
  if (!rec || !rec->is_field || rec->message != MessageOf(event::Accepted)) return 0;
  return rec->field;
}

KeyCode CurrentKeyCode() {
  if (EventRecord* rec = CurrentEventRecord()) return rec->key & key::ProgramMask;
  ThreadRecord* record = CurrentRecord();
  return record ? record->last_key & key::ProgramMask : 0;
}

void SetKeyCode(KeyCode code) {
  ThreadRecord* record = CurrentRecord();
  if (!record) return;
  record->last_key = (record->last_key & ~key::ProgramMask) | (code & key::ProgramMask);
  if (EventRecord* rec = CurrentEventRecord())
    rec->key = (rec->key & ~key::ProgramMask) | (code & key::ProgramMask);
}

std::uint8_t LastKeyChar() {
  ThreadRecord* record = CurrentRecord();
  return record ? record->last_char : 0;
}

bool PostEvent(EventNumber event, int control, int thread) {
  std::lock_guard<std::mutex> guard(Threads().mutex);
  ThreadRecord* record = RecordOfNumberLocked(thread);
  if (!record || record->windows.empty()) return false;
  auto& window = *record->windows.back();
  if (!WindowAccess::state(window).open) return false;
  QueuedMessage message;
  message.message = MessageOf(event);
  message.field = control;
  return QueueMessageLocked(record, window, message);
}

bool PostEvent(const Window& target, EventNumber event, int control) {
  std::lock_guard<std::mutex> guard(Threads().mutex);
  if (!target.state_->open) return false;
  ThreadRecord& record = Threads().records[target.owner_];
  if (!record.used) return false;
  QueuedMessage message;
  message.message = MessageOf(event);
  message.field = control;
  return QueueMessageLocked(&record, const_cast<Window&>(target), message);
}

bool SetListBrowseMode(int field, bool on) {
  auto window = CurrentWindow();
  if (!window) return false;
  auto& s = WindowAccess::state(*window);
  const int i = FindControlIndex(s, field);
  if (i < 0 || s.controls[i].info->use != UseRole::kRows) return false;
  s.controls[i].browse = on;
  PushView(*window);
  return true;
}

bool PressKeys(const std::vector<KeyCode>& keys) {
  auto window = CurrentWindow();
  if (!window) return false;
  std::lock_guard<std::mutex> guard(Threads().mutex);
  auto& s = WindowAccess::state(*window);
  std::size_t pending = 0;
  for (const auto& m : s.queue) pending += m.is_input && m.input.kind == InputEvent::Key;
  if (pending + keys.size() > kMaxPressedKeys) {
    PostError(534);
    return false;
  }
  ThreadRecord& record = Threads().records[WindowAccess::owner(*window)];
  for (KeyCode code : keys) {
    QueuedMessage m;
    m.is_input = true;
    m.input.kind = InputEvent::Key;
    m.input.key = code & (0xFF | key::Extended);
    m.input.mods = code & (key::Shift | key::Ctrl | key::Alt);
    QueueMessageLocked(&record, *window, m);
    // Letters, digits and the space also type their character, as a key
    // pressed on the keyboard does.
    const KeyCode number = code & 0xFF;
    const bool plain = !(code & (key::Ctrl | key::Alt | key::Extended));
    if (plain && (number == ' ' || (number >= '0' && number <= '9') || (number >= 'A' && number <= 'Z'))) {
      QueuedMessage ch = m;
      ch.input.kind = InputEvent::Char;
      ch.input.ch = static_cast<std::uint8_t>(
          (number >= 'A' && number <= 'Z' && !(code & key::Shift)) ? number + ('a' - 'A') : number);
      QueueMessageLocked(&record, *window, ch);
    }
  }
  return true;
}

bool PostInternalMessage(std::uint32_t message, std::uintptr_t param, int thread) {
  if (!FindInternalMessageHandler(message)) return false;
  std::lock_guard<std::mutex> guard(Threads().mutex);
  ThreadRecord* record = RecordOfNumberLocked(thread);
  if (!record || record->windows.empty()) return false;
  auto& window = *record->windows.back();
  if (!WindowAccess::state(window).open) return false;
  QueuedMessage queued;
  queued.message = message;
  queued.internal = true;
  queued.param = param;
  return QueueMessageLocked(record, window, queued);
}

bool SendEvent(EventNumber event, int control) {
  auto window = CurrentWindow();
  if (!window) return false;
  DeliverEvent(*window, MessageOf(event), control);
  return true;
}

std::shared_ptr<Window> FindOpenWindow(const std::string& title) {
  std::lock_guard<std::mutex> guard(Threads().mutex);
  std::shared_ptr<Window> found;
  for (const auto& [id, weak] : OpenWindows()) {
    auto window = weak.lock();
    if (window && WindowAccess::state(*window).open && window->declaration().title == title) found = window;
  }
  return found;
}

std::vector<std::string> OpenWindowTitles() {
  std::lock_guard<std::mutex> guard(Threads().mutex);
  std::vector<std::string> titles;
  for (const auto& [id, weak] : OpenWindows()) {
    auto window = weak.lock();
    if (window && WindowAccess::state(*window).open) titles.push_back(window->declaration().title);
  }
  return titles;
}

bool QueueWindowCall(int window_id, std::function<void()> call) {
  std::lock_guard<std::mutex> guard(Threads().mutex);
  auto it = OpenWindows().find(window_id);
  if (it == OpenWindows().end()) return false;
  auto window = it->second.lock();
  if (!window || !WindowAccess::state(*window).open) return false;
  ThreadRecord& record = Threads().records[WindowAccess::owner(*window)];
  if (!record.used) return false;
  QueuedMessage message;
  message.call = std::move(call);
  return QueueMessageLocked(&record, *window, std::move(message));
}

bool DeliverInput(int window_id, const InputEvent& input) {
  bool refused = false;
  int hand_focus_to = 0;
  bool accepted = false;
  {
    std::lock_guard<std::mutex> guard(Threads().mutex);
    auto it = OpenWindows().find(window_id);
    if (it == OpenWindows().end()) return false;
    auto window = it->second.lock();
    if (!window || !WindowAccess::state(*window).open) return false;
    const int owner = WindowAccess::owner(*window);
    ThreadRecord& record = Threads().records[owner];
    if (!record.used) return false;
    const bool frame = window->declaration().frame;
    if (input.kind == InputEvent::FocusIn && !frame) ActivateLocked(window_id);
    if (frame && input.button == 1 &&
        (input.kind == InputEvent::MouseDown || input.kind == InputEvent::MouseUp)) {
      // The frame's shared toolbar works whatever the frame's own thread is
      // doing (it may be running the very window the button acts for): a
      // press and release on the same enabled button posts its acceptance to
      // the active window.
      const auto& controls = WindowAccess::state(*window).controls;
      int hit = -1;
      for (std::size_t i = 0; i < controls.size(); ++i) {
        if (controls[i].decl.shared && !controls[i].hidden && controls[i].pixels.Contains(input.x, input.y))
          hit = static_cast<int>(i);
      }
      if (input.kind == InputEvent::MouseDown) {
        g_shared_pressed = hit >= 0 && !controls[hit].disabled ? controls[hit].decl.field : 0;
        if (hit >= 0) return g_shared_pressed != 0;
      } else {
        const int pressed = g_shared_pressed;
        g_shared_pressed = 0;
        if (hit >= 0) {
          const int field = controls[hit].decl.field;
          if (pressed != field || controls[hit].disabled) return false;
          auto target = ActiveWindowLocked();
          if (!target) return false;
          ThreadRecord& target_record = Threads().records[WindowAccess::owner(*target)];
          if (!target_record.used) return false;
          QueuedMessage message;
          message.message = MessageOf(event::Accepted);
          message.field = field;
          accepted = QueueMessageLocked(&target_record, *target, message);
          // The click gave the frame the keyboard focus; the window the
          // button acted for gets it back, so typing goes on there.
          if (accepted && target.get() != window.get()) hand_focus_to = target->id();
          if (!hand_focus_to) return accepted;
        }
      }
    }
    if (!hand_focus_to) {
      // A window whose thread has opened another window above it (a called
      // procedure's) waits for that procedure: the user's input to it is
      // refused now, not kept for later. Moves, sizes and focus changes still
      // reach it.
      const bool covered = !record.windows.empty() && record.windows.back() != window;
      const bool user_action = input.kind == InputEvent::MouseDown || input.kind == InputEvent::MouseUp ||
                               input.kind == InputEvent::Key || input.kind == InputEvent::Char ||
                               input.kind == InputEvent::Wheel || input.kind == InputEvent::CloseRequest;
      if (covered && user_action) {
        refused = input.kind == InputEvent::MouseDown || input.kind == InputEvent::Key ||
                  input.kind == InputEvent::CloseRequest;
        if (!refused) return false;
      } else {
        QueuedMessage message;
        message.is_input = true;
        message.input = input;
        return QueueMessageLocked(&record, *window, message);
      }
    }
  }
  if (hand_focus_to) {
    CurrentBackend().Raise(hand_focus_to);
    return accepted;
  }
  CurrentBackend().Beep();
  return false;
}

bool WindowWaitsOnCall(const Window& window) {
  std::lock_guard<std::mutex> guard(Threads().mutex);
  if (!window.state_->open) return false;
  const int owner = window.owner_;
  ThreadRecord& record = Threads().records[owner];
  if (!record.used) return false;
  if (Threads().holder == owner) return false;  // running program code now
  if (record.modal_waits > 0) return true;
  if (record.windows.empty() || record.windows.back().get() == &window) return false;
  const auto& top = *record.windows.back()->state_;
  return top.loops > 0 && top.queue.empty();
}

bool WindowIsCovered(const Window& window) {
  std::lock_guard<std::mutex> guard(Threads().mutex);
  if (!window.state_->open) return false;
  ThreadRecord& record = Threads().records[window.owner_];
  if (!record.used) return false;
  return record.modal_waits > 0 || (!record.windows.empty() && record.windows.back().get() != &window);
}

// ---- properties ----

namespace {
// The window whose control `field` is meant: the current window when it has
// that control, else the application frame when the number is one of its
// shared toolbar controls (the active window sets the shared toolbar's tips
// and states by number). When neither has it, the current window, which then
// answers that it has no such control.
std::shared_ptr<Window> SharedOwner(std::shared_ptr<Window> current, int field) {
  if (field == 0 || FindControlIndex(WindowAccess::state(*current), field) >= 0) return current;
  std::lock_guard<std::mutex> guard(Threads().mutex);
  auto frame = FrameLocked();
  if (!frame || frame == current || SharedIndexLocked(*frame, field) < 0) return current;
  return frame;
}
}  // namespace

bool GetProperty(int field, int property, std::string* value, int index) {
  auto window = CurrentWindow();
  if (!window) return false;
  window = SharedOwner(std::move(window), field);
  auto& s = WindowAccess::state(*window);
  if (field == 0) {
    switch (property) {
      case prop::AcceptAll:
        *value = s.accept_all ? "1" : "0";
        return true;
      case prop::DefaultButton:
        *value = std::to_string(s.default_button);
        return true;
      case prop::Text:
        *value = window->declaration().title;
        return true;
      default:
        return false;
    }
  }
  const int i = FindControlIndex(s, field);
  if (i < 0) return false;
  const ControlState& c = s.controls[i];
  switch (property) {
    case prop::Type:
      *value = std::to_string(ControlTypeCode(c.decl.kind));
      return true;
    case prop::Hide:
      *value = c.hidden ? "1" : "0";
      return true;
    case prop::Disable:
      *value = c.disabled ? "1" : "0";
      return true;
    case prop::Text:
      *value = window->ControlText(field);
      return true;
    case prop::Tip:
      *value = c.decl.tip;
      return true;
    case prop::AlertKey:
      if (index < 249 || index > 255) return false;
      *value = std::to_string(
          static_cast<std::size_t>(index - 249) < c.alert_keys.size() ? c.alert_keys[index - 249] : 0);
      return true;
    default:
      break;
  }
  if (!c.info->Has(property)) return false;
  switch (property) {
    case prop::MouseRow:
      *value = std::to_string(c.mouse_row);
      return true;
    case prop::ClickedRow:
      *value = std::to_string(c.clicked_row);
      return true;
    case prop::ClickedColumn:
      *value = std::to_string(c.clicked_column);
      return true;
    case prop::ListFlag:
      *value = std::to_string(c.list_flag);
      return true;
    case prop::VisibleRows:
      *value = std::to_string(ListVisibleRows(c, *window));
      return true;
    case prop::Selection:
      *value = std::to_string(c.selected_row + 1);
      return true;
    case prop::Shown:
      // A hidden list is not shown, whatever its own shown state says (a
      // browse defers filling it until it is).
      *value = c.shown_state && !c.hidden ? "1" : "0";
      return true;
    case prop::Thumb: {
      if (c.browse) {
        *value = std::to_string(c.thumb);
        return true;
      }
      const int rows = ListRowCount(c);
      const int visible = ListVisibleRows(c, *window);
      const int span = rows - visible;
      *value = std::to_string(span > 0 ? c.scroll_top * 100 / span : 0);
      return true;
    }
    default:
      return false;
  }
}

std::int64_t GetPropertyNumber(int field, int property, int index) {
  std::string text;
  if (!GetProperty(field, property, &text, index)) return 0;
  try {
    return std::stoll(text);
  } catch (...) {
    return 0;
  }
}

bool SetProperty(int field, int property, const std::string& value, int index) {
  auto window = CurrentWindow();
  if (!window) return false;
  window = SharedOwner(std::move(window), field);
  auto& s = WindowAccess::state(*window);
  long number = 0;
  try {
    number = value.empty() ? 0 : std::stol(value, nullptr, 0);
  } catch (...) {
    number = 0;
  }
  if (field == 0) {
    switch (property) {
      case prop::DefaultButton:
        s.default_button = static_cast<int>(number);
        MarkDirty(*window);
        break;
      case prop::AcceptAll:
        s.accept_all = number != 0;
        break;
      default:
        return false;
    }
    PushView(*window);
    return true;
  }
  const int i = FindControlIndex(s, field);
  if (i < 0) return false;
  ControlState& c = s.controls[i];
  // The input path reads a shared control's states without the runtime lock.
  std::unique_lock<std::mutex> shared_guard(Threads().mutex, std::defer_lock);
  if (c.decl.shared) shared_guard.lock();
  switch (property) {
    case prop::Hide:
      c.hidden = number != 0;
      if (c.hidden && s.focus == i) s.focus = -1;
      break;
    case prop::Disable:
      c.disabled = number != 0;
      if (c.disabled && s.focus == i) s.focus = -1;
      break;
    case prop::Text:
      c.shown = value;
      c.edit = value;
      c.edited = false;
      if (c.info->use != UseRole::kEdit) c.decl.text = value;
      break;
    case prop::AlertKey:
      if (index < 249 || index > 255) return false;
      if (c.alert_keys.size() <= static_cast<std::size_t>(index - 249))
        c.alert_keys.resize(index - 249 + 1, 0);
      c.alert_keys[index - 249] = static_cast<KeyCode>(number);
      break;
    case prop::Tip:
      c.decl.tip = value;
      break;
    default:
      if (!c.info->Has(property)) return false;
      switch (property) {
        case prop::ListFlag:
          c.list_flag = static_cast<int>(number);
          break;
        case prop::Shown:
          c.shown_state = number != 0;
          break;
        case prop::Selection:
          c.selected_row = std::clamp(static_cast<int>(number) - 1, -1, ListRowCount(c) - 1);
          if (c.selected_row >= 0) ScrollIntoView(c, *window, c.selected_row);
          break;
        case prop::Thumb: {
          const int at = static_cast<int>(std::clamp<long>(number, 0, 100));
          if (c.browse) {
            // The program knows where its rows lie in the whole file; the
            // list only shows it.
            c.thumb = at;
            break;
          }
          const int span = ListRowCount(c) - ListVisibleRows(c, *window);
          c.scroll_top = span > 0 ? at * span / 100 : 0;
          break;
        }
        default:
          return false;  // read-only
      }
      break;
  }
  if (shared_guard.owns_lock()) shared_guard.unlock();
  PushView(*window);
  return true;
}

// ---- operations ----

void Display(int field) {
  auto window = CurrentWindow();
  if (!window) return;
  auto& s = WindowAccess::state(*window);
  for (auto& c : s.controls) {
    if (field == 0 || c.decl.field == field) RefreshControl(*window, c);
  }
  PushView(*window);
}

void Select(int field, int row, int column) {
  auto window = CurrentWindow();
  if (!window) return;
  auto& s = WindowAccess::state(*window);
  ThreadRecord* record = CurrentRecord();
  if (field == 0) {
    // The accept-all pass: every entry is accepted again in order, then the
    // form is complete.
    std::lock_guard<std::mutex> guard(Threads().mutex);
    s.accept_all = true;
    for (const auto& c : s.controls) {
      if (c.decl.kind == ControlKind::Entry && !c.hidden && !c.disabled) {
        QueuedMessage m;
        m.message = MessageOf(event::Accepted);
        m.field = c.decl.field;
        m.accept_all = true;
        QueueMessageLocked(record, *window, m);
      }
    }
    QueuedMessage done;
    done.message = MessageOf(event::Completed);
    done.accept_all = true;
    QueueMessageLocked(record, *window, done);
    return;
  }
  const int i = FindControlIndex(s, field);
  if (i < 0) return;
  if (s.accept_all) {
    // Selecting a control during the accept-all pass (a field that failed
    // its check) ends the pass: the form is not complete.
    std::lock_guard<std::mutex> guard(Threads().mutex);
    std::erase_if(s.queue, [](const QueuedMessage& m) { return m.accept_all; });
    s.accept_all = false;
  }
  ControlState& c = s.controls[i];
  if (c.decl.kind == ControlKind::List) {
    const int rows = ListRowCount(c);
    if (row > 0 && rows > 0) {
      c.selected_row = std::min(row, rows) - 1;
      ScrollIntoView(c, *window, c.selected_row);
    }
    if (column > 0 && column <= static_cast<int>(c.columns.size()))
      c.selected_column = column - 1;
    else if (c.selected_column < 0 && !c.columns.empty())
      c.selected_column = 0;
  }
  const bool focus_changes = s.focus != i && Focusable(c);
  if (focus_changes) s.focus = i;
  // A field the program selects shows its whole text selected, so what the
  // user types next replaces it (as a fresh focus does).
  if (c.decl.kind == ControlKind::Entry) c.select_all = true;
  s.dirty = true;
  if (focus_changes) {
    std::lock_guard<std::mutex> guard(Threads().mutex);
    QueuedMessage m;
    m.message = MessageOf(event::Selected);
    m.field = field;
    QueueMessageLocked(record, *window, m);
  }
}

bool GetPosition(Rect* at) {
  auto window = CurrentWindow();
  if (!window) return false;
  *at = WindowAccess::position(*window);
  return true;
}

bool SetPosition(const Rect& at) {
  auto window = CurrentWindow();
  if (!window) return false;
  Rect& pos = WindowAccess::position(*window);
  pos.x = at.x;
  pos.y = at.y;
  if (at.width > 0) pos.width = at.width;
  if (at.height > 0) pos.height = at.height;
  PushView(*window);
  return true;
}

bool CloseCurrentWindow() {
  auto window = CurrentWindow();
  if (!window) {
    PostError(536);
    return false;
  }
  return window->Close();
}

const char* ButtonCaption(unsigned button) {
  for (int i = 0; i < 8; ++i) {
    if (button == (1u << i)) return kButtonCaptions[i];
  }
  return "";
}

unsigned Message(const std::string& text, const std::string& caption, unsigned buttons,
                 unsigned default_button, BoxIcon icon) {
  buttons &= 0xFF;
  if (buttons == 0) buttons = 1;
  if (ThreadRecord* me = CurrentRecord(); me && me->modal_waits > 0) {
    // A second box over the one this thread already waits on: refused,
    // answered as the default button would be.
    PostError(542);
    return (default_button & buttons) ? default_button : (buttons & (~buttons + 1));
  }
  MessageBoxRequest request;
  auto window = CurrentWindow();
  request.owner = window ? window->id() : 0;
  request.caption = caption;
  request.text = text;
  request.icon = icon;
  request.buttons = buttons;
  request.default_button = (default_button & buttons) ? default_button : 0;
  unsigned answer = 0;
  ModalWait modal;
  WithoutRuntimeLock([&] { answer = CurrentBackend().ShowMessageBox(request); });
  // An answer outside the offered set (a closed box) counts as the default
  // button, or the first one offered.
  if (!(answer & buttons) || (answer & (answer - 1))) {
    answer = request.default_button ? request.default_button : (buttons & (~buttons + 1));
  }
  return answer;
}

int Popup(const std::string& menu_text) {
  if (ThreadRecord* me = CurrentRecord(); me && me->modal_waits > 0) {
    PostError(542);
    return 0;
  }
  const auto entries = ParseMenuText(menu_text);
  auto window = CurrentWindow();
  int x = 0, y = 0;
  if (window) {
    // At the clicked cell of the focused list, else the top left.
    auto& s = WindowAccess::state(*window);
    if (s.focus >= 0) {
      x = s.controls[s.focus].pixels.x + 4;
      y = s.controls[s.focus].pixels.y + 4;
    }
  }
  int chosen = 0;
  const int id = window ? window->id() : 0;
  ModalWait modal;
  WithoutRuntimeLock([&] { chosen = CurrentBackend().ShowPopupMenu(id, entries, x, y); });
  const MenuEntry* entry = FindMenuEntry(entries, chosen);
  return entry && !entry->disabled ? chosen : 0;
}

void SetCursor(Cursor cursor) {
  CurrentBackend().SetCursor(cursor);
}
void Beep() {
  CurrentBackend().Beep();
}

}  // namespace sums::ui
