#include "classes/popup_manager.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include "ui/declaration.h"
#include "ui/thread.h"

namespace sums::classes {

namespace {

constexpr std::size_t kMenuBuffer = 10000;
constexpr std::size_t kItemNameLength = 1025;
constexpr std::size_t kTextLength = 1025;
constexpr std::size_t kIconLength = 256;
constexpr std::size_t kSelectionLength = 1024;

// The toolbox: a narrow window whose buttons are added per item when shown.
constexpr const char* kToolboxText = R"(
WINDOW "Toolbox" AT(20,20,90,16) FONT("Arial",8)
)";

std::string ToolboxModuleName() {
  return std::string(kToolboxModule) + "$" + kToolboxDeclaration;
}

bool RegisterToolbox() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    std::string error;
    ok = ui::DeclareWindow(ToolboxModuleName(), kToolboxText, &error);
  });
  return ok;
}

// Leaves out what would break the menu text's structure.
std::string CleanText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '|' || c == '{' || c == '}' || c == '[' || c == ']') continue;
    out.push_back(c);
  }
  // Leading "~" and "+" are markers of the menu text, not part of a caption.
  const auto first = out.find_first_not_of("~+");
  return first == std::string::npos ? std::string() : out.substr(first);
}

// What a shown caption looks like: the item's text, without the leading "!"
// that marks a text to show as it is, translated otherwise.
std::string Caption(const PopupItem& item, Translator* translator) {
  std::string text = item.TEXT;
  if (!text.empty() && text[0] == '!') {
    text.erase(0, 1);
  } else if (translator) {
    text = translator->TranslateString(text);
  }
  return text;
}

bool IsSeparator(const PopupItem& item) {
  return item.TEXT == "-";
}

// The menu text and, for each number the window layer gives a chosen entry
// (from 1), the index of its item.
struct BuiltMenu {
  std::string text;
  std::vector<std::size_t> numbered;
};

BuiltMenu BuildMenu(const std::vector<PopupItem>& items, Translator* translator) {
  BuiltMenu menu;
  // Depths as shown: a submenu opens only one level below the item before.
  std::vector<int> depth(items.size(), 0);
  for (std::size_t i = 0; i < items.size(); ++i)
    depth[i] = i == 0 ? 0 : std::min<int>(items[i].DEPTH, depth[i - 1] + 1);
  int current = 0;
  std::size_t included = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const PopupItem& item = items[i];
    std::string piece;
    if (i > 0) {
      if (depth[i] > current)
        piece = "{";
      else
        piece = std::string(current - depth[i], '}') + "|";
    }
    if (IsSeparator(item)) {
      piece += "-";
    } else {
      if (item.DISABLED) piece += "~";
      if (item.CHECK) piece += "+";
      if (!item.ICON.empty()) piece += "[" + CleanText(item.ICON) + "]";
      std::string caption = CleanText(Caption(item, translator));
      // An empty caption would vanish from the menu and shift the numbers.
      if (caption.empty() || caption == "-") caption = item.NAME.empty() ? std::string("?") : item.NAME;
      piece += caption;
    }
    const int after = depth[i];
    // Room for this item and for closing every submenu open after it.
    if (menu.text.size() + piece.size() + after > kMenuBuffer) break;
    menu.text += piece;
    current = after;
    included = i + 1;
  }
  menu.text += std::string(current, '}');
  // Number the selectable entries as the window layer does: separators and
  // submenu headers take no number.
  for (std::size_t i = 0; i < included; ++i) {
    const bool header = i + 1 < included && depth[i + 1] > depth[i];
    if (!IsSeparator(items[i]) && !header) menu.numbered.push_back(i);
  }
  return menu;
}

}  // namespace

PopupManager::~PopupManager() {
  Shutdown();
}

void PopupManager::Initialize() {
  POPUPITEMS = std::make_unique<std::vector<PopupItem>>();
  LASTSELECTION.clear();
  MYTHREAD = ui::ThreadNumber();
  if (auto window = ui::CurrentWindow()) PARENTWINDOW = window->id();
}

void PopupManager::Shutdown() {
  POPUPITEMS.reset();
}

std::string PopupManager::UniqueName(const std::string& source) const {
  std::string base;
  for (char c : source) {
    const unsigned char u = static_cast<unsigned char>(c);
    if ((u < 0x80 && std::isalnum(u)) || c == '_') base.push_back(c);
  }
  if (base.empty()) base = "Item";
  base = base.substr(0, kItemNameLength - 10);
  auto taken = [this](const std::string& name) {
    return POPUPITEMS && std::any_of(POPUPITEMS->begin(), POPUPITEMS->end(),
                                     [&](const PopupItem& item) { return item.NAME == name; });
  };
  if (!taken(base)) return base;
  for (int n = 1;; ++n) {
    std::string candidate = base + std::to_string(n);
    if (!taken(candidate)) return candidate;
  }
}

std::string PopupManager::AddItemMimic(const std::string& text, const std::string& name_source,
                                       std::int32_t control) {
  if (!POPUPITEMS) POPUPITEMS = std::make_unique<std::vector<PopupItem>>();
  PopupItem item;
  item.NAME = UniqueName(name_source);
  item.TEXT = text.substr(0, kTextLength);
  item.CONTROLID = static_cast<std::int16_t>(control);
  item.MIMICMODE = 1;
  item.ONTOOLBOX = 1;
  POPUPITEMS->push_back(item);
  return item.NAME;
}

std::string PopupManager::AddItem(const std::string& text, const std::string& name) {
  if (!POPUPITEMS) POPUPITEMS = std::make_unique<std::vector<PopupItem>>();
  PopupItem item;
  item.TEXT = text.substr(0, kTextLength);
  const std::string& source = !name.empty() ? name : (text == "-" ? std::string("Separator") : text);
  item.NAME = UniqueName(source);
  POPUPITEMS->push_back(item);
  return item.NAME;
}

PopupItem* PopupManager::Item(const std::string& name) {
  if (!POPUPITEMS) return nullptr;
  for (PopupItem& item : *POPUPITEMS) {
    if (item.NAME == name) return &item;
  }
  return nullptr;
}

std::string PopupManager::MenuText() const {
  if (!POPUPITEMS) return {};
  return BuildMenu(*POPUPITEMS, TRANSLATOR).text;
}

std::string PopupManager::Ask() {
  LASTSELECTION.clear();
  if (!POPUPITEMS || POPUPITEMS->empty()) return {};
  const BuiltMenu menu = BuildMenu(*POPUPITEMS, TRANSLATOR);
  const int chosen = ui::Popup(menu.text);
  if (chosen <= 0 || static_cast<std::size_t>(chosen) > menu.numbered.size()) return {};
  const PopupItem& item = (*POPUPITEMS)[menu.numbered[chosen - 1]];
  LASTSELECTION = item.NAME.substr(0, kSelectionLength);
  PostChoice(item);
  return LASTSELECTION;
}

void PopupManager::PostChoice(const PopupItem& item) const {
  if (!item.MIMICMODE && item.EVENT == 0) return;
  if (CLEARKEYCODE) {
    // The key code belongs to the thread whose window receives the event.
    if (MYTHREAD == 0 || MYTHREAD == ui::ThreadNumber())
      ui::SetKeyCode(0);
    else
      ui::SendToThread(MYTHREAD, [] { ui::SetKeyCode(0); });
  }
  const ui::EventNumber event = item.MIMICMODE ? ui::event::Accepted : item.EVENT;
  ui::PostEvent(event, item.CONTROLID, MYTHREAD);
}

int PopupManager::ShowToolbox(const std::string& caption) {
  if (!POPUPITEMS || !RegisterToolbox()) return 0;
  // The toolbox thread works on a copy: the manager may be shut down while
  // the toolbox is still open.
  auto items = std::make_shared<std::vector<PopupItem>>();
  for (const PopupItem& item : *POPUPITEMS) {
    if (item.ONTOOLBOX && !IsSeparator(item) && (item.MIMICMODE || item.EVENT)) items->push_back(item);
  }
  if (items->empty()) return 0;
  ui::WindowDecl decl;
  if (!ui::FindWindowDeclaration(ToolboxModuleName(), &decl)) return 0;
  decl.title = caption;
  // One button per item, stacked; the window grows to hold them.
  constexpr int kButtonHeight = 14, kGap = 2, kMargin = 5, kWidth = 80;
  int y = kMargin;
  int field = 1;
  for (const PopupItem& item : *items) {
    ui::ControlDecl button;
    button.kind = ui::ControlKind::Button;
    button.field = field++;
    button.text = CleanText(Caption(item, TRANSLATOR));
    button.at = {kMargin, y, kWidth, kButtonHeight};
    decl.controls.push_back(button);
    y += kButtonHeight + kGap;
  }
  decl.at.width = kWidth + 2 * kMargin;
  decl.at.height = y - kGap + kMargin;
  const std::int32_t target = MYTHREAD;
  const std::uint8_t clear_key = CLEARKEYCODE;
  INTOOLBOX = 1;
  return ui::StartThread([decl, items, target, clear_key] {
    auto window = ui::OpenWindow(decl);
    if (!window) return;
    PopupManager poster;
    poster.MYTHREAD = target;
    poster.CLEARKEYCODE = clear_key;
    ui::Accept([&] {
      if (ui::CurrentEvent() == ui::event::Accepted) {
        const int field = ui::AcceptedField();
        if (field >= 1 && static_cast<std::size_t>(field) <= items->size()) poster.PostChoice((*items)[field - 1]);
      }
      return ui::LoopAction::Continue;
    });
    if (window->is_open()) window->Close();
  });
}

}  // namespace sums::classes
