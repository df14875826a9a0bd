/*
 * Wraps pthreads. Start copies the body to the heap and hands it to Trampoline on a new thread. A
 * SystemThread owns the handle until Join or Detach clears started_. Move operations transfer
 * started_ and clear it in the source, so only one object releases a thread.
 */
#include "platform/thread.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <memory>

namespace sums::platform {

namespace {

void* Trampoline(void* arg) {
  // Takes ownership of the heap copy made by Start and deletes it when the body returns.
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
  (*body)();
  return nullptr;
}

}  // namespace

SystemThread::SystemThread(SystemThread&& other) noexcept
    : handle_(other.handle_), started_(other.started_), stack_size_(other.stack_size_) {
  other.started_ = false;
}

SystemThread& SystemThread::operator=(SystemThread&& other) noexcept {
  if (this != &other) {
    // The thread this object held is detached before it takes over other's.
    Detach();
    handle_ = other.handle_;
    started_ = other.started_;
    stack_size_ = other.stack_size_;
    other.started_ = false;
  }
  return *this;
}

SystemThread::~SystemThread() {
  Detach();
}

SystemThread SystemThread::Start(std::function<void()> body, std::size_t stack_size) {
  SystemThread thread;
  if (stack_size < kMinimumStackSize) stack_size = kMinimumStackSize;
  // Round up to whole pages; pthread_attr_setstacksize rejects odd sizes on
  // some systems.
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  // Example with 4096-byte pages: 1,050,000 rounds up to 257 pages, which is 1,052,672 bytes.
  stack_size = (stack_size + page - 1) / page * page;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return thread;
  pthread_attr_setstacksize(&attr, stack_size);
  auto* heap_body = new std::function<void()>(std::move(body));
  pthread_t handle;
  const int rc = pthread_create(&handle, &attr, Trampoline, heap_body);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // No thread took ownership, so the body copy is freed here.
    delete heap_body;
    return thread;
  }
  thread.handle_ = handle;
  thread.started_ = true;
  thread.stack_size_ = stack_size;
  return thread;
}

void SystemThread::Join() {
  if (!started_) return;
  pthread_join(static_cast<pthread_t>(handle_), nullptr);
  started_ = false;
}

void SystemThread::Detach() {
  if (!started_) return;
  pthread_detach(static_cast<pthread_t>(handle_));
  started_ = false;
}

std::uint64_t CurrentSystemThreadId() {
  // The kernel's thread id, not the pthread_t handle.
  return static_cast<std::uint64_t>(syscall(SYS_gettid));
}

bool AtFork(void (*prepare)(), void (*parent)(), void (*child)()) {
  return ::pthread_atfork(prepare, parent, child) == 0;
}

}  // namespace sums::platform
