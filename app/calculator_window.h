// The calculator window procedure and its nine variants.
//
// A calculator window shows a display, a memory indicator and a grid of
// calculator buttons. The buttons are the cells of one list whose rows come
// from a display queue built when the window opens from a table of 24
// buttons; the number of columns is the list's declared width divided by the
// width of one column (20), so the same procedure lays out 3, 4, 6, 8 or 12
// columns by how wide each declaration drew the list. Each cell selection
// presses the cell's key in the calculator engine; OK hands the display back.
//
// Every window remembers where the user last moved it: section = procedure
// name, entries "X" and "Y" (dialog units) of "kqCalculator.ini".
//
// Keyboard: digits, ".", "+", "-", "*", "/", "%", "=" and the keypad keys
// press the matching cell; arrows move the highlight and Space presses it;
// Enter confirms (OK); Esc closes; Ctrl+C copies the display; Ctrl+V types a
// copied number key by key.
//
// Thread-safety: a calculator runs on the thread of its caller.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sums::app {

// One entry of a button table.
struct ButtonEntry {
  std::uint8_t order3 = 0, order4 = 0, order6 = 0, order8 = 0;  // AKQ:ORDER3..8
  std::string code;                                             // AKQ:BUTTONORIG
  std::string caption;                                          // AKQ:BUTTON
};

enum class ButtonTableKind { Standard, ChangedOrder, Comic, Design3 };

// The 24 entries of a table in the order they are added.
std::vector<ButtonEntry> ButtonTable(ButtonTableKind kind);

// The button table of a procedure after its ordering step: the standard
// table sorted for `columns` (3, 4, 6, 8; other counts keep insertion order),
// or the variant's own table.
std::vector<ButtonEntry> OrderedButtons(ButtonTableKind kind, int columns);

// The display queue's rows: full rows of `columns` captions.
std::vector<std::vector<std::string>> ButtonGrid(const std::vector<ButtonEntry>& buttons, int columns);

struct CalculatorVariant {
  const char* name;    // procedure name and INI section
  const char* module;  // declaration module
  ButtonTableKind table;
  int select_row, select_column;  // the cell selected at open (0: by columns)
};
const std::vector<CalculatorVariant>& CalculatorVariants();
const CalculatorVariant* FindCalculatorVariant(const std::string& name);

// The four parameters every calculator takes; all may be omitted.
struct CalculatorArguments {
  char* result = nullptr;         // the caller's text variable (blank padded)
  std::size_t result_length = 0;  // its length in bytes
  std::string start;              // start value (first 15 characters)
  int x = 0, y = 0;               // position in dialog units; 0: none given
};

// Runs the calculator procedure `name` on the calling thread. Returns the
// display text when the user pressed OK, "" when the window was closed
// otherwise or `name` is no calculator.
std::string CallCalculator(const std::string& name, const CalculatorArguments& arguments = {});

// The customer window "PartOfWindow": the customer browse beside a
// four-column calculator; keys that produce a value highlight the customer
// row their result names (see SelectedCustomerRow). Returns as a calculator.
std::string CallPartOfWindow(const CalculatorArguments& arguments = {});
// The customer row a display selects: its integer part limited to 1..25;
// "E", blank or negative give 1.
int SelectedCustomerRow(std::string_view display);

// The name of the position file.
inline constexpr const char* kCalculatorIniFile = "kqCalculator.ini";

}  // namespace sums::app
