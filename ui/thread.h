// Program threads and the runtime lock.
//
// Every thread that runs program code has a thread record (at most 64, found
// by system thread id). Thread numbers as programs see them are record
// numbers plus one: the first thread is thread 1. The first thread to use the
// window system (normally main()) becomes record 0 and takes the runtime lock.
//
// The runtime lock lets one program thread at a time run program code. A
// thread holds it while it runs and gives it up only while it waits (for
// events in its loop, for a message box answer, for another thread). When the
// thread holding the lock changes, the per-thread runtime state registered
// with RegisterThreadState (the string stack, the error state, ...) of the
// previous thread is saved into its record and the new thread's is restored,
// so runtime code reads "its" state from global places without more locking.
//
// A thread waiting for the lock, or for events, keeps serving calls that other
// threads send it with SendToThread. That is how one thread can close another
// thread's window while that thread waits for the lock without deadlock.
//
// Thread-safety: all functions may be called from any registered program
// thread; PostEvent-style queue operations also from unregistered threads
// (the UI thread of a backend). Functions marked "needs the lock" must be
// called by the thread holding the runtime lock.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sums::ui {

inline constexpr int kMaxThreads = 64;
// What StartThread raises smaller stack requests to (the old minimum); the
// platform layer then raises it again to its own safe minimum of 1 MiB.
inline constexpr std::size_t kMinimumThreadStack = 20000;

using ThreadProcedure = std::function<void()>;

// Per-thread runtime state kept in globals by some module. `save` returns a
// snapshot of the globals; `restore` installs a snapshot, or a fresh state
// when given nullptr (a thread that never ran yet). Register at start-up,
// before a second thread starts. Returns the hook's slot.
struct ThreadStateHook {
  std::function<std::shared_ptr<void>()> save;
  std::function<void(const std::shared_ptr<void>&)> restore;
};
int RegisterThreadState(ThreadStateHook hook);

// How text parameters reach a new thread's string stack. Called with the new
// thread's state current, once per parameter in order. Without a pusher the
// texts are only available through ThreadParameters().
void SetThreadParameterPusher(std::function<void(const std::string&)> push);

// Connects the runtime's string stack, error state and pictures to the window
// system (once; done by AttachFirstThread).
void WireRuntimeServices();

// Makes the calling thread the first thread (record 0) and gives it the
// runtime lock, if no first thread exists yet. Returns the calling thread's
// number (0 for a thread that has no record).
int AttachFirstThread();

// The calling thread's number (record + 1), 0 when it has no record.
int ThreadNumber();

// Starts `procedure` on a new thread. Needs the lock. Stack sizes below
// 20000 bytes are raised to 20000 (the platform then raises to >= 1 MiB).
// Takes the first free record among 1..63; returns the new thread's number,
// or 0 when no record is free or the system refuses the thread. Returns once
// the new thread has signalled that it started (it then waits for the lock
// the caller holds). Up to three text parameters are handed over (more are
// ignored).
int StartThread(ThreadProcedure procedure, std::size_t stack_size = 0,
                std::vector<std::string> parameters = {});

// The text parameters handed to the calling thread by StartThread.
std::vector<std::string> ThreadParameters();

// Runs `wait` without the runtime lock (the caller must hold it), then takes
// the lock back, serving sent calls while waiting for it. Use for any
// blocking wait of program code (a message box, a join).
void WithoutRuntimeLock(const std::function<void()>& wait);

// Waits (without the lock) until thread `number` has ended and freed its
// record. Returns at once for a number with no live thread.
void WaitForThread(int number);

// Runs `call` on thread `number` and waits for it to finish; the target runs
// it the next time it waits (for events or for the lock). A call to the
// calling thread itself runs at once. Returns false when the thread does not
// exist (the call is dropped).
bool SendToThread(int number, std::function<void()> call);

// True when the calling thread holds the runtime lock.
bool HoldsRuntimeLock();

// Test support: the number of threads that have run program code at the same
// time at most (must never exceed 1), counted at lock hand-overs.
int MaxConcurrentHolders();

}  // namespace sums::ui
