/*
 * Plays a line-based test script against open windows: each line is split into a verb and its
 * arguments, and most verbs turn a control named by field number or caption into pixels and queue
 * synthetic input with DeliverInput. Reads of window state (control rectangles, cell positions,
 * texts, screenshots) run on the window's owning thread through OnOwner and are waited for up to
 * the player's timeout. After each window action Settle waits until the window's thread has worked
 * through what was queued, so the next line sees its effects. The first bad line stops playing
 * with an error naming that line.
 */
#include "ui/script.h"

#include <cctype>
#include <chrono>
#include <future>
#include <algorithm>
#include <sstream>
#include <thread>
#include <vector>

#include "ui/input.h"
#include "ui/thread.h"
#include "ui/window_internal.h"

namespace sums::ui {

namespace {

// One word of a script line; quoted records that it came in double quotes, so in find_control and
// print a quoted "12" is matched as a caption or variable name rather than as a field number.
struct Token {
  std::string text;
  bool quoted = false;
};

// Splits a line at whitespace; a '#' that starts a word begins a comment to the end of the line,
// and inside quotes a doubled quote stands for one, so "say ""hi""" yields the text say "hi". An
// unclosed quote fails the line rather than taking the rest of it.
bool Tokenize(const std::string& line, std::vector<Token>* out, std::string* error) {
  std::size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (c == '#') {
      break;
    } else if (c == '"') {
      Token t;
      t.quoted = true;
      ++i;
      bool closed = false;
      while (i < line.size()) {
        if (line[i] == '"') {
          if (i + 1 < line.size() && line[i + 1] == '"') {
            t.text.push_back('"');
            i += 2;
            continue;
          }
          closed = true;
          ++i;
          break;
        }
        t.text.push_back(line[i++]);
      }
      if (!closed) {
        *error = "unterminated text";
        return false;
      }
      // An empty quoted "" still gives a token, so it counts as an argument.
      out->push_back(t);
    } else {
      Token t;
      while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i])))
        t.text.push_back(line[i++]);
      out->push_back(t);
    }
  }
  return true;
}

// Base 0 lets std::stol read decimal, 0x hex and leading-0 octal ("0x1F" is 31, "010" is 8); all
// of the text must be used, so "12a" fails, and non-numeric or out-of-range text fails through the
// caught exception.
bool ToInt(const std::string& text, long* value) {
  try {
    std::size_t used;
    *value = std::stol(text, &used, 0);
    return used == text.size();
  } catch (...) {
    return false;
  }
}

std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Resolves a key name with case ignored: a name from the table, F1 to F12 counted up from key::F1,
// a single letter or digit, or a 0x hex code; navigation keys carry key::Extended.
bool KeyByName(const std::string& name, KeyCode* code) {
  static const std::pair<const char*, KeyCode> names[] = {
      {"enter", key::Enter},
      {"tab", key::Tab},
      {"esc", key::Escape},
      {"escape", key::Escape},
      {"space", key::Space},
      {"backspace", key::Backspace},
      {"delete", key::Delete | key::Extended},
      {"insert", key::Insert | key::Extended},
      {"up", key::Up | key::Extended},
      {"down", key::Down | key::Extended},
      {"left", key::Left | key::Extended},
      {"right", key::Right | key::Extended},
      {"home", key::Home | key::Extended},
      {"end", key::End | key::Extended},
      {"pageup", key::PageUp | key::Extended},
      {"pagedown", key::PageDown | key::Extended},
  };
  const std::string lower = Lower(name);
  for (const auto& [n, c] : names) {
    if (lower == n) {
      *code = c;
      return true;
    }
  }
  // A lone "f" falls through to the single-character case; "f0" or "f13" fails here and then fails
  // overall, being neither one character nor 0x.
  if (lower.size() >= 2 && lower[0] == 'f' && std::isdigit(static_cast<unsigned char>(lower[1]))) {
    long n;
    if (ToInt(lower.substr(1), &n) && n >= 1 && n <= 12) {
      *code = key::F1 + static_cast<KeyCode>(n - 1);
      return true;
    }
  }
  // Letters give their upper-case code, so "a" and "A" both give 65; digits keep their own code.
  if (name.size() == 1 && std::isalnum(static_cast<unsigned char>(name[0]))) {
    *code = static_cast<KeyCode>(std::toupper(static_cast<unsigned char>(name[0])));
    return true;
  }
  long n;
  // Only hex spelled with 0x reaches a code here: "0x41" gives 0x41, while 0 and values above
  // 0xFFF are refused.
  if (name.size() > 2 && name[0] == '0' && (name[1] == 'x' || name[1] == 'X') && ToInt(name, &n) && n > 0 &&
      n <= 0xFFF) {
    *code = static_cast<KeyCode>(n);
    return true;
  }
  return false;
}

// Button names map to bits in list order, from "ok" as bit 0 (1) to "help" as bit 7 (128);
// "cancel", the seventh, gives 1u << 6 = 64.
bool ButtonByName(const std::string& name, unsigned* bit) {
  static const char* const names[] = {"ok", "yes", "no", "abort", "retry", "ignore", "cancel", "help"};
  const std::string lower = Lower(name);
  for (int i = 0; i < 8; ++i) {
    if (lower == names[i]) {
      *bit = 1u << i;
      return true;
    }
  }
  return false;
}

// Runs `fn` on the window's thread and waits for it: inside the window's
// loop after the input queued before it, or, while the thread waits in the
// loop of a window opened above this one, at once between that loop's
// events. False when the window closed or did not answer in time.
bool OnOwner(const std::shared_ptr<Window>& window, const std::function<void()>& fn, int timeout_ms) {
  // While a window opened above this one holds the owning thread in its loop, the call goes to
  // that thread directly instead of to this window's queue.
  if (WindowIsCovered(*window)) return SendToThread(window->owner_thread(), fn);
  // Only the queued call owns the promise, so a call dropped with a closing
  // window breaks it and the wait below ends at once.
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  if (!QueueWindowCall(window->id(), [fn, done = std::move(done)] {
        fn();
        done->set_value();
      }))
    return false;
  if (future.wait_for(std::chrono::milliseconds(timeout_ms)) != std::future_status::ready) return false;
  try {
    future.get();
  } catch (const std::future_error&) {
    return false;  // the window closed before the call ran
  }
  return true;
}

// Waits until the window's thread has handled everything queued for the
// window so far. An action whose handling opened a message box or another
// window on the same thread counts as handled once the thread waits in that
// box or window, so the script goes on with it.
void Settle(const std::shared_ptr<Window>& window, int timeout_ms) {
  if (!window || !window->is_open()) return;
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  // The empty call lands behind every input queued so far, so its promise being set means all
  // earlier input was handled.
  if (!QueueWindowCall(window->id(), [done = std::move(done)] { done->set_value(); })) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // Polls in 2 ms steps rather than one long wait, so a window that closes or whose thread now
  // waits in a box or window ends the wait early; running out of time is not reported.
  while (std::chrono::steady_clock::now() < deadline) {
    if (future.wait_for(std::chrono::milliseconds(2)) == std::future_status::ready) return;
    if (!window->is_open() || WindowWaitsOnCall(*window)) return;
  }
}

// Lower-cased copy, used to match variable names with case ignored.
std::string Lowered(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Only spaces are dropped, not tabs, so a fixed-width "abc   " prints as "abc".
std::string WithoutTrailingBlanks(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Drops each access-key '&' and keeps the character after it, so "Save && &Exit" becomes "Save &
// Exit"; a lone '&' at the end stays.
std::string StripAmpersands(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&' && i + 1 < text.size()) ++i;
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace

// The current window carries over from line to line: "wait" sets it, and when it is unset or
// closed the window named last by OpenWindowTitles is taken.
bool ScriptPlayer::Play(const std::string& text, std::string* error) {
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  std::shared_ptr<Window> window;
  auto fail = [&](const std::string& why) {
    *error = "line " + std::to_string(number) + ": " + why;
    return false;
  };
  auto sync = [&] {
    // After an action the window may close; that is no failure.
    Settle(window, timeout_ms_);
  };
  auto need_window = [&]() -> bool {
    if (window && window->is_open()) return true;
    auto titles = OpenWindowTitles();
    if (!titles.empty()) window = FindOpenWindow(titles.back());
    return window != nullptr;
  };
  while (std::getline(lines, line)) {
    ++number;
    std::vector<Token> t;
    std::string why;
    if (!Tokenize(line, &t, &why)) return fail(why);
    // Blank and comment-only lines are skipped but still counted, so error line numbers match the
    // script.
    if (t.empty()) continue;
    const std::string verb = Lower(t[0].text);
    const std::size_t args = t.size() - 1;
    // The title is t[1]; an optional time in t[2] replaces the player's timeout for this line
    // only, and tokens after it are ignored. "wait" also makes the found window current.
    if (verb == "wait" || verb == "waitclose") {
      if (args < 1) return fail(verb + " needs a window title");
      long ms = timeout_ms_;
      if (args >= 2 && (!ToInt(t[2].text, &ms) || ms < 0)) return fail("bad time '" + t[2].text + "'");
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
      for (;;) {
        auto found = FindOpenWindow(t[1].text);
        if (verb == "wait" && found) {
          window = found;
          Settle(window, timeout_ms_);  // let it handle its opening events
          break;
        }
        if (verb == "waitclose" && !found) break;
        // The window is looked up at least once, even with a time of 0.
        if (std::chrono::steady_clock::now() > deadline)
          return fail((verb == "wait" ? "no window \"" : "still open: \"") + t[1].text + "\" after " +
                      std::to_string(ms) + " ms");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      continue;
    }
    if (verb == "sleep") {
      long ms;
      // A sleep is capped at 600000 ms.
      if (args != 1 || !ToInt(t[1].text, &ms) || ms < 0 || ms > 600000)
        return fail("sleep needs milliseconds");
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      continue;
    }
    if (verb == "answer") {
      unsigned bit;
      if (args != 1 || !ButtonByName(t[1].text, &bit)) return fail("answer needs a button name");
      // Goes to the backend rather than to a window, so it needs no open window.
      CurrentBackend().AnswerMessageBox(bit);
      continue;
    }
    if (verb == "menu") {
      long n;
      if (args != 1 || !ToInt(t[1].text, &n) || n < 0) return fail("menu needs an entry number");
      // 0 is allowed and means nothing chosen, as popup menu entries are numbered from 1.
      CurrentBackend().AnswerPopupMenu(static_cast<int>(n));
      continue;
    }
    // Every verb below acts on the current window.
    if (!need_window()) return fail("no window is open");
    const int id = window->id();
    // The pixels of the control named by t[1] (field number or caption).
    auto find_control = [&](Rect* r) {
      bool found = false;
      long field = 0;
      const bool by_number = !t[1].quoted && ToInt(t[1].text, &field);
      const std::string caption = t[1].text;
      OnOwner(
          window,
          [&] {
            for (const auto& decl : window->declaration().controls) {
              const ControlState* c = window->Control(decl.field);
              if (!c) continue;
              if (by_number
                      ? decl.field == field
                      : (StripAmpersands(c->shown) == caption || StripAmpersands(decl.text) == caption)) {
                *r = c->pixels;
                found = true;
                return;
              }
            }
          },
          timeout_ms_);
      return found;
    };
    if (verb == "hover") {
      if (args != 1) return fail("hover needs a field number or a caption");
      Rect r;
      if (!find_control(&r)) return fail("no control " + t[1].text);
      // Aims at the centre of the control's rectangle with integer halves: x 10 and width 81 give
      // 10 + 40 = 50.
      CurrentBackend().HoverAt(id, r.x + r.width / 2, r.y + r.height / 2);
      continue;
    }
    if (verb == "tip") {
      if (args != 0) return fail("tip takes nothing");
      // The tip shows once the pointer has rested for the hover delay.
      std::string tip;
      // The tip is polled every 10 ms for up to four hover delays and printed to the player's
      // output.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(4 * kTipDelayMs);
      while ((tip = CurrentBackend().ShownTip(id)).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (tip.empty()) return fail("no tip shows");
      out_ << "tip: " << tip << std::endl;
      continue;
    }
    if (verb == "click" || verb == "rightclick" || verb == "doubleclick") {
      if (args != 1) return fail(verb + " needs a field number or a caption");
      Rect r;
      if (!find_control(&r)) return fail("no control " + t[1].text);
      InputEvent down;
      down.kind = InputEvent::MouseDown;
      down.x = r.x + r.width / 2;
      down.y = r.y + r.height / 2;
      // Button 2 for a right click, 1 otherwise.
      down.button = verb == "rightclick" ? 2 : 1;
      InputEvent up = down;
      up.kind = InputEvent::MouseUp;
      DeliverInput(id, down);
      DeliverInput(id, up);
      // A double click is a full click followed by a second press and release whose press is
      // flagged double_click.
      if (verb == "doubleclick") {
        down.double_click = true;
        DeliverInput(id, down);
        DeliverInput(id, up);
      }
    } else if (verb == "select") {
      // The list is given by field number or by its variable name with case ignored; with no
      // break, the last control using that name wins, and an unknown name leaves field 0.
      long field = 0, row, column;
      if (args != 3 || !ToInt(t[2].text, &row) || !ToInt(t[3].text, &column))
        return fail("select needs a list (field or variable), a row and a column");
      if (!ToInt(t[1].text, &field)) {
        for (const auto& decl : window->declaration().controls) {
          if (!decl.use.empty() && Lowered(decl.use) == Lowered(t[1].text)) field = decl.field;
        }
      }
      int x = 0, y = 0;
      bool ok = false;
      OnOwner(
          window, [&] { ok = window->CellPixels(int(field), int(row), int(column), &x, &y); }, timeout_ms_);
      // Both a false result and no answer in time end up here.
      if (!ok) return fail("no cell " + t[2].text + "," + t[3].text + " in list " + t[1].text);
      InputEvent down;
      down.kind = InputEvent::MouseDown;
      down.x = x;
      down.y = y;
      InputEvent up = down;
      up.kind = InputEvent::MouseUp;
      DeliverInput(id, down);
      DeliverInput(id, up);
    } else if (verb == "key") {
      KeyCode code;
      if (args < 1 || !KeyByName(t[1].text, &code))
        return fail("unknown key '" + (args ? t[1].text : "") + "'");
      // Any number of modifiers may follow the key, in any order, as in "key down shift ctrl".
      KeyCode mods = 0;
      for (std::size_t i = 2; i < t.size(); ++i) {
        const std::string m = Lower(t[i].text);
        if (m == "shift")
          mods |= key::Shift;
        else if (m == "ctrl")
          mods |= key::Ctrl;
        else if (m == "alt")
          mods |= key::Alt;
        else
          return fail("unknown modifier '" + t[i].text + "'");
      }
      InputEvent in;
      in.kind = InputEvent::Key;
      in.key = code;
      in.mods = mods;
      DeliverInput(id, in);
    } else if (verb == "type") {
      if (args != 1) return fail("type needs a text");
      // Each byte becomes one Char event, so the text goes in as the bytes written in the script.
      for (char c : t[1].text) {
        InputEvent in;
        in.kind = InputEvent::Char;
        in.ch = static_cast<std::uint8_t>(c);
        DeliverInput(id, in);
      }
    } else if (verb == "move") {
      long x, y;
      if (args != 2 || !ToInt(t[1].text, &x) || !ToInt(t[2].text, &y)) return fail("move needs X and Y");
      const FontMetrics m = window->metrics();
      InputEvent in;
      in.kind = InputEvent::Moved;
      // X and Y are converted to pixels by PositionDuToPxX and PositionDuToPxY with the window's
      // current font metrics.
      in.x = PositionDuToPxX(m, int(x));
      in.y = PositionDuToPxY(m, int(y));
      DeliverInput(id, in);
    } else if (verb == "close") {
      InputEvent in;
      in.kind = InputEvent::CloseRequest;
      // Only a request, queued like other input; "waitclose" is the way to wait until the window
      // is gone.
      DeliverInput(id, in);
    } else if (verb == "print") {
      // By field number or by the name of the variable the control shows.
      long field = 0;
      if (args != 1) return fail("print needs a field number or a variable name");
      // Unlike select, a name here matches the first control that uses that variable, and field is
      // set from the match so ControlText reads that control.
      const bool by_number = !t[1].quoted && ToInt(t[1].text, &field);
      std::string text;
      bool found = false;
      if (!OnOwner(
              window,
              [&] {
                const ControlState* c = nullptr;
                for (const auto& decl : window->declaration().controls) {
                  if (by_number ? decl.field == field
                                : (!decl.use.empty() && Lowered(decl.use) == Lowered(t[1].text))) {
                    c = window->Control(decl.field);
                    field = decl.field;
                    break;
                  }
                }
                if (!c) return;
                found = true;
                if (c->decl.kind == ControlKind::List) {
                  // The highlighted cell, row and column from 1.
                  if (c->selected_row < 0 || c->columns.empty()) {
                    text = "no row selected";
                    return;
                  }
                  const int column = std::max(0, c->selected_column);
                  text = "row " + std::to_string(c->selected_row + 1) + " column " +
                         std::to_string(column + 1) + ": " +
                         WithoutTrailingBlanks(CellText(*c, c->selected_row, c->columns[column]));
                } else {
                  text = WithoutTrailingBlanks(window->ControlText(int(field)));
                }
              },
              timeout_ms_))
        return fail("the window did not answer");
      if (!found) return fail("no control " + t[1].text);
      out_ << t[1].text << ": " << text << std::endl;
    } else if (verb == "screenshot") {
      if (args != 1) return fail("screenshot needs a file name");
      bool ok = false;
      OnOwner(
          window, [&] { ok = window->Screenshot(t[1].text); }, timeout_ms_);
      if (!ok) return fail("cannot save a screenshot to " + t[1].text);
    } else {
      return fail("unknown action '" + t[0].text + "'");
    }
    // Window actions end by settling; wait, sleep, answer, menu, hover and tip continue before
    // this and skip it.
    sync();
  }
  return true;
}

}  // namespace sums::ui
