/*
 * Routes trace text to a replaceable sink or stderr, and reads the call stack and tracer status
 * through backtrace and /proc.
 */
#include "platform/debug.h"

#include <execinfo.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace sums::platform {

namespace {
std::mutex g_sink_mutex;
DebugSink& Sink() {
  static DebugSink* sink = new DebugSink();  // never destroyed: used on the exit path
  return *sink;
}
}  // namespace

void DebugOutput(std::string_view text) {
  std::lock_guard<std::mutex> lock(g_sink_mutex);
  // An empty function object tests false, which is how an empty sink passed to SetDebugSink falls
  // back to stderr.
  if (Sink()) {
    Sink()(text);
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

DebugSink SetDebugSink(DebugSink sink) {
  std::lock_guard<std::mutex> lock(g_sink_mutex);
  DebugSink previous = std::move(Sink());
  Sink() = std::move(sink);
  return previous;
}

int CallChain(std::uintptr_t* out, int max) {
  if (!out || max <= 0) return 0;
  void* frames[64];
  // One extra frame is asked for because frame 0 is CallChain itself and is skipped; the request
  // is capped at the 64-entry array, so max 10 asks for 11.
  int want = max + 1 < 64 ? max + 1 : 64;
  int got = backtrace(frames, want);
  int stored = 0;
  for (int i = 1; i < got && stored < max; ++i) out[stored++] = reinterpret_cast<std::uintptr_t>(frames[i]);
  return stored;
}

bool DebuggerAttached() {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return false;
  char line[256];
  bool attached = false;
  while (std::fgets(line, sizeof line, status)) {
    if (std::strncmp(line, "TracerPid:", 10) == 0) {
      // TracerPid holds the tracer's process id, or 0 when there is none.
      attached = std::atoi(line + 10) != 0;
      break;
    }
  }
  std::fclose(status);
  return attached;
}

void BreakIntoDebugger() {
  if (DebuggerAttached()) raise(SIGTRAP);
}

}  // namespace sums::platform
