// The window declarations of the sumsdemo program, stored with the program
// and registered under their module names ("sumsdemo$sumsd001" ...).
#pragma once

#include <string>

namespace sums::app {

// Registers every declaration (once; later calls do nothing). Images are
// looked up in the assets folder when registered. Returns false, with a
// message on stderr, when a declaration does not parse (a programming error).
bool DeclareSumsdemoWindows();

// A Markdown table of every window's controls (field number, kind, text,
// the variable shown), the names script mode's print and select take.
std::string ControlsTable();

// Titles the script mode and the tour wait for.
inline constexpr const char* kFrameTitle = "Demo of Calculator Procedure Template";
inline constexpr const char* kDemoTitle = "Calculator Procedure Demonstration";
inline constexpr const char* kCalculatorTitle = "Calculator";

}  // namespace sums::app
