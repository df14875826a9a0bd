// The toolbar manager and the browse's toolbar target.
//
// The frame's navigation toolbar (buttons numbered 2000 to 2011) is shared by
// the windows under it. A window's ToolbarManager connects it to whichever
// object of the window it should drive: each target is registered for one
// control (a browse's list), and the current target gets the accepted
// toolbar buttons and sets the buttons' tips and enabled state.
//
// The BrowseToolbarTarget drives a browse: the scroll buttons become scroll
// events of the list, select closes the window with the highlighted record,
// and insert, change and delete press the browse window's own buttons.
//
// Toolbar buttons are reached through the window layer by control number in
// the calling thread's current window (tips through ui::prop::Tip, enabled
// state through ui::prop::Disable). In the program they are the application
// frame's shared navigation toolbar, which the window layer reaches for a
// window that has no controls of those numbers itself; a window with neither
// is left alone.
//
// Ownership: the manager owns LIST but not the targets, which belong to
// their browses and must outlive the manager's use of them.
// Thread-safety: used only by the window's thread with the runtime lock.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "classes/window_controller.h"

namespace sums::classes {

// What a toolbar drives.
class ToolbarTarget {
 public:
  virtual ~ToolbarTarget() = default;
  std::int32_t CONTROL = 0;  // the control the target belongs to
  // ---- virtual operations, in slot order ----
  virtual void RefreshButtons() = 0;                                 // 0
  virtual void Activate() = 0;                                       // 1
  virtual bool IsActive() = 0;                                       // 2
  virtual void HandleToolbarEvent(std::int32_t* navigation_request) = 0;  // 3
};

class ToolbarManager {
 public:
  struct Target {
    std::int32_t ID = 0;  // the control the target belongs to
    ToolbarTarget* ITEM = nullptr;
  };

  ToolbarManager() = default;
  virtual ~ToolbarManager() = default;

  std::unique_ptr<std::vector<Target>> LIST;

  // Creates LIST.
  void Initialize();
  // ---- virtual operations, in slot order ----
  // The current target sets the toolbar's buttons; without one, the
  // buttons 2000 to 2011 are disabled.
  virtual void RefreshButtons();  // 0
  // Disposes of LIST (the targets are not the manager's); safe twice. A
  // manager that had a current target disables the buttons 2000 to 2011.
  virtual void Shutdown();  // 1
  // The current target handles the accepted toolbar button. Does nothing
  // without a current target or for an event that is not a toolbar button's
  // EVENT:Accepted.
  virtual void HandleToolbarEvent(std::int32_t* navigation_request);      // 2

  // Stores `control` in the target's CONTROL and adds (control, target) to
  // LIST in order of control number.
  void AddTarget(ToolbarTarget* target, std::int32_t control);
  // With a control, its target becomes current and is activated; with 0,
  // every target is asked IsActive and the last that answers yes becomes
  // current.
  void RetargetToolbar(std::int32_t control);
  ToolbarTarget* CurrentTarget() const { return current_; }

 private:
  ToolbarTarget* current_ = nullptr;
};

// The browse target's tips in their stored byte form: a count byte, then per
// entry a 16-bit little-endian control number, a length byte and the text.
std::span<const std::uint8_t> BrowseToolbarTips();
struct ToolbarTip {
  std::int32_t control = 0;
  std::string text;
};
// Decodes a stored tip table; an entry that runs past the end is dropped.
std::vector<ToolbarTip> DecodeToolbarTips(std::span<const std::uint8_t> table);

class BrowseToolbarTarget : public ToolbarTarget {
 public:
  std::int32_t HELPBUTTON = 0;
  std::int32_t INSERTBUTTON = 0;
  std::int32_t CHANGEBUTTON = 0;
  std::int32_t DELETEBUTTON = 0;
  std::int32_t SELECTBUTTON = 0;
  BrowseInterface* BROWSE = nullptr;

  // Takes the list control and the buttons from the browse.
  void Initialize(BrowseInterface* browse);

  // Disables the history button, enables 2004..2010, then enables insert,
  // change, delete and select as the browse window's own buttons are.
  void RefreshButtons() override;
  // Sets the tips from the tip table, then RefreshButtons.
  void Activate() override;
  // Yes when the browse's list is shown (property 0x7CA7); the target then
  // activates itself.
  bool IsActive() override;
  // By the accepted toolbar button: select closes the window with the
  // highlighted record; the scroll buttons post scroll events to the list;
  // insert, change, delete press the browse window's buttons.
  void HandleToolbarEvent(std::int32_t* navigation_request) override;
};

}  // namespace sums::classes
