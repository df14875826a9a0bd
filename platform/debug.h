// Debugging aids: the trace output, the call chain and the debugger.
//
// Thread-safety: all functions may be called from any thread. The trace sink
// is swapped under a lock; DebugOutput calls it under that lock, so a sink
// must not itself write trace output.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace sums::platform {

// Writes `text` as it stands to the trace output: stderr unless a sink is
// installed.
void DebugOutput(std::string_view text);

// Installs `sink` as the trace output (an empty one restores stderr) and
// returns the one it replaced. Tests use it to capture trace lines.
using DebugSink = std::function<void(std::string_view)>;
DebugSink SetDebugSink(DebugSink sink);

// Stores up to `max` return addresses of the caller's call chain, innermost
// first and excluding CallChain itself, and returns how many were stored.
int CallChain(std::uintptr_t* out, int max);

// True when a debugger (a tracer) is attached to the process.
bool DebuggerAttached();

// Stops in the attached debugger (a breakpoint trap). Does nothing when no
// debugger is attached, since the trap would otherwise kill the process.
void BreakIntoDebugger();

}  // namespace sums::platform
