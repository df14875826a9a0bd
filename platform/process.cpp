/*
 * Keeps a mutex-guarded list of exit routines and ends the process with _exit; only the first
 * ExitProcess caller runs the routines, newest first.
 */
#include "platform/process.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <vector>

namespace sums::platform {

namespace {

std::mutex g_routines_mutex;
std::vector<ExitRoutine>& Routines() {
  static std::vector<ExitRoutine>* routines = new std::vector<ExitRoutine>();  // never destroyed
  return *routines;
}
std::atomic<bool> g_exiting{false};

}  // namespace

void RegisterExitRoutine(ExitRoutine routine) {
  if (!routine) return;
  std::lock_guard<std::mutex> lock(g_routines_mutex);
  Routines().push_back(routine);
}

bool IsExiting() {
  return g_exiting.load(std::memory_order_acquire);
}

void ExitProcess(int code) {
  if (!g_exiting.exchange(true, std::memory_order_acq_rel)) {
    for (;;) {
      ExitRoutine routine = nullptr;
      {
        std::lock_guard<std::mutex> lock(g_routines_mutex);
        if (Routines().empty()) break;
        routine = Routines().back();
        Routines().pop_back();  // popped before it runs: each runs once
      }
      // Runs outside the lock, so a routine may register another routine (which runs next) or call
      // ExitProcess without deadlocking.
      routine();
    }
  }
  // _exit skips stdio flushing, so buffered output is flushed here first.
  std::fflush(nullptr);
  _exit(code);
}

}  // namespace sums::platform
