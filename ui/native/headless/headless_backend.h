// The headless window backend: windows without pixels, for fast tests and
// for running without a display.
//
// It keeps the last view of every window so tests can look at what would be
// drawn. Every font measures 8 x 16 pixels, so one dialog unit is 2 pixels
// both ways. Message boxes and popup menus take their answers from queues
// filled by AnswerMessageBox / AnswerPopupMenu; with none queued a message
// box answers its default button (or the first offered) and a popup chooses
// nothing. Screenshots are not available. A hover shows the tip of the
// control under the pointer at once, so tests can read it.
//
// Thread-safety: all operations lock an internal mutex.
#pragma once

#include <deque>
#include <map>
#include <mutex>

#include "ui/native/backend.h"
#include "ui/popup_menu.h"

namespace sums::ui {

class HeadlessBackend : public Backend {
 public:
  const char* Name() const override { return "headless"; }
  FontMetrics Measure(const FontSpec& font) override;
  bool Create(const WindowView& view) override;
  void Update(const WindowView& view) override;
  void Destroy(int id) override;
  unsigned ShowMessageBox(const MessageBoxRequest& request) override;
  int ShowPopupMenu(int window, const std::vector<MenuEntry>& entries, int x, int y) override;
  void SetCursor(Cursor cursor) override;
  void Beep() override;
  bool Screenshot(int id, const std::string& path) override;
  void AnswerMessageBox(unsigned button) override;
  void AnswerPopupMenu(int number) override;
  // The tip shows at once (the hover delay is not modelled), from the view
  // the window last showed.
  void HoverAt(int id, int x, int y) override;
  std::string ShownTip(int id) override;
  void Raise(int id) override;

  // Inspection for tests.
  bool View(int id, WindowView* out) const;
  bool Exists(int id) const;
  std::vector<MessageBoxRequest> MessageBoxes() const;
  Cursor cursor() const;
  int beeps() const;
  // The window last brought to the front by Raise (0: none yet).
  int raised() const;
  // Makes the next Create fail (to test error 529).
  void FailNextCreate();

 private:
  mutable std::mutex mutex_;
  std::map<int, WindowView> views_;
  std::deque<unsigned> box_answers_;
  std::deque<int> menu_answers_;
  std::vector<MessageBoxRequest> boxes_;
  Cursor cursor_ = Cursor::Arrow;
  int tip_window_ = 0;
  std::string tip_;
  int beeps_ = 0;
  int raised_ = 0;
  bool fail_next_create_ = false;
};

}  // namespace sums::ui
