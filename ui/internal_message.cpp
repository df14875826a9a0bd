/*
 * Keeps the process-wide map from message number to handler; registering and looking up both take
 * one mutex, so they may run on different threads.
 */
#include "ui/internal_message.h"

#include <map>
#include <mutex>

namespace sums::ui {

namespace {
std::mutex g_handlers_mutex;
// The map is a function-local static, built on first use.
std::map<std::uint32_t, InternalMessageHandler>& Handlers() {
  static std::map<std::uint32_t, InternalMessageHandler> handlers;
  return handlers;
}
}  // namespace

void SetInternalMessageHandler(std::uint32_t message, InternalMessageHandler handler) {
  std::lock_guard<std::mutex> guard(g_handlers_mutex);
  // A null handler erases the entry, so a later lookup returns nullptr.
  if (handler)
    Handlers()[message] = handler;
  else
    Handlers().erase(message);
}

InternalMessageHandler FindInternalMessageHandler(std::uint32_t message) {
  std::lock_guard<std::mutex> guard(g_handlers_mutex);
  auto it = Handlers().find(message);
  return it == Handlers().end() ? nullptr : it->second;
}

}  // namespace sums::ui
