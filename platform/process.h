// Process end: exit routines and the one way the program ends itself.
//
// Modules register exit routines as they start; ExitProcess() runs them in
// reverse order of registration, each exactly once even when several threads
// or a routine itself ask to end the process, flushes the C streams and ends
// the process with the given code without running static destructors (other
// threads may still be running and use them).
//
// Thread-safety: all functions may be called from any thread.
#pragma once

namespace sums::platform {

using ExitRoutine = void (*)();

// Adds `routine` to the routines run by ExitProcess(). Registering the same
// routine twice runs it twice.
void RegisterExitRoutine(ExitRoutine routine);

// True once ExitProcess() has started.
bool IsExiting();

// Runs the exit routines not yet run, then ends the process with `code`.
// A second call (from another thread or from an exit routine) skips the
// remaining routines and ends the process at once with its own code.
[[noreturn]] void ExitProcess(int code);

}  // namespace sums::platform
