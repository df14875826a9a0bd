// Deferred file builds through the window system.
//
// A data file that asked for progress events does not build its keys (BUILD,
// PACK) inside the statement: the driver records the build and asks for
// message 0x2420 to be posted to the calling thread's window; when that
// window's loop reaches the message, the recorded build runs there (driver
// operation BUILDevent), the build's error is posted into the error state,
// and EVENT:BuildDone (message 0x1642) is queued for the same window, so the
// loop body sees it after the build and can read the build's error.
//
// The data layer and the window system know nothing of each other; this
// module, which may depend on both, connects them: it installs the driver's
// build-message poster and the window loop's handler for message 0x2420.
// Without a window on the calling thread the poster answers false and the
// driver runs the build at once, as it does before installation.
//
// Ownership: a file declaration whose build has been deferred must stay alive
// until its window delivers the message (program file declarations are
// static). When the window closes first, the recorded build is dropped
// unrun; the file keeps working and a later BUILD records a new one.
//
// Thread-safety: install once at start-up, before windows open; calling it
// again is harmless.
#pragma once

namespace sums::classes {

// Connects deferred builds to the window loop (see above).
void InstallDeferredBuilds();

}  // namespace sums::classes
