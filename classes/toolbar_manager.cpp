#include "classes/toolbar_manager.h"

#include <algorithm>

namespace sums::classes {

namespace {

// The browse target's tips as stored: the count, then per entry the control
// number (16 bits, little-endian), the length of the text and the text.
// 2008 is stored twice with the same text; setting it twice does no harm.
constexpr char kBrowseTipBytes[] =
    "\x08"
    "\xD0\x07\x13" "Insert a new Record"
    "\xD4\x07\x13" "Go to the Last Page"
    "\xD5\x07\x14" "Go to the First Page"
    "\xD6\x07\x13" "Go to the Next Page"
    "\xD7\x07\x14" "Go to the Prior Page"
    "\xD8\x07\x15" "Go to the Next Record"
    "\xD9\x07\x16" "Go to the Prior Record"
    "\xD8\x07\x15" "Go to the Next Record";

bool IsToolbarButton(int control) {
  return control >= kToolbarInsert && control <= kToolbarHistory;
}

void SetEnabled(std::int32_t control, bool enabled) {
  // A window with neither such a button nor a shared one is left alone.
  ui::SetProperty(control, ui::prop::Disable, enabled ? "0" : "1");
}

// A button of the browse window is usable when it exists, is shown and is
// not disabled.
bool ButtonUsable(std::int32_t control) {
  if (control == 0) return false;
  std::string value;
  if (!ui::GetProperty(control, ui::prop::Disable, &value)) return false;
  return value == "0" && ui::GetPropertyNumber(control, ui::prop::Hide) == 0;
}

}  // namespace

std::span<const std::uint8_t> BrowseToolbarTips() {
  // The literal's closing NUL is not part of the table.
  return {reinterpret_cast<const std::uint8_t*>(kBrowseTipBytes), sizeof kBrowseTipBytes - 1};
}

std::vector<ToolbarTip> DecodeToolbarTips(std::span<const std::uint8_t> table) {
  std::vector<ToolbarTip> tips;
  if (table.empty()) return tips;
  const std::size_t count = table[0];
  std::size_t at = 1;
  for (std::size_t i = 0; i < count; ++i) {
    if (at + 3 > table.size()) break;
    const std::int32_t control = table[at] | (table[at + 1] << 8);
    const std::size_t length = table[at + 2];
    at += 3;
    if (at + length > table.size()) break;
    tips.push_back({control, std::string(reinterpret_cast<const char*>(table.data() + at), length)});
    at += length;
  }
  return tips;
}

// ---- ToolbarManager ----

void ToolbarManager::Initialize() {
  LIST = std::make_unique<std::vector<Target>>();
  current_ = nullptr;
}

// Without a current target nothing in the window drives the toolbar, so its
// buttons are disabled rather than left as the last window set them.
void DisableToolbarButtons() {
  for (std::int32_t button = kToolbarInsert; button <= kToolbarHistory; ++button) SetEnabled(button, false);
}

void ToolbarManager::RefreshButtons() {
  if (current_) {
    current_->RefreshButtons();
  } else {
    DisableToolbarButtons();
  }
}

void ToolbarManager::Shutdown() {
  // A window that drove the toolbar leaves it disabled: its browse is gone.
  if (current_) DisableToolbarButtons();
  LIST.reset();
  current_ = nullptr;
}

void ToolbarManager::HandleToolbarEvent(std::int32_t* navigation_request) {
  if (!current_ || ui::CurrentEvent() != ui::event::Accepted) return;
  if (!IsToolbarButton(ui::AcceptedField())) return;
  current_->HandleToolbarEvent(navigation_request);
}

void ToolbarManager::AddTarget(ToolbarTarget* target, std::int32_t control) {
  if (!target) return;
  if (!LIST) LIST = std::make_unique<std::vector<Target>>();
  target->CONTROL = control;
  const auto at = std::upper_bound(LIST->begin(), LIST->end(), control,
                                   [](std::int32_t c, const Target& t) { return c < t.ID; });
  LIST->insert(at, Target{control, target});
}

void ToolbarManager::RetargetToolbar(std::int32_t control) {
  if (!LIST) return;
  if (control != 0) {
    for (const Target& target : *LIST) {
      if (target.ID == control) {
        current_ = target.ITEM;
        current_->Activate();
        return;
      }
    }
    return;
  }
  for (const Target& target : *LIST) {
    if (target.ITEM->IsActive()) current_ = target.ITEM;
  }
}

// ---- BrowseToolbarTarget ----

void BrowseToolbarTarget::Initialize(BrowseInterface* browse) {
  BROWSE = browse;
  if (!browse) return;
  CONTROL = browse->ListControl();
  INSERTBUTTON = browse->InsertControl();
  CHANGEBUTTON = browse->ChangeControl();
  DELETEBUTTON = browse->DeleteControl();
  SELECTBUTTON = browse->SelectControl();
  HELPBUTTON = browse->HelpControl();
}

void BrowseToolbarTarget::RefreshButtons() {
  SetEnabled(kToolbarHistory, false);
  for (std::int32_t button = kToolbarBottom; button <= kToolbarLocate; ++button) SetEnabled(button, true);
  SetEnabled(kToolbarInsert, ButtonUsable(INSERTBUTTON));
  SetEnabled(kToolbarChange, ButtonUsable(CHANGEBUTTON));
  SetEnabled(kToolbarDelete, ButtonUsable(DELETEBUTTON));
  SetEnabled(kToolbarSelect, ButtonUsable(SELECTBUTTON));
}

void BrowseToolbarTarget::Activate() {
  for (const ToolbarTip& tip : DecodeToolbarTips(BrowseToolbarTips()))
    ui::SetProperty(tip.control, ui::prop::Tip, tip.text);
  RefreshButtons();
}

bool BrowseToolbarTarget::IsActive() {
  if (CONTROL == 0 || ui::GetPropertyNumber(CONTROL, ui::prop::Shown) == 0) return false;
  Activate();
  return true;
}

void BrowseToolbarTarget::HandleToolbarEvent(std::int32_t*) {
  const int button = ui::AcceptedField();
  switch (button) {
    case kToolbarSelect:
      if (BROWSE && BROWSE->WINDOW) {
        BROWSE->WINDOW->LoadBrowseSelections();
        BROWSE->WINDOW->RESPONSE = kRequestCompleted;
      }
      ui::PostEvent(ui::event::CloseWindow);
      return;
    case kToolbarBottom:
      ui::PostEvent(ui::event::ScrollBottom, CONTROL);
      return;
    case kToolbarTop:
      ui::PostEvent(ui::event::ScrollTop, CONTROL);
      return;
    case kToolbarPageDown:
      ui::PostEvent(ui::event::PageDown, CONTROL);
      return;
    case kToolbarPageUp:
      ui::PostEvent(ui::event::PageUp, CONTROL);
      return;
    case kToolbarDown:
      ui::PostEvent(ui::event::ScrollDown, CONTROL);
      return;
    case kToolbarUp:
      ui::PostEvent(ui::event::ScrollUp, CONTROL);
      return;
    case kToolbarLocate:
      ui::PostEvent(ui::event::Locate, CONTROL);
      return;
    case kToolbarInsert:
      if (INSERTBUTTON) ui::PostEvent(ui::event::Accepted, INSERTBUTTON);
      return;
    case kToolbarChange:
      if (CHANGEBUTTON) ui::PostEvent(ui::event::Accepted, CHANGEBUTTON);
      return;
    case kToolbarDelete:
      if (DELETEBUTTON) ui::PostEvent(ui::event::Accepted, DELETEBUTTON);
      return;
    default:
      // The history button belongs to the window controller; a help button
      // of the browse window is pressed for any other toolbar button.
      if (button != kToolbarHistory && HELPBUTTON) ui::PostEvent(ui::event::Accepted, HELPBUTTON);
      return;
  }
}

}  // namespace sums::classes
