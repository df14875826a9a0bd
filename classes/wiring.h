// The one start-up wiring between the layers.
//
// The window system, the data layer and the runtime know nothing of each
// other; the class layer, which stands on all of them, connects them once
// the window system is up:
//   - deferred BUILDs post to the calling thread's window (deferred_build.h);
//   - the data layer numbers threads as the window system does;
//   - message boxes (the runtime's, the error manager's) are the window
//     layer's own modal boxes on a program thread holding the runtime lock,
//     whichever backend was chosen, and the console fallback elsewhere;
//   - runtime fatal errors and halts go through the error manager's handlers.
// RemoveLayerWiring puts the runtime's own defaults back (message boxes on
// the console, no fatal or halt handler); the deferred-build and thread-number
// hooks stay, as files may still be open.
//
// Thread-safety: call at start-up on the first thread before other threads
// start, and at shutdown after they ended. Installing twice is harmless.
#pragma once

namespace sums::classes {

void InstallLayerWiring();
void RemoveLayerWiring();
// True between InstallLayerWiring and RemoveLayerWiring.
bool LayerWiringInstalled();

// The data layer's number for the calling thread: the window system's
// thread number, or for a thread the window system does not know (a script
// player, a worker) a number above the window system's range.
int DataThreadNumber();

// Resets the class layer's global objects (the error manager and the INI
// manager) to their not-started state; a start routine of the program.
void ResetClassGlobals();

}  // namespace sums::classes
