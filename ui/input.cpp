// The translation of raw input into events. This is the only place where
// mouse, keyboard, focus, move, size and close input becomes event numbers;
// real input (the SDL backend), scripts and tests all arrive here through
// DeliverInput and the window's loop.
//
// The mapping:
//   mouse down on a control     the key code becomes the button code (1/2/3,
//                               5/6/7 for double clicks) with the modifier
//                               bits. A focusable control (button, entry,
//                               list) that lacks the focus takes it: an
//                               edited entry losing the focus gives
//                               EVENT:Accepted for that entry first, then the
//                               new control gets EVENT:Selected. Over a
//                               list the row under the mouse is recorded
//                               (0x7C20) first.
//     an alerted button code    (the window's or the control's: a right
//                               click 2, a double click 5, ...) the control
//                               gets EVENT:AlertKey in place of its own
//                               action; a left click or double click on a
//                               list still selects the row first.
//     on a button (left)        the button is held; see mouse up.
//     on a list cell (left)     the clicked row and column (0x7C22/0x7C25,
//                               from 1) and the selection are recorded, then
//                               EVENT:NewSelection; a left double click then
//                               also gives EVENT:Accepted for the list.
//     on a list's scroll bar    arrows give EVENT:ScrollUp/ScrollDown, the
//                               track above/below the thumb EVENT:PageUp/
//                               PageDown; the list scrolls. The thumb (left button) is taken for dragging:
//                               each mouse move that changes the list's top
//                               row scrolls it and gives EVENT:ScrollDrag (the
//                               thumb property 0x7C9E tells where, 0..100);
//                               mouse up lets it go.
//     browse lists (BROWSE)     the scroll bar only raises its events; a
//                               dragged thumb moves alone and its release
//                               gives EVENT:ScrollDrag (0x7C9E: where, 0..100).
//   mouse up                    on the held button: EVENT:Accepted. Button-up
//                               codes (0x81..0x83) go with their event but do
//                               not replace the thread's last key code; an
//                               alerted one (right click 0x82) gives the
//                               control under the mouse EVENT:AlertKey, the
//                               list's mouse row set first.
//   mouse move                  updates the row under the mouse (0x7C20).
//   key                         the key code (key | Shift/Ctrl/Alt | locks)
//                               becomes the thread's last key code; then, in
//                               order:
//     an alerted key            (the window's or the focused control's)
//                               EVENT:AlertKey for the focused control.
//     Alt+letter                the button whose caption marks that letter
//                               with "&" is pressed (Selected if it takes the
//                               focus, then Accepted).
//     Tab / Shift+Tab           focus to the next / previous control in
//                               declaration order (Accepted for an edited
//                               entry left, Selected for the new one).
//     Enter                     focused button: Accepted; focused list: the
//                               default button's Accepted (the list's own
//                               without one); focused entry: Accepted for
//                               the entry, then the default button's.
//     Space                     focused button: Accepted; focused list: the
//                               highlighted cell becomes the clicked one,
//                               EVENT:NewSelection.
//     Escape                    EVENT:CloseWindow (not in a frame).
//     arrows, Page, Home, End   in a focused list move the selected cell,
//                               which becomes the clicked cell:
//                               EVENT:NewSelection; past the first/last row
//                               EVENT:ScrollUp/ScrollDown; PageUp/PageDown
//                               and Home/End (Ctrl) give the events of the
//                               same names (ScrollTop/ScrollBottom). A
//                               browse list moves nothing itself: Up, Down,
//                               PageUp, PageDown, Ctrl+Home and Ctrl+End
//                               only raise ScrollUp, ScrollDown, PageUp,
//                               PageDown, ScrollTop and ScrollBottom.
//     entry editing             Left, Right, Home, End move the caret (Shift
//                               extends the selection); Backspace and Delete
//                               remove the selection or one character;
//                               Ctrl+A selects all; Ctrl+C / Ctrl+Insert
//                               copy, Ctrl+X / Shift+Delete cut, Ctrl+V /
//                               Shift+Insert paste through the clipboard.
//   character                   stored as the thread's last character; typed
//                               into the focused entry at the caret,
//                               replacing the selection (the focus arriving
//                               selects all, so the first character replaces
//                               the text).
//   focus in / out              EVENT:GainFocus / EVENT:LoseFocus.
//   moved                       the position (dialog units) is updated, then
//                               EVENT:Move and EVENT:Moved.
//   resized                     the size is updated, then EVENT:Size and
//                               EVENT:Sized.
//   close request (close box)   EVENT:CloseWindow, whose default processing
//                               closes the window unless the body cycles.
//   wheel over a list           scrolls three rows per notch: EVENT:ScrollUp
//                               or EVENT:ScrollDown once per notch (a browse
//                               list: three events per notch, no scrolling).
// Disabled and hidden controls take no input.
#include <algorithm>
#include <cctype>

#include "ui/native/backend.h"
#include "ui/window_internal.h"

namespace sums::ui {

namespace {

bool TakesFocus(const ControlState& c) {
  return !c.hidden && !c.disabled && c.info->takes_focus;
}

int HitTest(const Window::State& s, int x, int y) {
  // Later controls are drawn over earlier ones, so they are hit first;
  // passive kinds (boxes, texts, images) only count when nothing else is there.
  int passive = -1;
  for (int i = static_cast<int>(s.controls.size()) - 1; i >= 0; --i) {
    const ControlState& c = s.controls[i];
    if (c.hidden || !c.pixels.Contains(x, y)) continue;
    if (c.info->passive) {
      if (passive < 0) passive = i;
      continue;
    }
    return i;
  }
  return passive;
}

// Moves the focus to control `to`, producing the events of leaving and
// entering. No events when it already has the focus.
void MoveFocus(Window& window, int to, std::vector<PendingEvent>& out) {
  auto& s = WindowAccess::state(window);
  if (s.focus == to) return;
  if (s.focus >= 0) {
    ControlState& leaving = s.controls[s.focus];
    if (leaving.decl.kind == ControlKind::Entry && leaving.edited) {
      StoreEntry(window, leaving);
      out.push_back({event::Accepted, leaving.decl.field});
    }
  }
  s.focus = to;
  if (to >= 0) s.controls[to].select_all = true;
  MarkDirty(window);
  if (to >= 0) out.push_back({event::Selected, s.controls[to].decl.field});
}

// ---- the entry editor ----
// The text being edited: the typed text, or what the entry shows without
// its picture's padding.
std::string EditBase(const ControlState& c) {
  if (c.edited) return c.edit;
  std::string base = c.shown;
  while (!base.empty() && base.back() == ' ') base.pop_back();
  return base;
}

// Settles caret and anchor inside the text; a fresh focus selects all.
void SettleCaret(ControlState& c, int size) {
  if (c.select_all) {
    c.anchor = 0;
    c.caret = size;
    c.select_all = false;
  }
  c.caret = std::clamp(c.caret, 0, size);
  c.anchor = std::clamp(c.anchor, 0, size);
}

// Replaces the selection with `text` (at most 4096 bytes in all).
void ReplaceSelection(ControlState& c, const std::string& text) {
  std::string base = EditBase(c);
  SettleCaret(c, static_cast<int>(base.size()));
  const int from = std::min(c.caret, c.anchor), to = std::max(c.caret, c.anchor);
  std::string insert = text;
  const std::size_t room = 4096 - std::min<std::size_t>(4096, base.size() - (to - from));
  if (insert.size() > room) insert.resize(room);
  base.replace(from, to - from, insert);
  c.edit = base;
  c.edited = true;
  c.caret = c.anchor = from + static_cast<int>(insert.size());
}

// Editing keys of a focused entry. True when the key was one of them.
bool EntryKey(Window& window, ControlState& c, KeyCode number, KeyCode mods) {
  const std::string base = EditBase(c);
  const int size = static_cast<int>(base.size());
  const bool shift = mods & key::Shift, ctrl = mods & key::Ctrl;
  auto move = [&](int to) {
    SettleCaret(c, size);
    c.caret = std::clamp(to, 0, size);
    if (!shift) c.anchor = c.caret;
  };
  SettleCaret(c, size);
  const int from = std::min(c.caret, c.anchor), to = std::max(c.caret, c.anchor);
  switch (number) {
    case key::Left:
      move(!shift && from != to ? from : c.caret - 1);
      break;
    case key::Right:
      move(!shift && from != to ? to : c.caret + 1);
      break;
    case key::Home:
      move(0);
      break;
    case key::End:
      move(size);
      break;
    case key::Backspace:
      if (from == to && from > 0) c.anchor = from - 1;
      ReplaceSelection(c, "");
      break;
    case key::Delete:
      if (shift && from != to) {  // Shift+Delete cuts
        CurrentBackend().SetClipboardText(base.substr(from, to - from));
      } else if (from == to && to < size) {
        c.anchor = to + 1;
      }
      ReplaceSelection(c, "");
      break;
    case key::Insert:
      if (ctrl)
        CurrentBackend().SetClipboardText(from != to ? base.substr(from, to - from) : base);
      else if (shift)
        ReplaceSelection(c, CurrentBackend().ClipboardText());
      else
        return false;
      break;
    default:
      if (!ctrl) return false;
      if (number == 'A') {
        c.anchor = 0;
        c.caret = size;
      } else if (number == 'C' || number == 'X') {
        // Copies the selection, or the whole text when nothing is selected.
        CurrentBackend().SetClipboardText(from != to ? base.substr(from, to - from) : base);
        if (number == 'X') ReplaceSelection(c, "");
      } else if (number == 'V') {
        // One line of printable characters.
        std::string text;
        for (char ch : CurrentBackend().ClipboardText()) {
          if (ch == '\n' || ch == '\r') break;
          if (static_cast<unsigned char>(ch) >= 0x20) text.push_back(ch);
        }
        ReplaceSelection(c, text);
      } else {
        return false;
      }
      break;
  }
  MarkDirty(window);
  return true;
}

int NextFocus(const Window::State& s, int from, int step) {
  const int n = static_cast<int>(s.controls.size());
  if (n == 0) return -1;
  int i = from;
  for (int tries = 0; tries < n; ++tries) {
    i = ((i + step) % n + n) % n;
    const ControlState& c = s.controls[i];
    if (TakesFocus(c) && !c.decl.skip && !c.decl.toolbar) return i;
  }
  return from;
}

// The list cell at client pixel (x, y): row 0-based absolute (-1 none),
// column 0-based (-1 none).
void ListCellAt(const Window& window, const ControlState& c, int x, int y, int* row, int* column) {
  const FontMetrics& m = window.metrics();
  *row = -1;
  *column = -1;
  const int local_y = y - c.pixels.y - ListHeaderHeight(c, window);
  if (local_y < 0) return;
  const int r = c.scroll_top + local_y / ListRowHeight(c, window);
  if (r < ListRowCount(c)) *row = r;
  // Columns are placed in dialog units; compare at the pixel edges they are
  // drawn with so that a click always lands in the cell drawn under it.
  const int local_x = x - c.pixels.x;
  for (std::size_t i = 0; i < c.columns.size(); ++i) {
    const int left = DuToPxX(m, c.columns[i].left);
    const int right = DuToPxX(m, c.columns[i].left + c.columns[i].width);
    if (c.columns[i].width > 0 && local_x >= left && local_x < right) {
      *column = static_cast<int>(i);
      return;
    }
  }
  *column = -1;
}

void ListMoveTo(Window& window, ControlState& c, int row, int column, std::vector<PendingEvent>& out) {
  const int rows = ListRowCount(c);
  if (rows == 0) return;
  row = std::clamp(row, 0, rows - 1);
  if (!c.columns.empty()) column = std::clamp(column, 0, static_cast<int>(c.columns.size()) - 1);
  if (row == c.selected_row && column == c.selected_column) return;
  c.selected_row = row;
  c.selected_column = column;
  // The moved-to cell is the one a program reads as clicked (0x7C22/0x7C25).
  c.clicked_row = row + 1;
  c.clicked_column = column + 1;
  ScrollIntoView(c, window, row);
  MarkDirty(window);
  out.push_back({event::NewSelection, c.decl.field});
}

void ListKey(Window& window, ControlState& c, KeyCode key_number, KeyCode mods,
             std::vector<PendingEvent>& out) {
  const int rows = ListRowCount(c);
  const int visible = ListVisibleRows(c, window);
  const int row = c.selected_row < 0 ? 0 : c.selected_row;
  const int column = c.selected_column < 0 ? 0 : c.selected_column;
  const int field = c.decl.field;
  if (c.browse) {
    // The rows are a window onto more records: moving through them is the
    // program's business, so these keys only raise the scroll events.
    EventNumber scroll = 0;
    if (key_number == key::Up) scroll = event::ScrollUp;
    if (key_number == key::Down) scroll = event::ScrollDown;
    if (key_number == key::PageUp) scroll = event::PageUp;
    if (key_number == key::PageDown) scroll = event::PageDown;
    if (key_number == key::Home && (mods & key::Ctrl)) scroll = event::ScrollTop;
    if (key_number == key::End && (mods & key::Ctrl)) scroll = event::ScrollBottom;
    if (scroll) {
      out.push_back({scroll, field});
      return;
    }
  }
  switch (key_number) {
    case key::Up:
      if (c.selected_row <= 0) {
        out.push_back({event::ScrollUp, field});
        if (c.selected_row < 0) ListMoveTo(window, c, 0, column, out);
      } else {
        ListMoveTo(window, c, row - 1, column, out);
      }
      break;
    case key::Down:
      if (c.selected_row >= rows - 1)
        out.push_back({event::ScrollDown, field});
      else
        ListMoveTo(window, c, c.selected_row < 0 ? 0 : row + 1, column, out);
      break;
    case key::Left:
      ListMoveTo(window, c, row, column - 1, out);
      break;
    case key::Right:
      ListMoveTo(window, c, row, column + 1, out);
      break;
    case key::PageUp:
      out.push_back({event::PageUp, field});
      ListMoveTo(window, c, row - visible, column, out);
      break;
    case key::PageDown:
      out.push_back({event::PageDown, field});
      ListMoveTo(window, c, row + visible, column, out);
      break;
    case key::Home:
      if (mods & key::Ctrl) {
        out.push_back({event::ScrollTop, field});
        ListMoveTo(window, c, 0, column, out);
      } else {
        ListMoveTo(window, c, row, 0, out);
      }
      break;
    case key::End:
      if (mods & key::Ctrl) {
        out.push_back({event::ScrollBottom, field});
        ListMoveTo(window, c, rows - 1, column, out);
      } else {
        ListMoveTo(window, c, row, static_cast<int>(c.columns.size()) - 1, out);
      }
      break;
    default:
      break;
  }
}

// The letter marked with "&" in a caption, upper-cased, or 0.
char AccessLetter(const std::string& caption) {
  for (std::size_t i = 0; i + 1 < caption.size(); ++i) {
    if (caption[i] == '&') {
      if (caption[i + 1] == '&') {
        ++i;
        continue;
      }
      return static_cast<char>(std::toupper(static_cast<unsigned char>(caption[i + 1])));
    }
  }
  return 0;
}

// True when `code` (low 11 bits) is an alerted key of the window or of `c`.
bool IsAlerted(const Window& window, const ControlState* c, KeyCode code) {
  auto in = [code](const std::vector<KeyCode>& keys) {
    return std::find(keys.begin(), keys.end(), code & key::ProgramMask) != keys.end();
  };
  return in(window.declaration().alert_keys) || (c && in(c->alert_keys));
}

// The row under (x, y) of list `c` (from 1; 0 none) becomes its mouse row.
void TrackMouseRow(const Window& window, ControlState& c, int x, int y) {
  int row = -1, column;
  if (c.pixels.Contains(x, y)) ListCellAt(window, c, x, y, &row, &column);
  c.mouse_row = row + 1;
}

void PressButton(Window& window, int index, std::vector<PendingEvent>& out) {
  auto& s = WindowAccess::state(window);
  if (!s.controls[index].decl.skip) MoveFocus(window, index, out);
  out.push_back({event::Accepted, s.controls[index].decl.field});
}

}  // namespace

std::vector<PendingEvent> TranslateInput(Window& window, const InputEvent& in) {
  std::vector<PendingEvent> out;
  auto& s = WindowAccess::state(window);
  ThreadRecord* record = CurrentRecord();
  const KeyCode mods = in.mods & (key::Shift | key::Ctrl | key::Alt | key::CapsLockOn | key::NumLockOn |
                                  key::ScrollLockOn | key::InsertOn);
  switch (in.kind) {
    case InputEvent::MouseDown: {
      const int button = std::clamp(in.button, 1, 3);
      const KeyCode code = static_cast<KeyCode>(in.double_click ? button + 4 : button) | mods;
      if (record) record->last_key = code;
      const int i = HitTest(s, in.x, in.y);
      if (i < 0) break;
      ControlState& c = s.controls[i];
      if (c.disabled) break;
      if (c.decl.kind == ControlKind::List && ListHasScrollBar(window, c) &&
          in.x >= c.pixels.x + c.pixels.width - kScrollBarWidth) {
        ListThumbGeometry thumb;
        const bool has_thumb = ListThumb(window, c, &thumb);
        if (button == 1 && has_thumb && in.y >= thumb.y && in.y < thumb.y + thumb.height) {
          s.thumb_drag = i;
          s.thumb_grab = in.y - thumb.y;
          s.thumb_moved = false;
          if (TakesFocus(c)) MoveFocus(window, i, out);
          break;
        }
        const int visible = ListVisibleRows(c, window);
        const int max_top = std::max(0, ListRowCount(c) - visible);
        const int local_y = in.y - c.pixels.y;
        EventNumber scroll;
        int top = c.scroll_top;
        if (local_y < kScrollBarWidth) {
          scroll = event::ScrollUp;
          --top;
        } else if (local_y >= c.pixels.height - kScrollBarWidth) {
          scroll = event::ScrollDown;
          ++top;
        } else if (has_thumb ? in.y < thumb.y : local_y < c.pixels.height / 2) {
          // The track above the thumb pages up, below it down.
          scroll = event::PageUp;
          top -= visible;
        } else {
          scroll = event::PageDown;
          top += visible;
        }
        // A browse list only reports the scroll; the program moves its rows.
        if (!c.browse) c.scroll_top = std::clamp(top, 0, max_top);
        MarkDirty(window);
        if (TakesFocus(c)) MoveFocus(window, i, out);
        out.push_back({scroll, c.decl.field});
        break;
      }
      // Toolbar buttons act without taking the focus from the window's controls.
      if (TakesFocus(c) && !c.decl.toolbar) MoveFocus(window, i, out);
      // A button code the window or the control alerts (a right click, a
      // double click) raises EVENT:AlertKey in place of the click's own
      // action; a list first records the row under the mouse (0x7C20).
      if (c.decl.kind == ControlKind::List) TrackMouseRow(window, c, in.x, in.y);
      const bool alerted = IsAlerted(window, &c, code);
      if (alerted && !(c.decl.kind == ControlKind::List && button == 1)) {
        out.push_back({event::AlertKey, c.decl.field});
        break;
      }
      if (c.decl.kind == ControlKind::Button && button == 1) s.pressed = i;
      if (c.decl.kind == ControlKind::List && button == 1) {
        int row, column;
        ListCellAt(window, c, in.x, in.y, &row, &column);
        if (row >= 0) {
          c.clicked_row = row + 1;
          c.clicked_column = column + 1;
          c.selected_row = row;
          if (column >= 0) c.selected_column = column;
          MarkDirty(window);
          out.push_back({event::NewSelection, c.decl.field});
          if (alerted)
            out.push_back({event::AlertKey, c.decl.field});
          else if (in.double_click)
            out.push_back({event::Accepted, c.decl.field});
        }
      }
      break;
    }
    case InputEvent::MouseUp: {
      if (s.thumb_drag >= 0 && s.thumb_drag < static_cast<int>(s.controls.size()) && s.thumb_moved) {
        // A browse list learns where its thumb was let go (0x7C9E).
        out.push_back({event::ScrollDrag, s.controls[s.thumb_drag].decl.field});
      }
      s.thumb_drag = -1;
      s.thumb_moved = false;
      const int pressed = s.pressed;
      s.pressed = -1;
      if (pressed >= 0 && HitTest(s, in.x, in.y) == pressed && !s.controls[pressed].disabled)
        out.push_back({event::Accepted, s.controls[pressed].decl.field});
      // Button-up codes (0x81..0x83) go with their event but do not replace
      // the thread's last key code.
      const KeyCode up = (0x80 + static_cast<KeyCode>(std::clamp(in.button, 1, 3))) | mods;
      const int i = HitTest(s, in.x, in.y);
      if (i >= 0 && !s.controls[i].disabled && IsAlerted(window, &s.controls[i], up)) {
        ControlState& c = s.controls[i];
        if (c.decl.kind == ControlKind::List) TrackMouseRow(window, c, in.x, in.y);
        out.push_back({event::AlertKey, c.decl.field, up});
      }
      break;
    }
    case InputEvent::MouseMove: {
      if (s.thumb_drag >= 0 && s.thumb_drag < static_cast<int>(s.controls.size())) {
        ControlState& c = s.controls[s.thumb_drag];
        ListThumbGeometry thumb;
        if (ListThumb(window, c, &thumb)) {
          const int room = thumb.span - thumb.height;
          const int y = std::clamp(in.y - s.thumb_grab, thumb.track_top, thumb.track_top + room);
          if (c.browse) {
            // Only the thumb moves; the program reads where at the release.
            const int at = room > 0 ? ((y - thumb.track_top) * 100 + room / 2) / room : 0;
            if (at != c.thumb) {
              c.thumb = at;
              s.thumb_moved = true;
              MarkDirty(window);
            }
          }
          const int top = room > 0 ? ((y - thumb.track_top) * thumb.max_top + room / 2) / room : 0;
          if (!c.browse && top != c.scroll_top) {
            c.scroll_top = top;
            MarkDirty(window);
            out.push_back({event::ScrollDrag, c.decl.field});
          }
        }
      }
      for (auto& c : s.controls) {
        if (c.decl.kind == ControlKind::List) TrackMouseRow(window, c, in.x, in.y);
      }
      break;
    }
    case InputEvent::Key: {
      const KeyCode code = in.key | mods;
      if (record) {
        record->last_key = code;
        record->last_scan = in.scan;
      }
      const KeyCode program = code & key::ProgramMask;
      const KeyCode number = in.key & 0xFF;
      const int focus = s.focus;
      ControlState* focused = focus >= 0 ? &s.controls[focus] : nullptr;
      auto alerted = [&](const std::vector<KeyCode>& keys) {
        return std::find(keys.begin(), keys.end(), program) != keys.end();
      };
      if (alerted(window.declaration().alert_keys) || (focused && alerted(focused->alert_keys))) {
        out.push_back({event::AlertKey, focused ? focused->decl.field : 0});
        break;
      }
      if ((mods & key::Alt) && number >= 'A' && number <= 'Z') {
        for (std::size_t i = 0; i < s.controls.size(); ++i) {
          const ControlState& c = s.controls[i];
          if (c.hidden || c.disabled) continue;
          if (c.decl.kind == ControlKind::Button && AccessLetter(c.shown) == static_cast<char>(number)) {
            PressButton(window, static_cast<int>(i), out);
            break;
          }
          // A label's letter moves to the control declared after it.
          if ((c.decl.kind == ControlKind::Text || c.decl.kind == ControlKind::Box) &&
              AccessLetter(c.decl.text) == static_cast<char>(number)) {
            for (std::size_t k = i + 1; k < s.controls.size(); ++k) {
              if (TakesFocus(s.controls[k]) && !s.controls[k].decl.toolbar) {
                MoveFocus(window, static_cast<int>(k), out);
                break;
              }
            }
            break;
          }
        }
        break;
      }
      if (number == key::Tab) {
        MoveFocus(window, NextFocus(s, focus, (mods & key::Shift) ? -1 : 1), out);
        break;
      }
      if (number == key::Escape) {
        // Esc closes dialogs; the application frame closes only on purpose.
        if (!window.declaration().frame) out.push_back({event::CloseWindow, 0});
        break;
      }
      if (number == key::Enter) {
        if (focused && focused->decl.kind == ControlKind::Button) {
          out.push_back({event::Accepted, focused->decl.field});
          break;
        }
        if (focused && focused->decl.kind == ControlKind::List) {
          // Enter in a list presses the default button; a list in a window
          // without one is accepted itself.
          bool pressed = false;
          for (const auto& c : s.controls) {
            if (c.decl.field == s.default_button && !c.hidden && !c.disabled) {
              out.push_back({event::Accepted, c.decl.field});
              pressed = true;
              break;
            }
          }
          if (!pressed) out.push_back({event::Accepted, focused->decl.field});
          break;
        }
        if (focused && focused->decl.kind == ControlKind::Entry) {
          if (StoreEntry(window, *focused)) out.push_back({event::Accepted, focused->decl.field});
          MarkDirty(window);
        }
        for (std::size_t i = 0; i < s.controls.size(); ++i) {
          const ControlState& c = s.controls[i];
          if (c.decl.field == s.default_button && !c.hidden && !c.disabled) {
            out.push_back({event::Accepted, c.decl.field});
            break;
          }
        }
        break;
      }
      if (!focused) break;
      if (focused->decl.kind == ControlKind::Button && number == key::Space) {
        out.push_back({event::Accepted, focused->decl.field});
      } else if (focused->decl.kind == ControlKind::List && number == key::Space) {
        // Space presses the highlighted cell as a click on it would.
        if (focused->selected_row >= 0) {
          focused->clicked_row = focused->selected_row + 1;
          focused->clicked_column = std::max(0, focused->selected_column) + 1;
          out.push_back({event::NewSelection, focused->decl.field});
        }
      } else if (focused->decl.kind == ControlKind::List) {
        ListKey(window, *focused, number, mods, out);
      } else if (focused->decl.kind == ControlKind::Entry) {
        EntryKey(window, *focused, number, mods);
      }
      break;
    }
    case InputEvent::Char: {
      if (record) record->last_char = in.ch;
      if (in.ch < 0x20) break;
      if (s.focus >= 0 && s.controls[s.focus].decl.kind == ControlKind::Entry) {
        ControlState& c = s.controls[s.focus];
        // Typing replaces the selection (all of the text after the entry got
        // the focus) and goes on at the caret.
        ReplaceSelection(c, std::string(1, static_cast<char>(in.ch)));
        MarkDirty(window);
      }
      break;
    }
    case InputEvent::FocusIn:
      out.push_back({event::GainFocus, 0});
      break;
    case InputEvent::FocusOut:
      out.push_back({event::LoseFocus, 0});
      break;
    case InputEvent::Moved: {
      Rect& pos = WindowAccess::position(window);
      pos.x = PositionPxToDuX(window.metrics(), in.x);
      pos.y = PositionPxToDuY(window.metrics(), in.y);
      out.push_back({event::Move, 0});
      out.push_back({event::Moved, 0});
      break;
    }
    case InputEvent::Resized: {
      Rect& pos = WindowAccess::position(window);
      pos.width = PxToDuX(window.metrics(), in.x);
      pos.height = PxToDuY(window.metrics(), std::max(0, in.y - WindowAccess::toolbar_height(window)));
      out.push_back({event::Size, 0});
      out.push_back({event::Sized, 0});
      break;
    }
    case InputEvent::CloseRequest:
      out.push_back({event::CloseWindow, 0});
      break;
    case InputEvent::Wheel: {
      const int i = HitTest(s, in.x, in.y);
      if (i < 0 || in.wheel == 0) break;
      ControlState& c = s.controls[i];
      if (c.decl.kind != ControlKind::List || c.disabled) break;
      const int max_top = std::max(0, ListRowCount(c) - ListVisibleRows(c, window));
      const int notches = std::clamp(in.wheel, -20, 20);
      if (c.browse) {
        // Three rows a notch, each one scroll event the program carries out.
        for (int n = 0; n < 3 * std::abs(notches); ++n)
          out.push_back({notches > 0 ? event::ScrollUp : event::ScrollDown, c.decl.field});
        break;
      }
      c.scroll_top = std::clamp(c.scroll_top - 3 * notches, 0, max_top);
      MarkDirty(window);
      for (int n = 0; n < std::abs(notches); ++n)
        out.push_back({notches > 0 ? event::ScrollUp : event::ScrollDown, c.decl.field});
      break;
    }
  }
  return out;
}

}  // namespace sums::ui
