// Window declarations: windows and their controls described as data.
//
// A declaration holds the window (title, font, position and size in dialog
// units, window or application frame, toolbar, wallpaper, icon, alerted keys)
// and its controls in declaration order. Field numbers come from that order:
// window controls are numbered 1, 2, 3, ...; toolbar controls -1, -2, ...
//
// Declarations are written in a small text notation, one item per line, and
// checked once when declared: an unknown kind or attribute, a malformed value
// or a missing required attribute is rejected with a message naming the line.
// Everything that can only fail later (a missing image file, an unknown font,
// a list format or a picture the engines cannot use) is accepted here and
// falls back when the window opens.
//
//   WINDOW "Demo" AT(0,0,260,180) FONT("Arial",9) [FRAME|MDI] [CENTER] [ICON("x.ico")]
//          [WALLPAPER("w.png")] [ALRT(0x70,...)] [NOCLOSE]
//   TOOLBAR                         -- following controls sit in the toolbar
//   END                             -- ends the toolbar
//   BUTTON "&OK" AT(x,y,w,h) [USE(name)] [DEFAULT] [TIP("...")] [ICON("f")]
//   TEXT "Label" AT(...) [USE(variable) [PICTURE("@s15")]] [RIGHT|CENTER] [SUNKEN]
//                                   -- with USE it shows the variable; a text
//                                      wraps at blanks when it is wider than
//                                      its control; SUNKEN draws it in a white
//                                      sunken field (a display)
//   ENTRY AT(...) USE(variable) [PICTURE("@s20")]
//   LIST AT(...) USE(queue) FORMAT("20C|_@s5@") [VSCROLL] [CELL] [BROWSE]
//                                   -- CELL highlights one cell, not the row
//   IMAGE "file.png" AT(...)
//   BOX AT(...)
// Any control also takes FONT("Family",size[,BOLD]), ALRT(key,...), HIDE,
// DISABLE, SKIP, TIP("..."), NAME(label) and NUMBER(n); which further attributes a kind
// takes is in its descriptor (ui/control_kind.h). USE on a button, image or
// box only names it. BROWSE makes a list's rows a sliding window that the
// program moves: paging keys, the wheel and the scroll bar only raise the
// scroll events. Numbers are decimal or 0x hex.
//
// NUMBER(n) gives a control a fixed control number instead of the one its
// place would give it (the controls after it keep their counted numbers); a
// number used twice in one window is rejected. SHARED marks a toolbar control
// of an application FRAME (it needs NUMBER) as acting for the active window:
// its EVENT:Accepted goes to the window the user activated last (the frame
// when no other window is open), and a window that has no control of that
// number reads and sets the shared control's properties by the number as if
// it were its own. That is how a frame's navigation toolbar (2000 to 2011)
// serves whichever browse window is in front.
// Lines starting with "!" or "#" and blank lines are ignored.
//
// Thread-safety: parsing is pure; the registry is guarded by a mutex.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ui/keycode.h"

namespace sums::ui {

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  bool Contains(int px, int py) const { return px >= x && py >= y && px < x + width && py < y + height; }
  bool operator==(const Rect&) const = default;
};

struct FontSpec {
  std::string family;  // empty: the window's (or system) default
  int size = 0;        // points; 0: default
  bool bold = false;
  bool italic = false;
  bool operator==(const FontSpec&) const = default;
};

enum class ControlKind { Button, Text, Entry, List, Image, Box };

// Type codes read through property 0x7C01.
inline constexpr int kTypeText = 1;
inline constexpr int kTypeEntry = 2;
inline constexpr int kTypeButton = 3;
inline constexpr int kTypeBox = 4;
inline constexpr int kTypeList = 5;
inline constexpr int kTypeImage = 6;
inline constexpr int kTypeTabSheet = 25;  // not drawn by this layer; code kept for callers

const char* ControlKindName(ControlKind kind);
int ControlTypeCode(ControlKind kind);

struct ControlDecl {
  ControlKind kind = ControlKind::Text;
  int field = 0;        // assigned from declaration order
  std::string name;     // optional label (NAME)
  std::string text;     // caption, label or image file
  Rect at;              // dialog units, relative to the client area
  std::string use;      // bound variable or queue
  std::string picture;  // ENTRY and TEXT display picture
  std::string format;   // LIST format string
  FontSpec font;
  std::string icon;
  std::string tip;
  std::vector<KeyCode> alert_keys;
  bool is_default = false;
  bool toolbar = false;
  int fixed_field = 0;  // NUMBER(n); 0: numbered by its place
  bool shared = false;  // SHARED: a frame toolbar control acting for the active window
  bool hidden = false;
  bool disabled = false;
  bool skip = false;  // left out of the Tab order
  bool vscroll = false;
  bool browse = false;                   // LIST: sliding-window rows moved by the program
  bool right = false, centered = false;  // TEXT justification (default left)
  bool sunken = false;                   // TEXT drawn in a sunken field
  bool cell_select = false;              // LIST highlights one cell
  int line = 0;                          // line of the declaration text, for messages
};

struct WindowDecl {
  std::string module;  // the procedure's module name the declaration is found by
  std::string title;
  Rect at;  // dialog units; x/y relative to the screen origin
  FontSpec font;
  bool frame = false;   // application frame
  bool mdi = false;     // a child of the application frame (MDI)
  bool center = false;  // centre on the screen when opened
  bool no_close = false;
  std::string icon;
  std::string wallpaper;
  std::vector<KeyCode> alert_keys;
  std::vector<ControlDecl> controls;  // declaration order, toolbar controls included

  const ControlDecl* FindField(int field) const;
};

// Parses the notation above. Success: true and *out filled. Failure: false,
// *error says what and where ("line 3: unknown attribute FOO"), *out unchanged.
bool ParseWindowDeclaration(const std::string& text, WindowDecl* out, std::string* error);

// Registry by module name. DeclareWindow parses and stores; failure as above.
bool DeclareWindow(const std::string& module, const std::string& text, std::string* error);
// A copy of the declaration registered for `module`; false when none.
bool FindWindowDeclaration(const std::string& module, WindowDecl* out);

}  // namespace sums::ui
