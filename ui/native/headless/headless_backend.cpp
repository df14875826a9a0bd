/*
 * Keeps each window's last view and every dialog request in memory, so tests can run without
 * drawing anything. Every method locks mutex_, so tests may call from any thread. Create, Update
 * and Destroy maintain views_ by window id. Message boxes and popup menus take their answers from
 * the queues that AnswerMessageBox and AnswerPopupMenu fill. HoverAt works out the tip at once
 * from the stored view. ShownTip returns that tip only while its window still exists.
 */
#include "ui/native/headless/headless_backend.h"

namespace sums::ui {

FontMetrics HeadlessBackend::Measure(const FontSpec&) {
  return FontMetrics{8, 16};
}

bool HeadlessBackend::Create(const WindowView& view) {
  std::lock_guard<std::mutex> guard(mutex_);
  // The failure flag is cleared as it is used, so FailNextCreate makes exactly one Create fail,
  // and that window is not stored.
  if (fail_next_create_) {
    fail_next_create_ = false;
    return false;
  }
  // A Create with an id that is already stored replaces that view.
  views_[view.id] = view;
  return true;
}

void HeadlessBackend::Update(const WindowView& view) {
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = views_.find(view.id);
  // An Update for an id that was never created or was destroyed is ignored, so Update cannot bring
  // a window back.
  if (it != views_.end()) it->second = view;
}

void HeadlessBackend::Destroy(int id) {
  std::lock_guard<std::mutex> guard(mutex_);
  views_.erase(id);
}

unsigned HeadlessBackend::ShowMessageBox(const MessageBoxRequest& request) {
  std::lock_guard<std::mutex> guard(mutex_);
  // Each request is recorded, even one answered from the queue, so MessageBoxes() shows every box
  // in the order asked.
  boxes_.push_back(request);
  if (!box_answers_.empty()) {
    const unsigned answer = box_answers_.front();
    box_answers_.pop_front();
    return answer;
  }
  // With no queued answer, the default button wins; otherwise the lowest offered bit is isolated
  // by buttons & -buttons, e.g. buttons 0x0C gives 0x04. No buttons gives 0.
  return request.default_button ? request.default_button : (request.buttons & (~request.buttons + 1));
}

int HeadlessBackend::ShowPopupMenu(int, const std::vector<MenuEntry>&, int, int) {
  std::lock_guard<std::mutex> guard(mutex_);
  // 0 is the answer for "nothing chosen" when no answer is queued.
  if (menu_answers_.empty()) return 0;
  const int answer = menu_answers_.front();
  menu_answers_.pop_front();
  return answer;
}

void HeadlessBackend::SetCursor(Cursor cursor) {
  std::lock_guard<std::mutex> guard(mutex_);
  cursor_ = cursor;
}

void HeadlessBackend::Beep() {
  std::lock_guard<std::mutex> guard(mutex_);
  ++beeps_;
}

void HeadlessBackend::Raise(int id) {
  std::lock_guard<std::mutex> guard(mutex_);
  raised_ = id;
}

int HeadlessBackend::raised() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return raised_;
}

bool HeadlessBackend::Screenshot(int, const std::string&) {
  return false;
}

void HeadlessBackend::AnswerMessageBox(unsigned button) {
  std::lock_guard<std::mutex> guard(mutex_);
  box_answers_.push_back(button);
}

void HeadlessBackend::AnswerPopupMenu(int number) {
  std::lock_guard<std::mutex> guard(mutex_);
  menu_answers_.push_back(number);
}

void HeadlessBackend::HoverAt(int id, int x, int y) {
  std::lock_guard<std::mutex> guard(mutex_);
  // The tip is cleared first, so hovering over an unknown window, empty space or a control without
  // a tip leaves no tip shown.
  tip_window_ = 0;
  tip_.clear();
  auto it = views_.find(id);
  if (it == views_.end()) return;
  const ControlView* control = ControlAtPoint(it->second, x, y);
  if (!control || control->tip.empty()) return;
  tip_window_ = id;
  tip_ = control->tip;
}

std::string HeadlessBackend::ShownTip(int id) {
  std::lock_guard<std::mutex> guard(mutex_);
  // The tip counts only for the window it was taken from and only while that window exists; after
  // Destroy it reads as empty.
  return id == tip_window_ && views_.count(id) ? tip_ : std::string();
}

bool HeadlessBackend::View(int id, WindowView* out) const {
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = views_.find(id);
  if (it == views_.end()) return false;
  *out = it->second;
  return true;
}

bool HeadlessBackend::Exists(int id) const {
  std::lock_guard<std::mutex> guard(mutex_);
  return views_.count(id) != 0;
}

std::vector<MessageBoxRequest> HeadlessBackend::MessageBoxes() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return boxes_;
}

Cursor HeadlessBackend::cursor() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return cursor_;
}

int HeadlessBackend::beeps() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return beeps_;
}

void HeadlessBackend::FailNextCreate() {
  std::lock_guard<std::mutex> guard(mutex_);
  fail_next_create_ = true;
}

}  // namespace sums::ui
