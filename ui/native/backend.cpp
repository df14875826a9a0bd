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
}  // namespace

Backend& CurrentBackend() {
  std::lock_guard<std::mutex> guard(g_backend_mutex);
  auto& backend = Installed();
  if (!backend) backend = std::make_unique<HeadlessBackend>();
  return *backend;
}

void SetBackend(std::unique_ptr<Backend> backend) {
  std::unique_ptr<Backend> old;
  std::lock_guard<std::mutex> guard(g_backend_mutex);
  old = std::move(Installed());
  Installed() = std::move(backend);
}

}  // namespace sums::ui
