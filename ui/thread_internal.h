// Internal view of thread records for the window and loop code. Not for use
// outside ui/.
//
// g_threads.mutex guards every field of every record, window queues and the
// lock state. It is held only for short bookkeeping, never across a call to
// the window backend or to program code.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/thread.h"
#include "ui/thread.h"

namespace sums::ui {

class Window;

struct SentCall {
  std::function<void()> call;
  bool done = false;
};

struct ThreadRecord {
  int index = 0;
  bool used = false;
  std::uint64_t system_id = 0;
  platform::SystemThread handle;
  ThreadProcedure procedure;
  std::vector<std::string> parameters;
  std::condition_variable wake;
  std::deque<std::shared_ptr<SentCall>> sent;
  std::deque<std::uint32_t> thread_messages;  // messages addressed to the thread itself
  std::vector<std::shared_ptr<void>> saved_state;
  bool state_saved = false;
  // Windows opened on this thread, the current (most recent) last.
  std::vector<std::shared_ptr<Window>> windows;
  std::shared_ptr<Window> report_target;  // the alternative current target
  std::uint32_t last_key = 0;
  int modal_waits = 0;  // message boxes and popup menus the thread waits on
  std::uint8_t last_char = 0;
  std::uint32_t last_scan = 0;
};

struct ThreadTable {
  std::mutex mutex;
  ThreadRecord records[kMaxThreads];
  int holder = -1;   // record holding the runtime lock
  int running = -1;  // record whose state the globals now hold
  std::deque<ThreadRecord*> lock_waiters;
};

ThreadTable& Threads();

// The calling thread's record, or nullptr.
ThreadRecord* CurrentRecord();
// The record of thread number `number` (1-based; 0 = caller), or nullptr when
// it is not in use. Needs Threads().mutex.
ThreadRecord* RecordOfNumberLocked(int number);

// Releases the lock, waits until `ready()` (checked under the mutex) holds
// while serving sent calls, then takes the lock back. `lock` holds the mutex
// on entry and exit. Runs when the caller holds the runtime lock; a thread
// without the lock just waits.
void WaitForWorkLocked(ThreadRecord* record, std::unique_lock<std::mutex>& lock,
                       const std::function<bool()>& ready);

// Called when a thread record ends: closes that thread's windows. Installed
// by the window module.
void SetThreadEndHook(std::function<void(ThreadRecord*)> hook);

}  // namespace sums::ui
