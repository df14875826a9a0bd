// Script mode: plays user actions from a text through the same input path
// as real input (ui::DeliverInput), so a script drives any program on this
// runtime the way a person would.
//
// One action per line; "#" starts a comment; texts in double quotes.
//   wait "Title" [ms]        wait for a window with that title; it becomes the
//                            target of the following lines (default 10000 ms)
//   waitclose "Title" [ms]   wait until no window has that title
//   click FIELD | "caption"  click a control (by field number or caption)
//   rightclick ...           the same with the right button
//   doubleclick ...          a left double click
//   select FIELD ROW COLUMN  click a list cell (from 1; scrolled into view);
//                            the list by field number or variable name
//   key NAME [shift] [ctrl] [alt]   press a key: Enter Tab Esc Space Backspace
//                            Delete Insert Up Down Left Right Home End PageUp
//                            PageDown F1..F12, a letter or digit, or 0xNN
//   type "text"              type characters
//   move X Y                 move the window to (X, Y) in dialog units
//   close                    press the window's close box
//   answer BUTTON            answer the next message box (OK Yes No Abort
//                            Retry Ignore Cancel Help)
//   menu N                   choose entry N in the next popup menu (0 none)
//   print FIELD | NAME       print "FIELD: contents" of a control, found by
//                            field number or by the variable it shows
//                            ("print Display"); trailing blanks dropped; a
//                            list prints "NAME: row R column C: TEXT" of its
//                            highlighted cell
//   hover FIELD | "caption"  rest the mouse pointer on a control
//   tip                      print "tip: TEXT", the tip the window shows (waits
//                            for the hover delay; fails when none shows)
//   screenshot "file.png"    save what the window shows
//   sleep MS
// After each action the player waits until the window's thread has handled
// it, so the next line sees its effect. An action whose handling opens a
// message box or another window on that thread counts as handled once the
// thread waits in it. A window whose thread runs a called procedure's window
// above it can still be read (print, screenshot); clicks on it are refused
// with a beep, as a person's would be.
//
// Thread-safety: Play runs on its own (non-program) thread while the
// program's threads run their loops; it never takes the runtime lock.
#pragma once

#include <ostream>
#include <string>

namespace sums::ui {

class ScriptPlayer {
 public:
  explicit ScriptPlayer(std::ostream& out, int default_timeout_ms = 10000)
      : out_(out), timeout_ms_(default_timeout_ms) {}
  // Success: true after the last line. Failure: false and *error
  // ("line 3: no window \"Calc\" after 10000 ms"); the lines before it ran.
  bool Play(const std::string& text, std::string* error);

 private:
  std::ostream& out_;
  int timeout_ms_;
};

}  // namespace sums::ui
