/*
 * Builds the declaration text of every window the demo uses from small string helpers: the frame
 * with its two toolbar rows, the demonstration window, the calculator variants and the browse with
 * a calculator. DeclareSumsdemoWindows registers these texts with the UI layer under
 * std::call_once, so each window procedure can call it before opening its window. ControlsTable
 * reads the registered declarations back and renders each window's controls as a Markdown table
 * with their field numbers. Paths of pictures and icons come from platform::AssetPath when the
 * text is built.
 */
#include "app/sumsdemo_windows.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "ui/declaration.h"

namespace sums::app {

namespace {

// The keys every calculator types from the keyboard (alerted on the window):
// digits, keypad digits and operators, "." "-" "/" "=", Shift+= (+), Shift+8
// (*), Shift+5 (%), Delete (clear), Ctrl+C and Ctrl+Insert (copy), Ctrl+V and
// Shift+Insert (paste).
const char* const kCalculatorKeys =
    "ALRT(0x30,0x31,0x32,0x33,0x34,0x35,0x36,0x37,0x38,0x39,0x60,0x61,0x62,0x63,0x64,0x65,0x66,0x67,0x68,"
    "0x69,0x6A,0x6B,0x6D,0x6E,0x6F,0xBE,0xBC,0xBD,0xBF,0xBB,0x1BB,0x138,0x135,0x2E,0x243,0x22D,0x256,0x12D)";

// Twelve columns of 20 dialog units, centred, with right borders and
// underlines: the calculator's button grid.
const char* const kGridFormat =
    "FORMAT(\"20C|_@s5@20C|_@s5@20C|_@s5@20C|_@s5@20C|_@s5@20C|_@s5@20C|_@s5@20C|_@s5@20C|_@s5@20C|_@s5@"
    "20C|_@s5@20C|_@s5@\")";

// Produces one opening line. Window("T", 0, 0, 322, 200, "FRAME") gives WINDOW "T" AT(0,0,322,200)
// FRAME followed by a newline. The title goes in unescaped, so it must not contain a double quote.
std::string Window(const std::string& title, int x, int y, int w, int h, const std::string& extra) {
  return "WINDOW \"" + title + "\" AT(" + std::to_string(x) + "," + std::to_string(y) + "," +
         std::to_string(w) + "," + std::to_string(h) + ") " + extra + "\n";
}

// The four numbers are x, y, width and height, in the same dialog units as the grid format.
std::string At(int x, int y, int w, int h) {
  return "AT(" + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(w) + "," +
         std::to_string(h) + ")";
}

// The display, the memory indicator, the list: what every calculator shows.
std::string CalculatorBody(int display_w, int list_w, int list_h, const std::string& picture,
                           const std::string& list_font, const std::string& display_font, int x = 6,
                           int y = 6) {
  std::string s;
  // The display sits at the body's origin and is 14 units high.
  s += "  TEXT " + At(x, y, display_w, 14) + " USE(Display) PICTURE(\"" + picture + "\") RIGHT SUNKEN " +
       display_font + "\n";
  // The memory flag fills the space between the display and the list's right edge. For Calculator3
  // (display 47, list 61, x 6) it starts at 55 and is 12 wide, so display_w must stay below list_w
  // minus 2.
  s += "  TEXT " + At(x + display_w + 2, y, list_w - display_w - 2, 14) +
       " USE(MemoryFlag) PICTURE(\"@s1\") CENTER SUNKEN " + display_font + "\n";
  // The key grid starts 20 units below the display's top, which leaves 6 units under the display,
  // and is exactly list_w wide.
  s += "  LIST " + At(x, y + 20, list_w, list_h) + " USE(ButtonQueue) " + kGridFormat + " " + list_font +
       " CELL ALRT(0x0D)\n";
  return s;
}

std::string Buttons(int x, int y, int w) {
  // OK sits w plus 4 units right of Close and is the default button. Buttons(6, 139, 28) puts
  // Close at x 6 and OK at x 38.
  return "  BUTTON \"Close\" " + At(x, y, w, 15) + "\n  BUTTON \"OK\" " + At(x + w + 4, y, w, 15) +
         " DEFAULT\n";
}

// The key grid's font in every variant except the comic one.
const std::string kSymbol = "FONT(\"Symbol\",12)";
// The display and memory-flag font everywhere except the comic variant and Des2's larger bold
// display.
const std::string kDisplayFont = "FONT(\"Arial\",10)";

std::string CalculatorWindow(int x, int y, int w, int h) {
  // Every calculator variant shares this title, base font and alert list, so the keys a calculator
  // types are declared only here.
  return Window(kCalculatorTitle, x, y, w, h, std::string("FONT(\"Arial\",9) ") + kCalculatorKeys);
}

// The frame's navigation toolbar: a second row of small glyph buttons with
// the fixed numbers a browse's toolbar target drives (2000 to 2011), shared
// with the window in front. Grouped as a person scans them: moving through
// the list, finding, choosing, editing, and recalling a field's last value.
// They start disabled; the window in front enables what it can serve.
std::string NavigationToolbar() {
  struct Button {
    int number;
    const char* icon;
    const char* tip;
    int gap;  // dialog units before the button
  };
  // Static, so the list is built once. Its order is the left-to-right order on the toolbar, not
  // numeric order.
  static const Button buttons[] = {
      {2005, "nav_top.png", "Go to the First Page", 0},
      {2007, "nav_pageup.png", "Go to the Prior Page", 0},
      {2009, "nav_up.png", "Go to the Prior Record", 0},
      {2008, "nav_down.png", "Go to the Next Record", 0},
      {2006, "nav_pagedown.png", "Go to the Next Page", 0},
      {2004, "nav_bottom.png", "Go to the Last Page", 0},
      {2010, "nav_locate.png", "Locate a Record", 6},
      {2003, "nav_select.png", "Select this Record", 6},
      {2000, "nav_insert.png", "Insert a new Record", 6},
      {2001, "nav_change.png", "Change this Record", 0},
      {2002, "nav_delete.png", "Delete this Record", 0},
      {2011, "nav_history.png", "Recall the Field's Previous Value", 6},
  };
  std::string s;
  int x = 3;
  // Buttons are 16 wide, packed from x 3, with each gap added first. The six movement buttons
  // cover 3 to 99. Locate starts at 105, select at 127, insert at 149, change at 165, delete at
  // 181 and history at 203, ending at 219. The row lies at y 20, under the first toolbar row at y
  // 3.
  for (const Button& b : buttons) {
    x += b.gap;
    s += "  BUTTON \"\" " + At(x, 20, 16, 14) + " NUMBER(" + std::to_string(b.number) +
         ") SHARED DISABLE ICON(\"" + platform::AssetPath(b.icon) + "\") TIP(\"" + b.tip + "\")\n";
    x += 16;
  }
  return s;
}

// One window: the module name it is declared under and its full declaration text.
struct Declaration {
  const char* module;
  std::string text;
};

std::vector<Declaration> Declarations() {
  // Resolved once per call and spliced into several declarations below.
  const std::string wallpaper = platform::AssetPath("grey.bmp");
  const std::string check = platform::AssetPath("WIZOK.ICO");
  const std::string splash = platform::AssetPath("WIZSPLSH.BMP");
  std::vector<Declaration> all;

  // The application frame and its toolbar.
  all.push_back(
      {"sumsdemo$sumsd001",
       Window(kFrameTitle, 0, 0, 322, 200,
              "FONT(\"MS Sans Serif\",8) FRAME WALLPAPER(\"" + wallpaper + "\")") +
           "TOOLBAR\n"
           "  BUTTON \"&As a Number Lookup\" AT(3,3,102,14) TIP(\"Open the demonstration window\")\n"
           "  BUTTON \"&Standalone Calculator\" AT(109,3,102,14) TIP(\"A calculator of its own\")\n"
           "  BUTTON \"&Part of a Window\" AT(215,3,102,14) TIP(\"A calculator beside a browse\")\n" +
           NavigationToolbar() + "END\n"});

  // Calculator3: three columns, 8 rows.
  all.push_back({"sumsdemo$sumsd002", CalculatorWindow(120, 40, 73, 160) +
                                          CalculatorBody(47, 61, 107, "@s30", kSymbol, kDisplayFont) +
                                          Buttons(6, 139, 28) + ""});
  // Calculator6: six columns, 4 rows.
  all.push_back({"sumsdemo$sumsd003", CalculatorWindow(120, 40, 134, 107) +
                                          CalculatorBody(108, 122, 54, "@s30", kSymbol, kDisplayFont) +
                                          Buttons(46, 86, 39)});
  // CalculatorTpl: four columns, 6 rows, a 15-character display.
  all.push_back({"sumsdemo$sumsd004", CalculatorWindow(120, 40, 92, 135) +
                                          CalculatorBody(66, 80, 81, "@s15", kSymbol, kDisplayFont) +
                                          Buttons(6, 113, 38)});
  // Calculator8: eight columns, 3 rows, and a help line.
  all.push_back({"sumsdemo$sumsd005", CalculatorWindow(120, 40, 175, 94) +
                                          CalculatorBody(149, 163, 41, "@s30", kSymbol, kDisplayFont) +
                                          "  TEXT \"Help\" AT(6,76,70,10)\n" + Buttons(87, 73, 39)});

  // The demonstration window. Controls are declared in the order that gives
  // the buttons their field numbers (1-4, 15, 18, 20, 24-28).
  {
    // The window starts at x 336, beside the frame, which is 322 wide at x 0.
    std::string s = Window(kDemoTitle, 336, 0, 318, 218, "FONT(\"MS Sans Serif\",8)");
    // Pictures and texts take field numbers too. Inserting or moving any control here shifts every
    // field after it and breaks the mapping in Demonstration::HandleAccepted.
    s += "  BUTTON \"Try :->\" AT(222,23,44,15) TIP(\"4 columns\")\n";                         // 1
    s += "  BUTTON \"Try :->\" AT(177,38,44,15) TIP(\"3 columns\")\n";                         // 2
    s += "  BUTTON \"Try :->\" AT(222,38,44,15) TIP(\"6 columns\")\n";                         // 3
    s += "  BUTTON \"Try :->\" AT(267,38,44,15) TIP(\"8 columns\")\n";                         // 4
    s += "  TEXT \"With the Calculator you can:\" AT(6,4,300,14) FONT(\"Arial Black\",10)\n";  // 5
    s +=
        "  TEXT \"Use one of predefined calculators of 3, 4, 6, and 8 columns. By default template generates "
        "4-column calculator, but you can customize it just by shrinking/stretching the list control\" "
        "AT(22,23,150,36)\n";  // 6
    // One IMAGE prefix serves every check-mark picture, yet each use declares a separate control
    // with its own field.
    const std::string icon = "IMAGE \"" + check + "\" ";
    s += "  " + icon + "AT(6,24,11,10)\n";  // 7
    s += "  TEXT \"Change completely button order just by shuffling code lines in an embed\" "
         "AT(22,60,150,20)\n";              // 8
    s += "  " + icon + "AT(6,61,11,10)\n";  // 9
    s += "  TEXT \"Change button text/font to anything you want by editing the same embed\" "
         "AT(22,83,150,20)\n";              // 10
    s += "  " + icon + "AT(6,84,11,10)\n";  // 11
    s += "  TEXT \"Customize it just as any Mirello window to completely match you design criteria\" "
         "AT(22,106,150,24)\n";              // 12
    s += "  " + icon + "AT(6,107,11,10)\n";  // 13
    s += "  TEXT \"Assign selected number to a referece variable (Calculator(aNumber)) or return it from "
         "procedure: AnotherNumber = Calculator()\" AT(22,134,150,30)\n";  // 14
    // The entry's USE(aNumber) matches the name Demonstration binds its buffer to, and its @s20
    // picture matches that buffer's 20 bytes.
    s += "  BUTTON \"\" AT(276,134,16,14) TIP(\"Look up a number\")\n";    // 15
    s += "  ENTRY AT(177,135,96,12) USE(aNumber) PICTURE(\"@s20\")\n";     // 16
    s += "  " + icon + "AT(6,135,11,10)\n";                                // 17
    s += "  BUTTON \"Try :->\" AT(222,168,44,15) TIP(\"Start at Pi\")\n";  // 18
    s +=
        "  TEXT \"Prime Calculator to any number, say, Pi: Calculator(,'3.14159265')\" AT(22,168,150,24)\n";  // 19
    s += "  BUTTON \"Try :->\" AT(222,195,44,15) TIP(\"Open at (1, 1)\")\n";  // 20
    s += "  TEXT \"Position it anywhere you want, for instance in the left bottom corner: "
         "LookupDate(,,1,1)\" AT(22,195,150,24)\n";                                         // 21
    s += "  " + icon + "AT(6,169,11,10)\n";                                                 // 22
    s += "  " + icon + "AT(6,196,11,10)\n";                                                 // 23
    s += "  BUTTON \"Try :->\" AT(222,60,44,15) TIP(\"Changed button order\")\n";           // 24
    s += "  BUTTON \"Try :->\" AT(222,83,44,15) TIP(\"Word captions in a comic font\")\n";  // 25
    s += "  BUTTON \"Try :->\" AT(177,106,44,15) TIP(\"Design 1\")\n";                      // 26
    s += "  BUTTON \"Try :->\" AT(222,106,44,15) TIP(\"Design 2\")\n";                      // 27
    s += "  BUTTON \"Try :->\" AT(267,106,44,15) TIP(\"Design 3\")\n";                      // 28
    // Stored under "sumsdemo$sumsd006", the module Demonstration opens with its binding.
    all.push_back({"sumsdemo$sumsd006", s});
  }

  // CalculatorChangedOrder: the template's grid with the buttons shuffled.
  all.push_back({"sumsdemo$sumsd007", CalculatorWindow(120, 40, 92, 135) +
                                          CalculatorBody(66, 80, 81, "@s30", kSymbol, kDisplayFont) +
                                          Buttons(6, 113, 38)});
  // CalculatorComic: word captions, everything in the comic font.
  all.push_back({"sumsdemo$sumsd008", CalculatorWindow(120, 40, 92, 135) +
                                          CalculatorBody(66, 80, 81, "@s30", "FONT(\"Comic Sans MS\",9,BOLD)",
                                                         "FONT(\"Comic Sans MS\",10,BOLD)") +
                                          Buttons(6, 113, 38)});
  // CalculatorDes1: the splash picture beside a three-column calculator.
  all.push_back({"sumsdemo$sumsd010", CalculatorWindow(120, 40, 146, 160) + "  IMAGE \"" + splash +
                                          "\" AT(6,6,66,148)\n" +
                                          CalculatorBody(47, 61, 107, "@s30", kSymbol, kDisplayFont, 79, 6) +
                                          Buttons(79, 139, 28)});
  // CalculatorDes2: the display across the top, the keys left, OK and Close
  // stacked at the right inside a group box.
  all.push_back({"sumsdemo$sumsd011",
                 CalculatorWindow(120, 40, 140, 120) + "  BOX \"Keys\" AT(4,24,86,91)\n" + "  TEXT " +
                     At(6, 6, 112, 14) +
                     " USE(Display) PICTURE(\"@s30\") RIGHT SUNKEN FONT(\"Arial\",11,BOLD)\n" + "  TEXT " +
                     At(120, 6, 14, 14) + " USE(MemoryFlag) PICTURE(\"@s1\") CENTER SUNKEN " + kDisplayFont +
                     "\n" + "  LIST " + At(7, 31, 80, 81) + " USE(ButtonQueue) " + kGridFormat + " " +
                     kSymbol + " CELL ALRT(0x0D)\n" + "  BUTTON \"OK\" AT(96,31,38,18) DEFAULT\n" +
                     "  BUTTON \"Close\" AT(96,53,38,18)\n"});
  // CalculatorDes3: one long window, the twelve keys of each row side by side.
  all.push_back({"sumsdemo$sumsd012",
                 CalculatorWindow(60, 40, 260, 58) + "  TEXT " + At(6, 6, 160, 14) +
                     " USE(Display) PICTURE(\"@s30\") RIGHT SUNKEN " + kDisplayFont + "\n" + "  TEXT " +
                     At(168, 6, 12, 14) + " USE(MemoryFlag) PICTURE(\"@s1\") CENTER SUNKEN " + kDisplayFont +
                     "\n" + "  LIST " + At(6, 26, 248, 28) + " USE(ButtonQueue) " + kGridFormat + " " +
                     kSymbol + " CELL ALRT(0x0D)\n" + Buttons(186, 6, 32)});
  // PartOfWindow: the customer browse beside a four-column calculator.
  // The customer list shows 25 rows: a calculation selects row 1 to 25, so
  // with the list at its top every number the rule yields names a visible
  // customer. BROWSE: the browse moves the rows, the list only reports.
  all.push_back({"sumsdemo$sumsd013",
                 Window("a Window", 80, 20, 292, 308, std::string("FONT(\"Arial\",9) ") + kCalculatorKeys) +
                     "  LIST " + At(6, 6, 184, 269) +
                     " USE(BrowseQueue) VSCROLL BROWSE FORMAT(\"32L(2)|M~ID~C(0)@n-14@55L(2)|M~Name~C(0)@S20@"
                     "80L(2)|M~Suburb~C(0)@s20@\")\n" +
                     "  LIST " + At(202, 26, 80, 81) + " USE(ButtonQueue) " + kGridFormat + " " + kSymbol +
                     " CELL ALRT(0x0D)\n" + "  TEXT " + At(202, 6, 66, 14) +
                     " USE(Display) PICTURE(\"@s30\") RIGHT SUNKEN " + kDisplayFont + "\n" + "  TEXT " +
                     At(270, 6, 12, 14) + " USE(MemoryFlag) PICTURE(\"@s1\") CENTER SUNKEN " + kDisplayFont +
                     "\n" + "  BUTTON \"Close\" " + At(202, 112, 38, 15) + "\n  BUTTON \"OK\" " +
                     At(244, 112, 38, 15) + " DEFAULT\n" +
                     "  TEXT \"Try to do some calculations. As a result customer with the closest ID will be "
                     "selected in the brouse --->\" " +
                     At(6, 279, 184, 24) + "\n"});
  // DeclareSumsdemoWindows declares the windows in the order of this vector.
  return all;
}

}  // namespace

std::string ControlsTable() {
  // Declaring first lets the lookups below find every module, even before any window has opened.
  DeclareSumsdemoWindows();
  // Module and procedure pairs in the order the tables are written: the frame and the
  // demonstration window first, then the calculators, then PartOfWindow.
  struct Procedure {
    const char* module;
    const char* name;
  } procedures[] = {{"sumsdemo$sumsd001", "Main"},          {"sumsdemo$sumsd006", "aWindow"},
                    {"sumsdemo$sumsd002", "Calculator3"},   {"sumsdemo$sumsd003", "Calculator6"},
                    {"sumsdemo$sumsd004", "CalculatorTpl"}, {"sumsdemo$sumsd005", "Calculator8"},
                    {"sumsdemo$sumsd007", "CalculatorChangedOrder"}, {"sumsdemo$sumsd008", "CalculatorComic"},
                    {"sumsdemo$sumsd010", "CalculatorDes1"},         {"sumsdemo$sumsd011", "CalculatorDes2"},
                    {"sumsdemo$sumsd012", "CalculatorDes3"},
                    {"sumsdemo$sumsd013", "PartOfWindow"}};
  std::string out;
  for (const auto& p : procedures) {
    ui::WindowDecl decl;
    // A module that is not declared is skipped instead of ending the output.
    if (!ui::FindWindowDeclaration(p.module, &decl)) continue;
    out += "**" + std::string(p.name) + "** (`" + p.module + "`, \"" + decl.title + "\")\n\n";
    out += "| Field | Kind | Text | Shows |\n|---|---|---|---|\n";
    for (const auto& c : decl.controls) {
      // An image's text is left out, so its cell reads "a picture" below.
      std::string text = c.kind == ui::ControlKind::Image ? "" : c.text;
      // Long captions are cut to 48 characters: the first 45 plus "...".
      if (text.size() > 48) text = text.substr(0, 45) + "...";
      // Symbol-font captions and the like as readable text.
      for (char& ch : text) {
        // Each byte from 0x80 up becomes '?', one per byte, so a multi-byte UTF-8 character turns
        // into several question marks.
        if (static_cast<unsigned char>(ch) >= 0x80) ch = '?';
      }
      std::string tip = c.tip.empty() ? "" : " (tip \"" + c.tip + "\")";
      // The text cell holds the quoted caption. An empty caption reads "a picture" for an image,
      // "a glyph" for an icon button such as the navigation row's, and otherwise stays blank. The
      // last column is the control's USE name.
      out += "| " + std::to_string(c.field) + " | " + ui::ControlKindName(c.kind) + " | " +
             (text.empty() ? (c.kind == ui::ControlKind::Image ? "a picture" : !c.icon.empty() ? "a glyph" : "")
                          : "\"" + text + "\"") +
             tip +
             " | " + c.use + " |\n";
    }
    out += "\n";
  }
  return out;
}

bool DeclareSumsdemoWindows() {
  static std::once_flag once;
  static bool ok = true;
  // call_once runs the declarations exactly once, even when the frame and the demonstration thread
  // call this together; other callers wait until it finishes.
  std::call_once(once, [] {
    for (const auto& d : Declarations()) {
      std::string error;
      // A failed declaration is printed and remembered, but the remaining windows are still
      // declared.
      if (!ui::DeclareWindow(d.module, d.text, &error)) {
        std::fprintf(stderr, "sumsdemo: declaration %s: %s\n", d.module, error.c_str());
        ok = false;
      }
    }
  });
  // Every later call returns the first run's result, and a failure is never retried.
  return ok;
}

}  // namespace sums::app
