#include "app/calculator_window.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <memory>

#include "app/calculator_engine.h"
#include "app/dictionary.h"
#include "classes/browse_manager.h"
#include "classes/error_manager.h"
#include "classes/toolbar_manager.h"
#include "classes/window_controller.h"
#include "platform/profile.h"
#include "ui/keycode.h"
#include "ui/native/backend.h"
#include "ui/window.h"

namespace sums::app {

namespace {

// Key codes of the standard table (Symbol font bytes where the key has one).
const char* const kMR = "M";
const char* const kMPlus = "+M";
const char* const kMC =
    "\xCC"
    "M";
const char* const kClear = "\xCC";
const char* const kRoot = "\xD6";
const char* const kSquare = "\xB4*\xB4";
const char* const kInverse = "1/\xB4";
const char* const kDivide = "\xA4";

ButtonEntry Entry(int o3, int o4, int o6, int o8, const char* code, const char* caption = nullptr) {
  ButtonEntry e;
  e.order3 = static_cast<std::uint8_t>(o3);
  e.order4 = static_cast<std::uint8_t>(o4);
  e.order6 = static_cast<std::uint8_t>(o6);
  e.order8 = static_cast<std::uint8_t>(o8);
  e.code = code;
  e.caption = caption ? caption : code;
  return e;
}

std::vector<ButtonEntry> StandardTable() {
  return {
      Entry(1, 1, 1, 1, kMR),       Entry(2, 2, 2, 2, kMPlus),     Entry(3, 3, 3, 3, kMC),
      Entry(23, 4, 4, 24, kClear),  Entry(20, 5, 10, 17, "%"),     Entry(4, 6, 5, 9, kRoot),
      Entry(5, 7, 11, 10, kSquare), Entry(6, 8, 12, 11, kInverse), Entry(7, 9, 7, 13, "7"),
      Entry(8, 10, 8, 14, "8"),     Entry(9, 11, 9, 15, "9"),      Entry(17, 12, 23, 23, kDivide),
      Entry(10, 13, 13, 7, "4"),    Entry(11, 14, 14, 8, "5"),     Entry(12, 15, 15, 12, "6"),
      Entry(18, 16, 24, 22, "*"),   Entry(13, 17, 19, 4, "1"),     Entry(14, 18, 20, 5, "2"),
      Entry(15, 19, 21, 6, "3"),    Entry(21, 20, 17, 21, "-"),    Entry(25, 21, 6, 19, "="),
      Entry(16, 22, 22, 16, "0"),   Entry(24, 23, 16, 18, "."),    Entry(22, 24, 18, 20, "+"),
  };
}

// A table given in grid order: code and caption per entry.
std::vector<ButtonEntry> GridTable(const std::vector<std::pair<const char*, const char*>>& cells) {
  std::vector<ButtonEntry> table;
  for (const auto& [code, caption] : cells) table.push_back(Entry(0, 0, 0, 0, code, caption));
  return table;
}

// The rows of a list: twelve 5-character fields (CBD:A .. CBD:L) per row.
class DisplayQueue : public ui::ListSource {
 public:
  std::vector<std::array<std::string, 12>> rows;
  int Rows() const override { return static_cast<int>(rows.size()); }
  std::string Cell(int row, int field) const override {
    if (row < 0 || row >= Rows() || field < 0 || field >= 12) return {};
    return rows[row][field];
  }
};

// What a key pressed on the keyboard types, as the character of a cell's
// key ('C' for clear, 'c' and 'v' for copy and paste); 0 for none.
char KeyCharacter(ui::KeyCode code) {
  using namespace ui::key;
  const ui::KeyCode number = code & 0xFF;
  const ui::KeyCode mods = code & (Shift | Ctrl | Alt);
  if (mods == Ctrl) {
    if (number == 'C' || number == Insert) return 'c';
    if (number == 'V') return 'v';
    return 0;
  }
  if (mods == Shift) {
    if (number == '8') return '*';
    if (number == '5') return '%';
    if (number == Equal) return '+';
    if (number == Insert) return 'v';
    return 0;
  }
  if (mods) return 0;
  if (number >= '0' && number <= '9') return static_cast<char>(number);
  if (number >= Pad0 && number <= Pad0 + 9) return static_cast<char>('0' + (number - Pad0));
  switch (number) {
    case PadMultiply:
      return '*';
    case PadPlus:
      return '+';
    case PadMinus:
    case Minus:
      return '-';
    case PadPoint:
    case Period:
    case Comma:
      return '.';
    case PadDivide:
    case Slash:
      return '/';
    case Equal:
      return '=';
    case Delete:
      return 'C';
    default:
      return 0;
  }
}

// The key code a typed character stands for.
std::string CodeOfCharacter(char c) {
  switch (c) {
    case '/':
      return kDivide;
    case 'C':
      return kClear;
    default:
      return std::string(1, c);
  }
}

std::string Clip(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// A position read from the position file: a whole number from 1 up to a
// size no screen has; anything else reads as 0 (no position).
int PositionEntry(const std::string& text) {
  std::string t = text;
  while (!t.empty() && t.back() == ' ') t.pop_back();
  std::size_t i = 0;
  while (i < t.size() && t[i] == ' ') ++i;
  if (i == t.size() || t.size() - i > 6) return 0;
  int value = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return 0;
    value = value * 10 + (t[i] - '0');
  }
  return value;
}

using classes::Level;

bool EqualNoCase(const std::string& a, const char* b) {
  std::string u = a, v = b;
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (char& c : v) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u == v;
}

class CalculatorProcedure : public classes::WindowController {
 public:
  CalculatorProcedure(const CalculatorVariant& variant, const CalculatorArguments& arguments)
      : variant_(variant), arguments_(arguments) {}

  // The common pattern of a window procedure, then the calculator's steps.
  Level Initialize() override {
    classes::GlobalErrors().TrackProcedure(variant_.name, false);
    REQUEST = classes::GlobalRequest;
    if (const Level level = WindowController::Initialize(); level != Level::GoOn) return level;
    FIRSTFIELD = 1;
    VCRREQUEST = &classes::GlobalNavigationRequest;
    ERRORS = &classes::GlobalErrors();
    AddToolbar(&toolbar_);
    classes::GlobalRequest = 0;
    classes::GlobalResponse = 0;
    ui::Bindings bindings;
    bindings.BindString("Display", display_, sizeof display_);
    bindings.BindString("MemoryFlag", memory_flag_, sizeof memory_flag_);
    bindings.BindList("ButtonQueue", queue_);
    if (!BeforeOpen(bindings)) return Level::Fatal;
    if (!Open(variant_.module, bindings)) return Level::Fatal;
    OPENED = 1;
    FindControls();
    if (!arguments_.start.empty() && !Clip(arguments_.start).empty()) engine_.SetStartValue(arguments_.start);
    ShowEngine();

    // The number of columns comes from how wide the declaration drew the list.
    const ui::ControlDecl* list = window()->declaration().FindField(list_field_);
    columns_ = list ? list->at.width / 20 : 4;
    if (columns_ < 1) columns_ = 1;
    if (columns_ > 12) columns_ = 12;
    buttons_ = OrderedButtons(variant_.table, columns_);
    for (const auto& row : ButtonGrid(buttons_, columns_)) {
      std::array<std::string, 12> cells;
      for (std::size_t j = 0; j < row.size() && j < 12; ++j) cells[j] = row[j];
      queue_->rows.push_back(cells);
    }
    PlaceWindow();
    SelectStartCell();
    AfterLayout();
    RegisterAlertKeys();
    ui::Display();
    return Level::GoOn;
  }

  Level Shutdown() override {
    const Level level = WindowController::Shutdown();
    if (level == Level::GoOn) classes::GlobalErrors().TrackProcedure(variant_.name, true);
    return level;
  }

  Level HandleNewSelection() override {
    if (ui::CurrentField() == list_field_) {
      // Moving the highlight with the keyboard only moves it: Space (or a
      // click) presses the cell.
      const ui::KeyCode key = ui::CurrentKeyCode() & 0xFF;
      const bool moving = key == ui::key::Up || key == ui::key::Down || key == ui::key::Left ||
                          key == ui::key::Right || key == ui::key::Home || key == ui::key::End ||
                          key == ui::key::PageUp || key == ui::key::PageDown;
      if (!moving) {
        PressCell(static_cast<int>(ui::GetPropertyNumber(list_field_, ui::prop::ClickedRow)),
                  static_cast<int>(ui::GetPropertyNumber(list_field_, ui::prop::ClickedColumn)));
      }
    }
    return WindowController::HandleNewSelection();
  }

  // An alerted key: Enter on the list confirms through OK; the keys that
  // type press their cells (also with the focus on a button).
  Level HandleControlEvent() override {
    if (ui::CurrentEvent() == ui::event::AlertKey) {
      const ui::KeyCode code = ui::CurrentKeyCode();
      if ((code & 0xFF) == ui::key::Enter && ui::CurrentField() == list_field_) {
        ui::PostEvent(ui::event::Accepted, ok_field_);
        return Level::Notify;
      }
      if (TypeKey(code)) return Level::Notify;
    }
    return WindowController::HandleControlEvent();
  }

  Level HandleAccepted() override {
    const int field = ui::AcceptedField();
    if (field == close_field_) {
      ui::PostEvent(ui::event::CloseWindow);
    } else if (field == ok_field_) {
      return_value_ = std::string(engine_.display());
      if (arguments_.result && arguments_.result_length) {
        // Cut or blank padded to the caller's variable.
        for (std::size_t i = 0; i < arguments_.result_length; ++i)
          arguments_.result[i] = i < return_value_.size() ? return_value_[i] : ' ';
      }
      RESPONSE = classes::kRequestCompleted;
      ui::PostEvent(ui::event::CloseWindow);
    }
    return WindowController::HandleAccepted();
  }

  Level HandleWindowEvent() override {
    if (ui::CurrentEvent() == ui::event::Moved) {
      ui::Rect at;
      if (ui::GetPosition(&at)) {
        const std::string section = classes::GlobalErrors().CurrentProcedureName();
        platform::WriteProfileString(kCalculatorIniFile, section, "X", std::to_string(at.x));
        platform::WriteProfileString(kCalculatorIniFile, section, "Y", std::to_string(at.y));
      }
    }
    return WindowController::HandleWindowEvent();
  }

  const std::string& return_value() const { return return_value_; }

 protected:
  // Hooks for a window that holds a calculator among other controls: more
  // bindings (false: the window cannot open), set-up after the calculator
  // is laid out, and a cell's key after it was pressed.
  virtual bool BeforeOpen(ui::Bindings&) { return true; }
  virtual void AfterLayout() {}
  virtual void KeyPressed(const std::string&) {}
  const CalculatorEngine& engine() const { return engine_; }
  int list_field() const { return list_field_; }

 private:
  void FindControls() {
    for (const auto& c : window()->declaration().controls) {
      // The button list: the list showing ButtonQueue (the first list in a
      // window that names none).
      if (c.kind == ui::ControlKind::List && (!list_field_ || EqualNoCase(c.use, "ButtonQueue")))
        list_field_ = c.field;
      if (c.kind == ui::ControlKind::Button && c.text == "OK") ok_field_ = c.field;
      if (c.kind == ui::ControlKind::Button && c.text == "Close") close_field_ = c.field;
    }
    OKCONTROL = ok_field_;
  }

  // Step 8: the caller's position, else the remembered one, else the
  // declaration's. A remembered position that is not a plain positive
  // number, or that would put the window off the screen, is ignored.
  void PlaceWindow() {
    ui::Rect at;
    if (!ui::GetPosition(&at)) return;
    int x = arguments_.x, y = arguments_.y;
    if (x != 0 || y != 0) {
      at.x = x;
      at.y = y;
      ui::SetPosition(at);
      return;
    }
    const std::string section = classes::GlobalErrors().CurrentProcedureName();
    x = PositionEntry(platform::GetProfileString(kCalculatorIniFile, section, "X", ""));
    y = PositionEntry(platform::GetProfileString(kCalculatorIniFile, section, "Y", ""));
    if (x == 0 || y == 0) return;
    ui::Rect moved = at;
    moved.x = x;
    moved.y = y;
    if (!OnScreen(moved)) return;
    ui::SetPosition(moved);
  }

  bool OnScreen(const ui::Rect& at) const {
    const ui::FontMetrics m = window()->metrics();
    const ui::Rect screen = ui::CurrentBackend().ScreenBounds();
    const int px = at.x * m.average_width / 4, py = at.y * m.height / 8;
    // At least the title area must be reachable with the mouse.
    return px >= screen.x && py >= screen.y && px + 40 <= screen.x + screen.width &&
           py + 20 <= screen.y + screen.height;
  }

  void SelectStartCell() {
    int row = variant_.select_row, column = variant_.select_column;
    if (row == 0) {
      switch (columns_) {
        case 3:
          row = 8, column = 3;
          break;
        case 6:
          row = 1, column = 6;
          break;
        case 8:
          row = 3, column = 3;
          break;
        default:
          row = 6, column = 1;
          break;
      }
    }
    ui::Select(list_field_, row, column);
  }

  void PressCell(int row, int column) {
    if (row < 1 || column < 1 || column > columns_) return;
    const std::size_t index = static_cast<std::size_t>((row - 1) * columns_ + column);
    if (index < 1 || index > buttons_.size()) return;
    const app::ButtonEntry& entry = buttons_[index - 1];
    engine_.PressKey(entry.code, entry.caption);
    ShowEngine();
    ui::Display();
    KeyPressed(entry.code);
  }

  // The window's variables: the engine's display and memory indicator.
  void ShowEngine() {
    const std::string_view display = engine_.display(), flag = engine_.memory_flag();
    for (std::size_t i = 0; i < sizeof display_; ++i) display_[i] = i < display.size() ? display[i] : ' ';
    memory_flag_[0] = flag.empty() ? ' ' : flag[0];
  }

  // Presses the cell whose key `c` types, highlighting it. False when no
  // cell has that key.
  bool PressCharacter(char c) {
    const std::string code = CodeOfCharacter(c);
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
      if (buttons_[i].code != code) continue;
      const int row = static_cast<int>(i) / columns_ + 1, column = static_cast<int>(i) % columns_ + 1;
      if (static_cast<std::size_t>(row) > queue_->rows.size()) return false;
      ui::Select(list_field_, row, column);
      PressCell(row, column);
      return true;
    }
    return false;
  }

  bool TypeKey(ui::KeyCode code) {
    const char c = KeyCharacter(code);
    if (!c) return false;
    if (c == 'c') {
      ui::CurrentBackend().SetClipboardText(std::string(engine_.display()));
      return true;
    }
    if (c == 'v') {
      // A copied number is typed in key by key; other characters are skipped.
      std::string text = ui::CurrentBackend().ClipboardText();
      if (text.size() > 64) text.resize(64);
      for (char t : text) {
        if ((t >= '0' && t <= '9') || t == '.' || t == '-') PressCharacter(t);
      }
      return true;
    }
    PressCharacter(c);
    return true;
  }

  const CalculatorVariant& variant_;
  CalculatorArguments arguments_;
  CalculatorEngine engine_;
  std::shared_ptr<DisplayQueue> queue_ = std::make_shared<DisplayQueue>();
  std::vector<app::ButtonEntry> buttons_;
  int columns_ = 4;
  int list_field_ = 0, ok_field_ = 0, close_field_ = 0;
  std::string return_value_;
  char display_[15];
  char memory_flag_[1];
  classes::ToolbarManager toolbar_;
};

// The customer window: the customer browse beside a four-column
// calculator. A key that produces a value (=, square root, square,
// reciprocal, memory recall, clear) highlights customer row N, N being the
// display's integer part limited to 1..25 ("E", blank or negative: 1).
class CustomerCalculator : public CalculatorProcedure {
 public:
  using CalculatorProcedure::CalculatorProcedure;

  Level Shutdown() override {
    const Level level = CalculatorProcedure::Shutdown();
    if (level == Level::GoOn && opened_file_ && CustomerRelations) {
      (void)CustomerRelations->ReleaseRelated(false);
      opened_file_ = 0;
    }
    return level;
  }

  // Keys alerted on the customer list (typed while it has the focus) are the
  // browse's: its step locator takes them. The calculator types the keys
  // alerted anywhere else.
  Level HandleControlEvent() override {
    if (ui::CurrentEvent() == ui::event::AlertKey && ui::CurrentField() == kCustomerList)
      return classes::WindowController::HandleControlEvent();
    return CalculatorProcedure::HandleControlEvent();
  }

  Level HandleNewSelection() override {
    // A new selection in the customer list only moves the browse.
    if (ui::CurrentField() == kCustomerList) return classes::WindowController::HandleNewSelection();
    return CalculatorProcedure::HandleNewSelection();
  }

 protected:
  bool BeforeOpen(ui::Bindings& bindings) override {
    if (CustomerRelations && CustomerRelations->OpenRelated(false) == Level::GoOn) opened_file_ = 1;
    view_.primary = &Customer().file();
    browse_.Initialize(kCustomerList, this, &queue_, &view_, CustomerRelations, 10);
    bindings.BindList("BrowseQueue", browse_.Source());
    return true;
  }

  void AfterLayout() override {
    data::CustomerRecord& r = CustomerBuffer();
    browse_.AddSortOrder("+CUS:CUSID", Customer().Key("CUS:ByID"));
    locator_.Initialize(&browse_, 0, &r.cusid, true);
    browse_.AddLocator(&locator_);
    browse_.AddField(&r.cusid);
    browse_.AddField(r.name, sizeof r.name);
    browse_.AddField(r.suburb, sizeof r.suburb);
    browse_.AddToolbarTarget(TOOLBAR);
    browse_.LASTITEMS = browse_.VisibleRows();
    browse_.ResetQueue(1);
  }

  void KeyPressed(const std::string& code) override {
    static const std::string kSelecting[] = {"=", kRoot, kSquare, kInverse, kMR, kClear};
    if (std::find(std::begin(kSelecting), std::end(kSelecting), code) == std::end(kSelecting)) return;
    const int rows = static_cast<int>(queue_.size());
    if (rows == 0) return;
    // The list shows 25 rows; a shorter list (a file of fewer customers)
    // selects its last row for a number past it.
    browse_.CURRENTCHOICE = std::min(SelectedCustomerRow(engine().display()), rows);
    browse_.LoadRow(browse_.CURRENTCHOICE);
    browse_.ShowList();
  }

 private:
  static constexpr int kCustomerList = 1;
  data::ViewDecl view_;
  std::vector<classes::BrowseManager::Row> queue_;
  classes::BrowseManager browse_;
  classes::StepLocator locator_;
  std::uint8_t opened_file_ = 0;
};

}  // namespace

std::vector<ButtonEntry> ButtonTable(ButtonTableKind kind) {
  switch (kind) {
    case ButtonTableKind::Standard:
      return StandardTable();
    case ButtonTableKind::ChangedOrder:
      return GridTable({{"1", "1"},         {"2", "2"},       {"3", "3"},         {"4", "4"},
                        {"5", "5"},         {"6", "6"},       {"7", "7"},         {"8", "8"},
                        {"9", "9"},         {"0", "0"},       {".", "."},         {"=", "="},
                        {kDivide, kDivide}, {"*", "*"},       {"-", "-"},         {"+", "+"},
                        {"%", "%"},         {kRoot, kRoot},   {kSquare, kSquare}, {kInverse, kInverse},
                        {kMR, kMR},         {kMPlus, kMPlus}, {kMC, kMC},         {kClear, kClear}});
    case ButtonTableKind::Comic:
      return GridTable({{kMR, "M"},     {kMPlus, "+M"},   {kMC, "CM"},       {kClear, "C"},  {"%", "Pct"},
                        {kRoot, "Sqr"}, {kSquare, "x^2"}, {kInverse, "1/x"}, {"7", "seven"}, {"8", "eight"},
                        {"9", "nine"},  {kDivide, "/"},   {"4", "four"},     {"5", "five"},  {"6", "six"},
                        {"*", "*"},     {"1", "one"},     {"2", "two"},      {"3", "three"}, {"-", "-"},
                        {"=", "="},     {"0", "zero"},    {".", "dot"},      {"+", "+"}});
    case ButtonTableKind::Design3:
      return GridTable({{kMR, kMR}, {kMPlus, kMPlus}, {kMC, kMC},         {kClear, kClear},
                        {"%", "%"}, {kRoot, kRoot},   {kSquare, kSquare}, {kInverse, kInverse},
                        {"+", "+"}, {"-", "-"},       {kDivide, "/"},     {"*", "*"},
                        {"9", "9"}, {"8", "8"},       {"7", "7"},         {"6", "6"},
                        {"5", "5"}, {"4", "4"},       {"3", "3"},         {"2", "2"},
                        {"1", "1"}, {"0", "0"},       {".", "."},         {"=", "="}});
  }
  return {};
}

std::vector<ButtonEntry> OrderedButtons(ButtonTableKind kind, int columns) {
  // The standard table is always built first and sorted; a variant with its
  // own table then replaces it without sorting again.
  std::vector<ButtonEntry> table = StandardTable();
  auto by = [&](auto field) {
    std::stable_sort(table.begin(), table.end(),
                     [&](const ButtonEntry& a, const ButtonEntry& b) { return a.*field < b.*field; });
  };
  switch (columns) {
    case 3:
      by(&ButtonEntry::order3);
      break;
    case 4:
      by(&ButtonEntry::order4);
      break;
    case 6:
      by(&ButtonEntry::order6);
      break;
    case 8:
      by(&ButtonEntry::order8);
      break;
    default:
      break;
  }
  if (kind != ButtonTableKind::Standard) table = ButtonTable(kind);
  return table;
}

std::vector<std::vector<std::string>> ButtonGrid(const std::vector<ButtonEntry>& buttons, int columns) {
  std::vector<std::vector<std::string>> rows;
  if (columns < 1) return rows;
  for (std::size_t start = 1; start <= 100; start += static_cast<std::size_t>(columns)) {
    std::vector<std::string> row;
    for (int j = 0; j < columns; ++j) {
      const std::size_t at = start + static_cast<std::size_t>(j);
      if (at > buttons.size()) return rows;  // a partly filled row is not added
      row.push_back(buttons[at - 1].caption);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

const std::vector<CalculatorVariant>& CalculatorVariants() {
  static const std::vector<CalculatorVariant> variants = {
      {"Calculator3", "sumsdemo$sumsd002", ButtonTableKind::Standard, 0, 0},
      {"Calculator6", "sumsdemo$sumsd003", ButtonTableKind::Standard, 0, 0},
      {"CalculatorTpl", "sumsdemo$sumsd004", ButtonTableKind::Standard, 0, 0},
      {"Calculator8", "sumsdemo$sumsd005", ButtonTableKind::Standard, 0, 0},
      {"CalculatorChangedOrder", "sumsdemo$sumsd007", ButtonTableKind::ChangedOrder, 1, 1},
      {"CalculatorComic", "sumsdemo$sumsd008", ButtonTableKind::Comic, 6, 1},
      {"CalculatorDes1", "sumsdemo$sumsd010", ButtonTableKind::Standard, 0, 0},
      {"CalculatorDes2", "sumsdemo$sumsd011", ButtonTableKind::Standard, 0, 0},
      {"CalculatorDes3", "sumsdemo$sumsd012", ButtonTableKind::Design3, 1, 4},
  };
  return variants;
}

const CalculatorVariant* FindCalculatorVariant(const std::string& name) {
  for (const auto& v : CalculatorVariants()) {
    if (name == v.name) return &v;
  }
  return nullptr;
}

int SelectedCustomerRow(std::string_view display) {
  size_t i = 0;
  while (i < display.size() && display[i] == ' ') ++i;
  if (i < display.size() && display[i] == '-') return 1;
  if (i < display.size() && display[i] == '+') ++i;
  long long n = 0;
  bool digits = false;
  for (; i < display.size() && display[i] >= '0' && display[i] <= '9'; ++i) {
    digits = true;
    if (n < 1000) n = n * 10 + (display[i] - '0');
  }
  if (!digits) return 1;
  return static_cast<int>(std::clamp<long long>(n, 1, 25));
}

std::string CallPartOfWindow(const CalculatorArguments& arguments) {
  static const CalculatorVariant variant{"PartOfWindow", "sumsdemo$sumsd013", ButtonTableKind::Standard, 6,
                                         1};
  CustomerCalculator procedure(variant, arguments);
  classes::GlobalResponse = procedure.Execute();
  return procedure.return_value();
}

std::string CallCalculator(const std::string& name, const CalculatorArguments& arguments) {
  const CalculatorVariant* variant = FindCalculatorVariant(name);
  if (!variant) return {};
  CalculatorProcedure procedure(*variant, arguments);
  classes::GlobalResponse = procedure.Execute();
  return procedure.return_value();
}

}  // namespace sums::app
