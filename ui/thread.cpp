/*
 * Runs program threads one at a time under a runtime lock made of one mutex, a holder index and a
 * condition variable per record. AcquireLocked queues the record in lock_waiters, serves calls
 * other threads sent it, then becomes holder and swaps the per-thread globals in through
 * SwitchRunningLocked; ReleaseLocked clears the holder and wakes the first waiter. StartThread
 * fills a free record, pushes the parameters onto the new thread's state, starts the system thread
 * and waits until ThreadMain has recorded its id. ThreadMain then waits for the lock the starter
 * still holds. SendToThread queues a SentCall that the target runs from ServeSentLocked whenever
 * it waits.
 */
#include <algorithm>
#include <atomic>
#include <semaphore>

#include "ui/event.h"
#include "ui/thread_internal.h"

namespace sums::ui {

namespace {

// The calling thread's record; null on a thread that never attached or was started here.
thread_local ThreadRecord* t_record = nullptr;

std::vector<ThreadStateHook>& StateHooks() {
  static std::vector<ThreadStateHook> hooks;
  return hooks;
}

std::function<void(const std::string&)>& ParameterPusher() {
  static std::function<void(const std::string&)> pusher;
  return pusher;
}

std::function<void(ThreadRecord*)>& ThreadEndHook() {
  static std::function<void(ThreadRecord*)> hook;
  return hook;
}

// g_inside counts holders between AcquireLocked and ReleaseLocked; g_max_inside keeps the highest
// count seen, for MaxConcurrentHolders.
std::atomic<int> g_inside{0};
std::atomic<int> g_max_inside{0};

// Saves the globals into the record that owns them now and installs the
// state of `to`. Needs the mutex; `to` is the thread about to run.
void SwitchRunningLocked(ThreadTable& table, ThreadRecord* to) {
  if (table.running == to->index) return;
  auto& hooks = StateHooks();
  if (table.running >= 0) {
    ThreadRecord& from = table.records[table.running];
    // One snapshot per registered hook, in hook order, so slot i pairs with hooks[i] on restore.
    from.saved_state.resize(hooks.size());
    for (std::size_t i = 0; i < hooks.size(); ++i) from.saved_state[i] = hooks[i].save();
    from.state_saved = true;
  }
  for (std::size_t i = 0; i < hooks.size(); ++i) {
    // A thread that never ran, or a hook registered after its snapshot was taken, gets nullptr and
    // so a fresh state.
    hooks[i].restore(to->state_saved && i < to->saved_state.size() ? to->saved_state[i] : nullptr);
  }
  // The snapshot is now live in the globals; dropping it keeps a stale copy from being restored
  // later.
  to->saved_state.clear();
  to->state_saved = false;
  table.running = to->index;
}

void ServeSentLocked(ThreadRecord* record, std::unique_lock<std::mutex>& lock) {
  ThreadTable& table = Threads();
  while (!record->sent.empty()) {
    auto call = record->sent.front();
    record->sent.pop_front();
    // The call runs without the mutex, so it may lock it itself (the mutex is not recursive).
    lock.unlock();
    call->call();
    lock.lock();
    call->done = true;
    // The sender waits on its own condition variable; wake everyone who may
    // be waiting for this call (cheap: only sender threads check `done`).
    for (auto& other : table.records) {
      if (other.used) other.wake.notify_all();
    }
  }
}

void AcquireLocked(ThreadRecord* record, std::unique_lock<std::mutex>& lock) {
  ThreadTable& table = Threads();
  bool queued = false;
  for (;;) {
    // Serving before each check lets a thread that sends us a call (for example to close our
    // window) finish while we wait, so neither blocks the other.
    ServeSentLocked(record, lock);
    if (table.holder < 0) break;
    if (!queued) {
      table.lock_waiters.push_back(record);
      queued = true;
    }
    record->wake.wait(lock);
  }
  if (queued) {
    auto it = std::find(table.lock_waiters.begin(), table.lock_waiters.end(), record);
    if (it != table.lock_waiters.end()) table.lock_waiters.erase(it);
  }
  table.holder = record->index;
  const int inside = ++g_inside;
  int seen = g_max_inside.load();
  // compare_exchange_weak reloads `seen` on failure; with inside 1 and seen 0 it stores 1, and it
  // stops once another thread has stored a value at least as high.
  while (inside > seen && !g_max_inside.compare_exchange_weak(seen, inside)) {
  }
  SwitchRunningLocked(table, record);
}

void ReleaseLocked(ThreadRecord* record) {
  ThreadTable& table = Threads();
  // A release by a non-holder does nothing, so callers may release without checking first.
  if (table.holder != record->index) return;
  --g_inside;
  table.holder = -1;
  // Only the front waiter is woken; it takes itself off the list once it holds the lock.
  if (!table.lock_waiters.empty()) table.lock_waiters.front()->wake.notify_all();
}

ThreadRecord* RegisterLocked(ThreadTable& table, int index) {
  // The slot may have been used by an earlier thread, so its queues and saved state are cleared.
  ThreadRecord& record = table.records[index];
  record.used = true;
  record.index = index;
  record.system_id = platform::CurrentSystemThreadId();
  record.sent.clear();
  record.thread_messages.clear();
  record.saved_state.clear();
  record.state_saved = false;
  record.windows.clear();
  record.report_target.reset();
  record.last_key = 0;
  record.last_char = 0;
  record.last_scan = 0;
  return &record;
}

void ThreadMain(ThreadRecord* record, std::binary_semaphore* started) {
  ThreadTable& table = Threads();
  t_record = record;
  {
    std::lock_guard<std::mutex> guard(table.mutex);
    record->system_id = platform::CurrentSystemThreadId();
  }
  started->release();  // the starter may go on; it still holds the lock
  ThreadProcedure procedure;
  {
    std::unique_lock<std::mutex> lock(table.mutex);
    // Blocks until the starter, which holds the runtime lock, gives it up.
    AcquireLocked(record, lock);
    // The start message carries the record number; nothing more to do with it
    // than to take it off the queue.
    auto& messages = record->thread_messages;
    messages.erase(std::remove(messages.begin(), messages.end(), message::ThreadStarted), messages.end());
    procedure = std::move(record->procedure);
  }
  // The procedure runs holding the runtime lock; the end hook then closes the windows it left
  // open.
  if (procedure) procedure();
  if (ThreadEndHook()) ThreadEndHook()(record);
  std::unique_lock<std::mutex> lock(table.mutex);
  // Calls queued while the procedure ran are still answered before the record is freed.
  ServeSentLocked(record, lock);
  record->windows.clear();
  record->report_target.reset();
  record->parameters.clear();
  record->saved_state.clear();
  record->state_saved = false;
  if (table.running == record->index) table.running = -1;  // its globals are simply dropped
  // A sender that raced with the end gets its call dropped but is released.
  for (auto& call : record->sent) call->done = true;
  record->sent.clear();
  record->used = false;
  record->system_id = 0;
  // Nothing joins the system thread, so its handle is detached.
  record->handle.Detach();
  ReleaseLocked(record);
  t_record = nullptr;
  // Wakes every used record so a WaitForThread waiter sees `used` turn false.
  for (auto& other : table.records) {
    if (other.used) other.wake.notify_all();
  }
}

}  // namespace

ThreadTable& Threads() {
  static ThreadTable table;
  return table;
}

ThreadRecord* CurrentRecord() {
  return t_record;
}

ThreadRecord* RecordOfNumberLocked(int number) {
  // Number 0 means the caller; number 1 is records[0].
  if (number == 0) return t_record;
  if (number < 1 || number > kMaxThreads) return nullptr;
  ThreadRecord& record = Threads().records[number - 1];
  return record.used ? &record : nullptr;
}

int RegisterThreadState(ThreadStateHook hook) {
  std::lock_guard<std::mutex> guard(Threads().mutex);
  StateHooks().push_back(std::move(hook));
  // The slot is the hook's index: the first registered hook gets 0.
  return static_cast<int>(StateHooks().size()) - 1;
}

void SetThreadParameterPusher(std::function<void(const std::string&)> push) {
  std::lock_guard<std::mutex> guard(Threads().mutex);
  ParameterPusher() = std::move(push);
}

void SetThreadEndHook(std::function<void(ThreadRecord*)> hook) {
  ThreadEndHook() = std::move(hook);
}

int AttachFirstThread() {
  if (t_record) return t_record->index + 1;
  WireRuntimeServices();
  ThreadTable& table = Threads();
  std::unique_lock<std::mutex> lock(table.mutex);
  // Another thread already owns record 0, so this thread stays without a record.
  if (table.records[0].used) return 0;
  ThreadRecord* record = RegisterLocked(table, 0);
  t_record = record;
  AcquireLocked(record, lock);
  return 1;
}

int ThreadNumber() {
  if (!t_record) AttachFirstThread();
  return t_record ? t_record->index + 1 : 0;
}

bool HoldsRuntimeLock() {
  if (!t_record) return false;
  std::lock_guard<std::mutex> guard(Threads().mutex);
  return Threads().holder == t_record->index;
}

int MaxConcurrentHolders() {
  return g_max_inside.load();
}

int StartThread(ThreadProcedure procedure, std::size_t stack_size, std::vector<std::string> parameters) {
  if (!t_record) AttachFirstThread();
  if (stack_size < kMinimumThreadStack) stack_size = kMinimumThreadStack;
  if (parameters.size() > 3) parameters.resize(3);
  ThreadTable& table = Threads();
  std::unique_lock<std::mutex> lock(table.mutex);
  int index = -1;
  // Record 0 is kept for the first thread, so new threads take slots 1 to 63.
  for (int i = 1; i < kMaxThreads; ++i) {
    if (!table.records[i].used) {
      index = i;
      break;
    }
  }
  if (index < 0) return 0;
  ThreadRecord* record = RegisterLocked(table, index);
  // Stays 0 until ThreadMain stores the new thread's own id.
  record->system_id = 0;
  record->procedure = std::move(procedure);
  record->parameters = parameters;
  // Hand the texts over on the new thread's own string stack: make its state
  // current, push, and make the caller's current again.
  if (!parameters.empty() && ParameterPusher() && t_record) {
    SwitchRunningLocked(table, record);
    for (const auto& text : parameters) ParameterPusher()(text);
    SwitchRunningLocked(table, t_record);
  }
  auto started = std::make_unique<std::binary_semaphore>(0);
  // ThreadMain locks the mutex before signalling, so holding it across acquire below would
  // deadlock.
  lock.unlock();
  platform::SystemThread handle =
      platform::SystemThread::Start([record, sem = started.get()] { ThreadMain(record, sem); }, stack_size);
  if (!handle.joinable()) {
    lock.lock();
    // The system refused the thread: the slot is freed and the caller gets 0.
    record->used = false;
    record->procedure = nullptr;
    record->parameters.clear();
    record->saved_state.clear();
    record->state_saved = false;
    return 0;
  }
  started->acquire();
  lock.lock();
  record->handle = std::move(handle);
  // When the caller holds the runtime lock, as required, this is queued before ThreadMain's
  // AcquireLocked returns and removes it.
  record->thread_messages.push_back(message::ThreadStarted);
  record->wake.notify_all();
  return index + 1;
}

std::vector<std::string> ThreadParameters() {
  if (!t_record) return {};
  std::lock_guard<std::mutex> guard(Threads().mutex);
  return t_record->parameters;
}

void WaitForWorkLocked(ThreadRecord* record, std::unique_lock<std::mutex>& lock,
                       const std::function<bool()>& ready) {
  ThreadTable& table = Threads();
  // A thread without the runtime lock only waits; it neither releases nor takes the lock.
  const bool held = table.holder == record->index;
  if (held) ReleaseLocked(record);
  for (;;) {
    ServeSentLocked(record, lock);
    // `ready` is checked after serving, so a served call that makes it true ends the wait at once.
    if (ready()) break;
    record->wake.wait(lock);
  }
  if (held) AcquireLocked(record, lock);
}

void WithoutRuntimeLock(const std::function<void()>& wait) {
  ThreadRecord* record = t_record;
  if (!record) {
    wait();
    return;
  }
  ThreadTable& table = Threads();
  std::unique_lock<std::mutex> lock(table.mutex);
  const bool held = table.holder == record->index;
  if (held) ReleaseLocked(record);
  // The mutex is also let go during `wait`, so other threads can take the runtime lock and run
  // meanwhile.
  lock.unlock();
  wait();
  lock.lock();
  if (held) AcquireLocked(record, lock);
}

void WaitForThread(int number) {
  if (number < 1 || number > kMaxThreads) return;
  ThreadTable& table = Threads();
  ThreadRecord& target = table.records[number - 1];
  // Waiting for the caller's own thread would never end.
  if (&target == t_record) return;
  std::unique_lock<std::mutex> lock(table.mutex);
  if (!t_record) {
    // An unregistered thread can only poll.
    while (target.used) {
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      lock.lock();
    }
    return;
  }
  WaitForWorkLocked(t_record, lock, [&] { return !target.used; });
}

bool SendToThread(int number, std::function<void()> call) {
  ThreadTable& table = Threads();
  std::unique_lock<std::mutex> lock(table.mutex);
  ThreadRecord* target = RecordOfNumberLocked(number);
  if (!target) return false;
  // Queueing a call to oneself would leave the caller waiting on a call only it can serve.
  if (target == t_record) {
    lock.unlock();
    call();
    return true;
  }
  auto sent = std::make_shared<SentCall>();
  sent->call = std::move(call);
  target->sent.push_back(sent);
  target->wake.notify_all();
  // Wait for the answer keeping the lock (the target serves the call while it
  // waits for us), but serve calls sent to us meanwhile.
  while (!sent->done) {
    // A registered sender serves its own queue while it waits, so two threads sending to each
    // other both go on.
    if (t_record) {
      ServeSentLocked(t_record, lock);
      if (sent->done) break;
      t_record->wake.wait(lock);
    } else {
      // An unregistered sender has no record that ServeSentLocked wakes, so it polls every 200 µs.
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      lock.lock();
    }
  }
  return true;
}

}  // namespace sums::ui
