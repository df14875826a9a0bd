// The main procedure "Main" (the application frame with its toolbar) and the
// demonstration window "aWindow" that starts every calculator variant.
//
// Main opens the frame, presses its first toolbar button itself (which starts
// a demonstration window on a thread of its own) and returns when the user
// closes the frame. "Standalone Calculator" runs "CalculatorTpl" on the
// frame's thread; "Part of a Window" runs the procedure registered as
// "PartOfWindow", or says that it is not built yet.
#pragma once

#include <functional>
#include <string>

namespace sums::app {

// Runs the application frame until it closes.
void Main();

// The demonstration window (runs until it closes); normally started by Main
// on a thread of its own.
void DemonstrationWindow();

// Registers the customer window procedure the third toolbar button calls.
void SetPartOfWindowProcedure(std::function<void()> procedure);

// Stack size the demonstration window's thread asks for (bytes).
inline constexpr std::size_t kDemonstrationStack = 25000;

}  // namespace sums::app
