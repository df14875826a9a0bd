#include "ui/popup_menu.h"

namespace sums::ui {

namespace {

void Finish(MenuEntry& entry) {
  // Leading markers, in any order.
  std::size_t i = 0;
  while (i < entry.text.size() && (entry.text[i] == '~' || entry.text[i] == '+')) {
    if (entry.text[i] == '~')
      entry.disabled = true;
    else
      entry.checked = true;
    ++i;
  }
  entry.text.erase(0, i);
  const auto open = entry.text.find('[');
  if (open != std::string::npos) {
    const auto close = entry.text.find(']', open);
    if (close != std::string::npos) {
      entry.icon = entry.text.substr(open + 1, close - open - 1);
      entry.text.erase(open, close - open + 1);
    }
  }
  if (entry.text == "-") entry.separator = true;
}

// Reads items until the end of the text or a "}" that closes this level.
std::vector<MenuEntry> ReadLevel(const std::string& s, std::size_t& pos, int& next_number) {
  std::vector<MenuEntry> entries;
  MenuEntry current;
  bool have = false;
  auto flush = [&] {
    if (!have) return;
    Finish(current);
    if (!current.separator && current.children.empty()) current.number = next_number++;
    entries.push_back(std::move(current));
    current = MenuEntry{};
    have = false;
  };
  while (pos < s.size()) {
    const char c = s[pos++];
    if (c == '|') {
      flush();
    } else if (c == '{') {
      Finish(current);
      have = true;
      auto children = ReadLevel(s, pos, next_number);
      current.children = std::move(children);
      // A header whose submenu is empty still cannot be chosen.
      if (current.children.empty()) current.disabled = true;
      entries.push_back(std::move(current));
      current = MenuEntry{};
      have = false;
    } else if (c == '}') {
      flush();
      return entries;
    } else {
      current.text.push_back(c);
      have = true;
    }
  }
  flush();
  return entries;
}

}  // namespace

std::vector<MenuEntry> ParseMenuText(const std::string& text) {
  std::size_t pos = 0;
  int next_number = 1;
  std::vector<MenuEntry> all;
  // A stray "}" at the top level ends a level early; keep reading after it.
  while (pos < text.size()) {
    auto part = ReadLevel(text, pos, next_number);
    for (auto& entry : part) all.push_back(std::move(entry));
  }
  return all;
}

const MenuEntry* FindMenuEntry(const std::vector<MenuEntry>& entries, int number) {
  for (const auto& entry : entries) {
    if (entry.number == number && number > 0) return &entry;
    if (const MenuEntry* found = FindMenuEntry(entry.children, number)) return found;
  }
  return nullptr;
}

}  // namespace sums::ui
