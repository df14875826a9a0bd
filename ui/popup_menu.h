// Popup menu texts: the one-line description of a popup menu that the popup
// manager builds and the window layer shows.
//
//   items separated by "|"; "{" after an item's text opens its submenu and
//   "}" closes it; an item "-" is a separator; a leading "~" disables an item,
//   a leading "+" checks it (either order); "[name]" anywhere in an item
//   names its icon and is not shown.
//
// Chosen entries are numbered 1, 2, 3, ... over the selectable items in text
// order: separators and submenu headers take no number. 0 means "nothing
// chosen". Pure functions; safe from any thread.
#pragma once

#include <string>
#include <vector>

namespace sums::ui {

struct MenuEntry {
  std::string text;  // as shown ("&" marks the access key)
  std::string icon;
  bool separator = false;
  bool disabled = false;
  bool checked = false;
  int number = 0;  // selectable items only
  std::vector<MenuEntry> children;
};

std::vector<MenuEntry> ParseMenuText(const std::string& text);

// The entry numbered `number` anywhere in the tree, or nullptr.
const MenuEntry* FindMenuEntry(const std::vector<MenuEntry>& entries, int number);

}  // namespace sums::ui
