/*
 * Drives the process from start-up to halt. The stages are a priority-ordered table of start
 * routines, the runtime's own start-up, a version check, the application main routine and the
 * closing of any windows still open. StartModule runs the table once per process and registers an
 * exit routine that later calls the matching stop routines in ascending priority. Every stage
 * reports through TraceStep. Atomic flags make StartModule and ApplicationMain one-shot, and the
 * tick recorded by a table routine feeds ElapsedHundredths.
 */
#include "app/startup.h"

#include <atomic>
#include <cfenv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "classes/error_manager.h"
#include "classes/ini_manager.h"
#include "classes/wiring.h"
#include "platform/clock.h"
#include "platform/message_box.h"
#include "platform/process.h"
#include "runtime/error.h"
#include "runtime/locale.h"
#include "ui/native/sdl/sdl_backend.h"
#include "ui/thread.h"
#include "ui/window.h"

namespace sums::app {

namespace {

// ---- trace ----

std::mutex g_trace_mutex;
TraceSink& Sink() {
  static TraceSink* sink = new TraceSink();  // outlives static destruction: halts trace late
  return *sink;
}

bool TraceFromEnvironment() {
  const char* value = std::getenv("SUMSDEMO_TRACE_STARTUP");
  // Only the exact value "1" enables printing. The variable is read again on every step that has
  // no sink.
  return value && std::string_view(value) == "1";
}

// ---- the module ----

std::span<const InitEntry> g_module;
std::atomic<bool> g_module_started{false};

void StopModuleAtHalt() {
  TraceStep("stop module");
  RunStopRoutines(g_module);
}

// ---- the program's own start routines ----

std::atomic<std::int64_t> g_start_tick{0};

// 255: the runtime's error state starts clean.
void ErrorStateRoutine(int stopping) {
  // Each routine below serves as both start and stop routine; the argument decides which half
  // acts, and several act on only one side.
  if (!stopping) ClearError();
}

// 150: the locale: the user's "intl" settings and the environment file.
void LocaleRoutine(int stopping) {
  if (!stopping) (void)InitLocale();
}

// 28: the window system's per-thread runtime services (string stack,
// error state, pictures).
void WindowServicesRoutine(int stopping) {
  if (!stopping) ui::WireRuntimeServices();
}

// 16: the class layer's global objects start from scratch.
void ClassGlobalsRoutine(int stopping) {
  if (!stopping) classes::ResetClassGlobals();
}

// 16: the start time for the runtime's elapsed time.
void StartTickRoutine(int stopping) {
  if (!stopping) g_start_tick.store(static_cast<std::int64_t>(platform::TickCount()));
}

// 5: message overrides and handlers are released last at the halt.
void RuntimeHandlersRoutine(int stopping) {
  if (stopping) classes::RemoveLayerWiring();
}

constexpr InitEntry kProgramTable[] = {
    {255, ErrorStateRoutine, ErrorStateRoutine, "error state"},
    {150, LocaleRoutine, LocaleRoutine, "locale"},
    {28, WindowServicesRoutine, WindowServicesRoutine, "window services"},
    {16, ClassGlobalsRoutine, ClassGlobalsRoutine, "class globals"},
    {16, StartTickRoutine, StartTickRoutine, "start tick"},
    {5, RuntimeHandlersRoutine, RuntimeHandlersRoutine, "runtime handlers"},
};

// ---- compatibility ----

std::atomic<unsigned> g_major{0}, g_sub{0}, g_release{0};
constexpr const char* kRuntimeLibraryName = "M5RUNX";

std::atomic<bool> g_application_started{false};

}  // namespace

// ---- trace ----

TraceSink SetStartupTrace(TraceSink sink) {
  std::lock_guard<std::mutex> lock(g_trace_mutex);
  // Swapped under the mutex, so a concurrent TraceStep sees either the old sink or the new one.
  TraceSink previous = std::move(Sink());
  Sink() = std::move(sink);
  return previous;
}

void TraceStep(const std::string& step) {
  TraceSink sink;
  {
    std::lock_guard<std::mutex> lock(g_trace_mutex);
    // The sink is copied under the lock and called outside it. A sink that traces or replaces the
    // sink therefore does not deadlock on the non-recursive mutex.
    sink = Sink();
  }
  if (sink) {
    sink(step);
  } else if (TraceFromEnvironment()) {
    std::fprintf(stderr, "startup: %s\n", step.c_str());
    std::fflush(stderr);
  }
}

// ---- initialisation table ----

void RunStartRoutines(std::span<const InitEntry> table) {
  std::int32_t level = kFirstPriority;
  // Each pass runs every entry of the current priority in table order and records the highest
  // priority below it. With the program table the passes are 255, 150, 28, 16 (both entries) and
  // 5, after which next stays 0. Priorities above 255, or of 0 and below, are never reached.
  for (;;) {
    std::int32_t next = 0;
    for (const InitEntry& entry : table) {
      if (entry.priority == level) {
        TraceStep("start " + std::string(entry.name) + " (" + std::to_string(entry.priority) + ")");
        if (entry.start) entry.start(0);
      } else if (entry.priority < level && entry.priority > next) {
        next = entry.priority;
      }
    }
    if (next <= 0) break;
    level = next;
  }
}

void RunStopRoutines(std::span<const InitEntry> table) {
  // Passes of ascending priority over the started entries (priority 1 to
  // 255, though a table should stay within 255), each from the last entry to
  // the first.
  std::int64_t level = 0;
  for (;;) {
    // Each pass picks the lowest priority above the previous one, kept within 1 to 255 like the
    // start passes. For the program table that gives 5, 16, 28, 150 and 255.
    std::int64_t next = INT64_MAX;
    for (const InitEntry& entry : table) {
      if (entry.priority > level && entry.priority < next && entry.priority <= kFirstPriority)
        next = entry.priority;
    }
    if (next == INT64_MAX) break;
    level = next;
    // Counting down stops equal priorities in reverse, so at 16 the start tick routine stops
    // before the class globals routine.
    for (std::size_t i = table.size(); i-- > 0;) {
      if (table[i].priority != level) continue;
      TraceStep("stop " + std::string(table[i].name) + " (" + std::to_string(table[i].priority) + ")");
      if (table[i].stop) table[i].stop(1);
    }
  }
}

void StartModule(std::span<const InitEntry> table) {
  // exchange returns the old value, so only the first caller goes on, even when two threads race;
  // later tables are ignored.
  if (g_module_started.exchange(true)) return;
  g_module = table;
  // Registered before anything the routines register, so it runs after all
  // of their exit routines.
  platform::RegisterExitRoutine(StopModuleAtHalt);
  RunStartRoutines(table);
}

std::span<const InitEntry> ProgramInitTable() {
  return kProgramTable;
}

std::string CompleteRuntimeStartup() {
  ui::AttachFirstThread();
  std::string backend = ui::InstallBackendFromEnvironment();
  classes::InstallLayerWiring();
  TraceStep("runtime ready (" + backend + " backend)");
  return backend;
}

// ---- compatibility ----

int CompatibilityCheck(unsigned version_word, unsigned sub_version, unsigned release) {
  // The version word must match exactly, while the sub-version may be older. The major recorded is
  // the low four bits, so 0x105 gives 5.
  if (version_word == kRuntimeVersionWord && sub_version <= kRuntimeSubVersion) {
    g_major.store(kRuntimeVersionWord & 0xF);
    g_sub.store(kRuntimeSubVersion);
    g_release.store(kRuntimeRelease);
    return 1;
  }
  char text[512];
  // With bit 0x100 clear the beta message is shown. Otherwise a request for sub-version 3 reads as
  // needing 5.003.00 while this is 5.002.00.
  if (!(version_word & 0x100)) {
    std::snprintf(
        text, sizeof text,
        "This program or a component DLL was built using the beta release of Mirello 5\r\nIt will not "
        "operate correctly with this copy of M5RUN%s\r\nPlease obtain a new version of this program",
        "X");
  } else {
    std::snprintf(
        text, sizeof text,
        "This program or a component DLL requires M5RUN%s version %d.%03d.%02d or later\r\nThis version "
        "is %d.%03d.%02d",
        "X", static_cast<int>(version_word & 0xF), static_cast<int>(sub_version), static_cast<int>(release),
        static_cast<int>(kRuntimeVersionWord & 0xF), static_cast<int>(kRuntimeSubVersion),
        static_cast<int>(kRuntimeRelease));
  }
  (void)platform::ShowMessageBox(kRuntimeLibraryName, text, platform::kButtonOk,
                                 platform::MessageIcon::kStop);
  return 0;
}

RuntimeVersion AcceptedVersion() {
  return {g_major.load(), g_sub.load(), g_release.load()};
}

// ---- application ----

bool ApplicationMain(const Application& app) {
  // errors and ini are dereferenced without checks and must be set, while the three functions may
  // be empty. A second call returns false before any step runs.
  if (g_application_started.exchange(true)) return false;
  TraceStep("application started");
  app.errors->Initialize();
  TraceStep("error manager initialised");
  app.ini->Initialize(app.ini_file);
  TraceStep("INI manager initialised (" + app.ini_file + ")");
  if (app.start_dictionary) app.start_dictionary();
  TraceStep("dictionary started");
  TraceStep("main procedure");
  if (app.main_procedure) app.main_procedure();
  TraceStep("main procedure returned");
  // Settings are flushed before the INI manager shuts down, and the error manager shuts down last,
  // after the dictionary.
  app.ini->Flush();
  TraceStep("INI manager flushed");
  app.ini->Shutdown();
  TraceStep("INI manager shut down");
  if (app.shutdown_dictionary) app.shutdown_dictionary();
  TraceStep("dictionary shut down");
  app.errors->Shutdown();
  TraceStep("error manager shut down");
  return true;
}

int RuntimeShutdown(int wait_ms) {
  // Counted before any window closes, so the result is the number open on entry, not the number
  // left at the deadline.
  const auto titles = ui::OpenWindowTitles();
  TraceStep("runtime shutdown: " + std::to_string(titles.size()) + " window(s) open");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  // Newest first, as a person would close them; a window that closes others
  // as it goes is fine, the list is read afresh each round.
  for (;;) {
    auto open = ui::OpenWindowTitles();
    // A wait_ms of zero or less puts the deadline already past, so no window is closed.
    if (open.empty() || std::chrono::steady_clock::now() >= deadline) break;
    if (auto window = ui::FindOpenWindow(open.back())) {
      TraceStep("close window \"" + open.back() + "\"");
      (void)window->Close();
    }
    // Let the windows' threads finish closing.
    auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); };
    // Sleeping while holding the runtime lock would block the window threads that have to finish
    // closing, so the lock is released for the pause.
    if (ui::HoldsRuntimeLock())
      ui::WithoutRuntimeLock(pause);
    else
      pause();
  }
  return static_cast<int>(titles.size());
}

void RunProgram(const Program& program) {
  // FE_DFL_ENV restores the default rounding mode and clears the floating-point exception flags
  // before any routine computes.
  std::fesetenv(FE_DFL_ENV);
  StartModule(ProgramInitTable());
  (void)CompleteRuntimeStartup();
  // Called with the runtime's own constants, the check accepts, records the version and returns 1.
  if (!CompatibilityCheck(kRuntimeVersionWord, kRuntimeSubVersion, kRuntimeRelease)) {
    TraceStep("compatibility check refused");
    Halt(0);
  }
  TraceStep("compatibility accepted");
  if (program.before_main) program.before_main();
  (void)ApplicationMain(program.application);
  (void)RuntimeShutdown();
  // Without after_main the exit code is 0.
  const int code = program.after_main ? program.after_main() : 0;
  TraceStep("halt " + std::to_string(code));
  Halt(code);
}

std::int64_t StartTick() {
  return g_start_tick.load();
}

std::int64_t ElapsedHundredths() {
  // Integer division truncates, so a difference of 1239 ticks gives 123.
  return (static_cast<std::int64_t>(platform::TickCount()) - g_start_tick.load()) / 10;
}

}  // namespace sums::app
