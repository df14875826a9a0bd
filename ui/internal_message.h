// Internal messages delivered to a handler instead of a loop body.
//
// Some of the runtime's own notifications (message numbers from 0x2401, see
// ui/event.h) ask a window's thread to do a piece of work for another part of
// the program: a deferred file build, for example, must run on the thread
// whose window asked for it, in order with that window's other messages. A
// module registers a handler for its message number; PostInternalMessage
// queues the message with one word of parameter for a thread's current
// window; when that window's loop reaches it, the handler is called on the
// window's thread, inside the loop (so with the runtime lock held), and the
// loop body never sees the message. The window system knows nothing of what
// the handlers do.
//
// Thread-safety: the registry is guarded by its own mutex; handlers may be
// set and messages posted from any thread. A handler runs on the owning
// thread of the window the message was queued for.
#pragma once

#include <cstdint>

namespace sums::ui {

// A handler receives the parameter given to PostInternalMessage.
using InternalMessageHandler = void (*)(std::uintptr_t param);

// Registers `handler` for `message`, replacing the one registered before;
// nullptr removes it.
void SetInternalMessageHandler(std::uint32_t message, InternalMessageHandler handler);

// The handler registered for `message`, or nullptr.
InternalMessageHandler FindInternalMessageHandler(std::uint32_t message);

// Queues `message` with `param` for the current window of thread `thread`
// (0: the calling thread). Success: true; the window's loop calls the
// message's handler with `param` after every message queued before it. The
// message is dropped unrun when the window closes first, or when no handler
// is registered by the time it is delivered. Failure: false, nothing queued,
// when no handler is registered for `message` or that thread does not exist
// or has no open window.
bool PostInternalMessage(std::uint32_t message, std::uintptr_t param, int thread = 0);

}  // namespace sums::ui
