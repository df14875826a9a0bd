// Program start-up and shutdown: everything between the moment the program
// starts and the moment the process ends.
//
// Start-up, in order:
//   1. the floating-point environment is reset;
//   2. the module's initialisation table runs: all routines of priority 255
//      in table order, then 150, 28, 16 and 5 (a pass per priority, highest
//      first; priorities of 0 and below never start); then the runtime
//      completes its own start-up (the first thread attaches to the window
//      system, the backend is chosen, the layers are wired);
//   3. the compatibility check (version word 0x105, sub-version 2, release
//      0); when it refuses, the program halts with exit code 0;
//   4. the application main routine: error manager, INI manager
//      ("sumsdemo.INI"), data dictionary, the main procedure, then the INI
//      manager's Flush and Shutdown, the dictionary's and the error
//      manager's shutdown;
//   5. runtime shutdown: every window still open is closed;
//   6. halt.
// Halt (once): the exit routines run, the last registered first; then the
// module stops: its table from the last entry to the first in passes of
// ascending priority (5, 16, 28, 150, 255), each stop routine called with 1.
// A halt while a halt is running (from a stop routine, another thread) ends
// the process at once with its own code and runs nothing again.
//
// Tracing: with SUMSDEMO_TRACE_STARTUP=1 every step is printed to stderr as
// "startup: STEP"; tests may install their own trace sink.
//
// Thread-safety: start-up and shutdown run on the first thread, before any
// other program thread exists and after the main procedure has returned.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace sums::classes {
class ErrorManager;
class IniManager;
}  // namespace sums::classes

namespace sums::app {

// A routine of the initialisation table: called with 0 to start, 1 to stop.
using InitRoutine = void (*)(int stopping);

struct InitEntry {
  std::int32_t priority;
  InitRoutine start;
  InitRoutine stop;
  const char* name;  // for the trace
};

inline constexpr std::int32_t kFirstPriority = 255;

// Runs the start routines of `table` (see the header comment).
void RunStartRoutines(std::span<const InitEntry> table);
// Runs the stop routines of the entries that were started.
void RunStopRoutines(std::span<const InitEntry> table);

// Starts the module: runs the start routines and arranges for its stop
// routines to run once at the halt, after every exit routine registered
// later. One module per process; a second call does nothing.
void StartModule(std::span<const InitEntry> table);

// The program's own initialisation table.
std::span<const InitEntry> ProgramInitTable();

// The runtime's part after the table: the first thread attaches to the
// window system, the backend is chosen from the environment, and the class
// layer wires the layers together. Returns the backend's name.
std::string CompleteRuntimeStartup();

// The interface version the runtime offers.
inline constexpr unsigned kRuntimeVersionWord = 0x105;
inline constexpr unsigned kRuntimeSubVersion = 2;
inline constexpr unsigned kRuntimeRelease = 0;
// Accepts (1) when `version_word` is exactly 0x105 and `sub_version` is at
// most 2; otherwise shows the matching message titled with the runtime
// library's name (stop icon) and returns 0.
int CompatibilityCheck(unsigned version_word, unsigned sub_version, unsigned release);
// The runtime's version as recorded by an accepted check (0s before).
struct RuntimeVersion {
  unsigned major = 0, sub_version = 0, release = 0;
};
RuntimeVersion AcceptedVersion();

// What the application main routine works with; the program passes the
// global objects, tests their own.
struct Application {
  classes::ErrorManager* errors = nullptr;
  classes::IniManager* ini = nullptr;
  std::string ini_file = "sumsdemo.INI";
  std::function<void()> start_dictionary;
  std::function<void()> shutdown_dictionary;
  std::function<void()> main_procedure;
};

// The application main routine (step 4). Runs once per process: a second
// call does nothing and returns false.
bool ApplicationMain(const Application& application);

// Runtime shutdown (step 5): asks every open window to close, newest first,
// and waits (at most `wait_ms`) until none is open. Returns the number of
// windows that were still open.
int RuntimeShutdown(int wait_ms = 5000);

// The whole sequence for the program: steps 1 to 6. `before_main` runs after
// the runtime is up and before the application starts (the script player
// starts there); `after_main` runs after runtime shutdown and gives the
// halt's exit code.
struct Program {
  Application application;
  std::function<void()> before_main;
  std::function<int()> after_main;
};
[[noreturn]] void RunProgram(const Program& program);

// The start time recorded by the start-up routine, and the runtime's
// elapsed time since then in hundredths of a second.
std::int64_t StartTick();
std::int64_t ElapsedHundredths();

// The trace: a sink receives each step; the default prints "startup: STEP"
// to stderr when SUMSDEMO_TRACE_STARTUP is 1. Returns the previous sink.
using TraceSink = std::function<void(const std::string& step)>;
TraceSink SetStartupTrace(TraceSink sink);
void TraceStep(const std::string& step);

}  // namespace sums::app
