// The popup manager: the items of a context menu, shown through the window
// layer's popup menu, with the choice turned into an event.
//
// Most items mimic a button of the window (AddItemMimic): choosing the item
// posts EVENT:Accepted to that button on MYTHREAD, exactly as pressing the
// button would. Other items may carry an event of their own. Items have
// unique names derived from their texts ("&Print" gives "Print", a second
// one "Print1").
//
// The menu text handed to the window layer (ui/popup_menu.h): items in
// POPUPITEMS order separated by "|"; a deeper DEPTH opens a submenu after the
// previous item ("{"), a shallower one closes it ("}"); a separator is "-"; a
// disabled item is prefixed "~", a checked one "+", an item with an icon
// carries "[icon]". Characters that would break that structure ("|", "{",
// "}", "[", "]") are left out of item texts, and items that no longer fit
// the 10,000-character text are left out whole.
//
// ShowToolbox shows the items marked ONTOOLBOX in a small window of their
// own ("P10$W" of module "akpopup") running on a new thread; a press there
// posts the item's event back to MYTHREAD.
//
// Thread-safety: used by the thread that owns it with the runtime lock; the
// toolbox thread reads only a copy of the items.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "classes/window_controller.h"

namespace sums::classes {

class IniManager;

struct PopupItem {
  std::int16_t CONTROLID = 0;  // the control the item mimics or posts to
  std::uint16_t DEPTH = 0;     // submenu nesting level
  std::uint16_t EVENT = 0;     // event posted when chosen; 0 = none
  std::uint8_t MIMICMODE = 0;  // 1: post EVENT:Accepted to CONTROLID
  std::uint8_t DISABLED = 0;
  std::uint8_t CHECK = 0;
  std::uint8_t ONTOOLBOX = 0;
  std::string ICON;  // at most 256 characters
  std::string NAME;  // at most 1,025 characters; unique
  std::string TEXT;  // at most 1,025 characters; "&" before the access letter
};

// The module and declaration of the toolbox window.
inline constexpr const char* kToolboxModule = "akpopup";
inline constexpr const char* kToolboxDeclaration = "P10$W";

class PopupManager {
 public:
  PopupManager() = default;
  ~PopupManager();
  PopupManager(const PopupManager&) = delete;
  PopupManager& operator=(const PopupManager&) = delete;

  std::uint8_t CLEARKEYCODE = 0;
  std::string LASTSELECTION;  // at most 1,024 characters
  std::unique_ptr<std::vector<PopupItem>> POPUPITEMS;
  Translator* TRANSLATOR = nullptr;
  IniManager* INIMGR = nullptr;
  std::uint8_t INTOOLBOX = 0;
  std::int32_t MYTHREAD = 0;
  int PARENTWINDOW = 0;  // id of the window that owns the menu
  int THISWINDOW = 0;    // id of the toolbox window while shown

  // Creates POPUPITEMS; MYTHREAD becomes the calling thread.
  void Initialize();
  // Disposes of the items; safe to call twice.
  void Shutdown();

  // Appends an item mimicking `control`, shown on the toolbox, named from
  // `name_source` ("&Insert" -> "Insert", made unique). Returns the name.
  std::string AddItemMimic(const std::string& text, const std::string& name_source, std::int32_t control);
  // Appends an item; "-" makes a separator named "Separator"; without a
  // name the name is derived from the text. Returns the (unique) name.
  std::string AddItem(const std::string& text, const std::string& name = "");
  // The item of that name (case-sensitive), or null.
  PopupItem* Item(const std::string& name);

  // The menu text of the current items.
  std::string MenuText() const;
  // Shows the menu; returns the chosen item's name (empty when dismissed)
  // and keeps it in LASTSELECTION. A mimicking item posts EVENT:Accepted to
  // its control on MYTHREAD, an item with an EVENT posts that event; the key
  // code is reset first when CLEARKEYCODE is set.
  std::string Ask();
  // Starts the toolbox on a new thread; returns its thread number (0 when
  // it could not start or no item is marked for it).
  int ShowToolbox(const std::string& caption);

  // Posts the chosen item's event (shared by Ask and the toolbox).
  void PostChoice(const PopupItem& item) const;

 private:
  std::string UniqueName(const std::string& source) const;
};

}  // namespace sums::classes
