/*
 * Keeps the process-wide backend and an in-process clipboard, each behind its own mutex, and
 * hit-tests window views. CurrentBackend installs a headless backend on first use, and SetBackend
 * swaps in another.
 */
#include "ui/native/backend.h"

#include <mutex>

#include "ui/native/headless/headless_backend.h"

namespace sums::ui {

namespace {
std::mutex g_backend_mutex;
std::unique_ptr<Backend>& Installed() {
  static std::unique_ptr<Backend> backend;
  return backend;
}
std::mutex g_clipboard_mutex;
std::string& Clipboard() {
  static std::string text;
  return text;
}
}  // namespace

void Backend::SetClipboardText(const std::string& text) {
  std::lock_guard<std::mutex> guard(g_clipboard_mutex);
  Clipboard() = text;
}

std::string Backend::ClipboardText() {
  std::lock_guard<std::mutex> guard(g_clipboard_mutex);
  return Clipboard();
}

Rect Backend::ScreenBounds() {
  return Rect{0, 0, 1920, 1080};
}

const ControlView* ControlAtPoint(const WindowView& view, int x, int y) {
  const ControlView* passive = nullptr;
  // Walking backwards tests later controls first, so they win over earlier ones.
  for (auto it = view.controls.rbegin(); it != view.controls.rend(); ++it) {
    if (it->hidden || !it->at.Contains(x, y)) continue;
    if (!KindInfo(it->kind).passive) return &*it;
    // The first passive hit on this backward walk is the topmost one; it is returned only when no
    // other control was hit.
    if (!passive) passive = &*it;
  }
  return passive;
}

Backend& CurrentBackend() {
  std::lock_guard<std::mutex> guard(g_backend_mutex);
  auto& backend = Installed();
  if (!backend) backend = std::make_unique<HeadlessBackend>();
  // The reference outlives the lock and stays valid until SetBackend replaces the backend.
  return *backend;
}

void SetBackend(std::unique_ptr<Backend> backend) {
  // old is declared before the guard, so the previous backend is destroyed after the mutex is
  // released.
  std::unique_ptr<Backend> old;
  std::lock_guard<std::mutex> guard(g_backend_mutex);
  old = std::move(Installed());
  Installed() = std::move(backend);
}

}  // namespace sums::ui
