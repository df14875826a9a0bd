// System threads with a requested stack size.
//
// The runtime starts program threads through this layer so that nothing above
// platform/ touches pthreads directly. A requested stack size is a minimum:
// sizes below kMinimumStackSize (1 MiB) are raised to it, because C++ code
// with the standard library cannot run on the few tens of kilobytes that old
// callers ask for.
//
// Thread-safety: StartThread and Join may be called from any thread; a handle
// must be joined or detached exactly once, by one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace sums::platform {

inline constexpr std::size_t kMinimumStackSize = std::size_t{1} << 20;

// A started system thread. Movable, not copyable; joinable until Join or
// Detach is called.
class SystemThread {
 public:
  SystemThread() = default;
  SystemThread(SystemThread&& other) noexcept;
  SystemThread& operator=(SystemThread&& other) noexcept;
  SystemThread(const SystemThread&) = delete;
  SystemThread& operator=(const SystemThread&) = delete;
  ~SystemThread();  // detaches a still-joinable thread

  // Starts `body` on a new thread whose stack is at least `stack_size` bytes.
  // Success: returns a joinable handle. Failure (the system refuses the
  // thread): returns a handle that is not joinable.
  static SystemThread Start(std::function<void()> body, std::size_t stack_size);

  bool joinable() const { return started_; }
  // Waits for the thread to end. No effect on a handle that is not joinable.
  void Join();
  // Lets the thread run on without a handle.
  void Detach();
  // The stack size the thread was actually created with.
  std::size_t stack_size() const { return stack_size_; }

 private:
  unsigned long handle_ = 0;
  bool started_ = false;
  std::size_t stack_size_ = 0;
};

// A number that identifies the calling system thread for as long as it runs.
std::uint64_t CurrentSystemThreadId();

// Registers handlers run around fork(): `prepare` in the parent before the
// fork, `parent` in the parent after it, `child` in the new process (which
// has only the forking thread). Any may be null. Returns false when the
// system refuses. Used by subsystems that keep a background thread or a lock
// a forked child must not inherit in a held state.
bool AtFork(void (*prepare)(), void (*parent)(), void (*child)());

}  // namespace sums::platform
