// The calculator procedure and its variants, driven in-process through
// script mode on the headless backend: the grids each list width gives, key
// sequences pressed by cell, what OK and Close hand back, the remembered
// position, and bad position files.
#include "app/calculator_window.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "app/sumsdemo_windows.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "ui/native/headless/headless_backend.h"
#include "ui/script.h"
#include "ui/thread.h"
#include "ui/window.h"

namespace sums::app {
namespace {

std::string Row(const std::vector<std::string>& cells) {
  std::string out;
  for (const auto& c : cells) out += (out.empty() ? "" : " ") + c;
  return out;
}

// Captions as the grids in the developers' guide name them.
std::string Name(const std::string& caption) {
  static const std::pair<const char*, const char*> names[] = {{"M", "MR"},
                                                              {"+M", "M+"},
                                                              {"\xCC"
                                                               "M",
                                                               "MC"},
                                                              {"\xCC", "C"},
                                                              {"\xD6", "R"},
                                                              {"\xB4*\xB4", "S"},
                                                              {"1/\xB4", "I"},
                                                              {"\xA4", "D"}};
  for (const auto& [c, n] : names) {
    if (caption == c) return n;
  }
  return caption;
}

std::string Grid(ButtonTableKind kind, int columns) {
  std::string out;
  for (const auto& row : ButtonGrid(OrderedButtons(kind, columns), columns)) {
    std::vector<std::string> named;
    for (const auto& c : row) named.push_back(kind == ButtonTableKind::Comic ? c : Name(c));
    out += (out.empty() ? "" : " / ") + Row(named);
  }
  return out;
}

TEST(CalculatorGrid, EachListWidthAndTableGivesItsGrid) {
  struct Case {
    ButtonTableKind kind;
    int columns;
    const char* grid;
  } cases[] = {
      {ButtonTableKind::Standard, 3, "MR M+ MC / R S I / 7 8 9 / 4 5 6 / 1 2 3 / 0 D * / % - + / C . ="},
      {ButtonTableKind::Standard, 4, "MR M+ MC C / % R S I / 7 8 9 D / 4 5 6 * / 1 2 3 - / = 0 . +"},
      {ButtonTableKind::Standard, 6, "MR M+ MC C R = / 7 8 9 % S I / 4 5 6 . - + / 1 2 3 0 D *"},
      {ButtonTableKind::Standard, 8, "MR M+ MC 1 2 3 4 5 / R S I 6 7 8 9 0 / % . = + - * D C"},
      // Any other count keeps the insertion order; a partial row is dropped.
      {ButtonTableKind::Standard, 12, "MR M+ MC C % R S I 7 8 9 D / 4 5 6 * 1 2 3 - = 0 . +"},
      {ButtonTableKind::Standard, 5, "MR M+ MC C % / R S I 7 8 / 9 D 4 5 6 / * 1 2 3 -"},
      {ButtonTableKind::ChangedOrder, 4, "1 2 3 4 / 5 6 7 8 / 9 0 . = / D * - + / % R S I / MR M+ MC C"},
      {ButtonTableKind::Design3, 12, "MR M+ MC C % R S I + - / * / 9 8 7 6 5 4 3 2 1 0 . ="},
      {ButtonTableKind::Comic, 4,
       "M +M CM C / Pct Sqr x^2 1/x / seven eight nine / / four five six * / one two three - / = zero dot +"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Grid(c.kind, c.columns), c.grid) << "columns " << c.columns;
  }
  // The comic and design-3 captions keep the standard codes.
  const auto comic = ButtonTable(ButtonTableKind::Comic);
  EXPECT_EQ(comic[5].caption, "Sqr");
  EXPECT_EQ(comic[5].code, "\xD6");
  EXPECT_EQ(ButtonTable(ButtonTableKind::Design3)[10].code, "\xA4");
}

class CalculatorWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::AttachFirstThread();
    auto backend = std::make_unique<ui::HeadlessBackend>();
    headless_ = backend.get();
    ui::SetBackend(std::move(backend));
    home_ = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/sums_calc_test_" +
            std::to_string(::getpid());
    setenv("SUMSDEMO_HOME", home_.c_str(), 1);
    // Tests write the position file by hand too, so its folder must exist.
    ASSERT_TRUE(platform::MakeDirectories(home_));
    std::remove(IniPath().c_str());
    ASSERT_TRUE(DeclareSumsdemoWindows());
  }
  void TearDown() override { std::remove(IniPath().c_str()); }

  static std::string IniPath() { return platform::ProfilePath(kCalculatorIniFile); }

  // Calls the calculator on this thread while `script` plays on another.
  // Returns the calculator's result; the script's output goes to *out.
  std::string Run(const std::string& name, const std::string& script, CalculatorArguments arguments = {},
                  std::string* out = nullptr, std::function<void()> during = nullptr) {
    std::ostringstream printed;
    bool played = false;
    std::string why;
    std::thread player([&] {
      ui::ScriptPlayer play(printed, 5000);
      played = play.Play("wait \"Calculator\"\n" + script, &why);
      if (during) during();
      if (!played) {
        // Do not leave the calculator waiting for a person.
        if (auto w = ui::FindOpenWindow("Calculator")) w->Close();
      }
    });
    const std::string result = CallCalculator(name, arguments);
    ui::WithoutRuntimeLock([&] { player.join(); });
    EXPECT_TRUE(played) << name << ": " << why;
    if (out) *out = printed.str();
    return result;
  }

  // Where the open calculator is, in dialog units (read on its thread).
  static ui::Rect OpenPosition() {
    auto window = ui::FindOpenWindow("Calculator");
    ui::Rect at{-1, -1, 0, 0};
    if (!window) return at;
    std::promise<void> done;
    ui::QueueWindowCall(window->id(), [&] {
      ui::GetPosition(&at);
      done.set_value();
    });
    done.get_future().wait_for(std::chrono::seconds(5));
    return at;
  }

  ui::HeadlessBackend* headless_ = nullptr;
  std::string home_;
};

TEST_F(CalculatorWindowTest, EveryVariantCalculatesByCellAndOkHandsTheDisplayBack) {
  struct Case {
    const char* name;
    const char* cells;  // "row column" pairs pressed in order
    const char* display;
    const char* selected_at_open;
  } cases[] = {
      {"CalculatorTpl", "3 1, 6 4, 5 2, 6 1", "9", "row 6 column 1: ="},
      {"Calculator3", "3 3, 6 3, 4 1, 8 3", "36", "row 8 column 3: ="},
      {"Calculator6", "2 2, 4 5, 4 2, 1 6", "4", "row 1 column 6: ="},
      {"Calculator8", "2 7, 3 5, 1 6, 3 3", "6", "row 3 column 3: ="},
      {"CalculatorChangedOrder", "2 1, 4 2, 2 2, 3 4", "30", "row 1 column 1: 1"},
      // "nine" then "Sqr".
      {"CalculatorComic", "3 3, 2 2", "3", "row 6 column 1: ="},
      {"CalculatorDes1", "5 2, 7 3, 5 2, 8 3", "4", "row 8 column 3: ="},
      {"CalculatorDes2", "5 1, 6 2, 4 4, 4 2, 6 1", "50", "row 6 column 1: ="},
      {"CalculatorDes3", "2 1, 1 9, 2 9, 2 12", "10", "row 1 column 4: \xCC"},
  };
  for (const auto& c : cases) {
    std::string script = "print ButtonQueue\n";
    std::istringstream cells(c.cells);
    std::string pair;
    while (std::getline(cells, pair, ',')) script += "select ButtonQueue " + pair + "\n";
    script += "print Display\nclick \"OK\"\n";
    char reference[20];
    std::memset(reference, '#', sizeof reference);
    CalculatorArguments arguments;
    arguments.result = reference;
    arguments.result_length = sizeof reference;
    std::string out;
    EXPECT_EQ(Run(c.name, script, arguments, &out), c.display) << c.name;
    EXPECT_NE(out.find(std::string("ButtonQueue: ") + c.selected_at_open), std::string::npos)
        << c.name << out;
    EXPECT_NE(out.find(std::string("Display: ") + c.display + "\n"), std::string::npos) << c.name << out;
    // The reference holds the value, blank padded to its length.
    std::string expected = c.display;
    expected.resize(20, ' ');
    EXPECT_EQ(std::string(reference, 20), expected) << c.name;
  }
}

TEST_F(CalculatorWindowTest, CloseReturnsBlankAndLeavesTheReferenceAlone) {
  char reference[20];
  std::memset(reference, '#', sizeof reference);
  CalculatorArguments arguments;
  arguments.result = reference;
  arguments.result_length = sizeof reference;
  EXPECT_EQ(Run("CalculatorTpl", "select ButtonQueue 3 1\nclick \"Close\"\n", arguments), "");
  EXPECT_EQ(std::string(reference, 20), std::string(20, '#'));
  // Esc closes as well.
  EXPECT_EQ(Run("CalculatorTpl", "select ButtonQueue 3 1\nkey Esc\n", arguments), "");
  EXPECT_EQ(std::string(reference, 20), std::string(20, '#'));
}

TEST_F(CalculatorWindowTest, StartValueIsShownAndCutTo15Characters) {
  struct Case {
    const char* start;
    const char* shown;
  } cases[] = {
      {"3.14159265", "3.14159265"}, {"", "0"}, {"12345678901234567890", "123456789012345"}, {"abc", "abc"}};
  for (const auto& c : cases) {
    CalculatorArguments arguments;
    arguments.start = c.start;
    std::string out;
    EXPECT_EQ(Run("CalculatorTpl", "print Display\nclick \"OK\"\n", arguments, &out), c.shown) << c.start;
    EXPECT_NE(out.find(std::string("Display: ") + c.shown + "\n"), std::string::npos) << out;
  }
}

TEST_F(CalculatorWindowTest, KeyboardTypesByCellsMovesWithArrowsAndConfirmsWithEnter) {
  // Digits and operators press their cells; arrows only move the highlight;
  // Space presses the highlighted cell; Enter confirms.
  std::string out;
  const std::string result = Run("CalculatorTpl",
                                 "key 1\nkey 2\nkey 0x6A\nkey 3\nkey 0xBB\nprint Display\n"  // 12 * 3 =
                                 "key Up\nkey Up\nprint Display\nprint ButtonQueue\n"        // = -> 4 (row 4)
                                 "key Space\nprint Display\nkey Enter\n",
                                 {}, &out);
  EXPECT_NE(out.find("Display: 36\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Display: 36\nButtonQueue: row 4 column 1: 4\nDisplay: 4\n"), std::string::npos) << out;
  EXPECT_EQ(result, "4");
  // Ctrl+C copies the display; Ctrl+V types a copied number in.
  ui::CurrentBackend().SetClipboardText("");
  EXPECT_EQ(Run("CalculatorTpl", "key 7\nkey 5\nkey C ctrl\nkey Delete\nkey V ctrl\nkey V ctrl\nkey Enter\n"),
            "7575");
  EXPECT_EQ(ui::CurrentBackend().ClipboardText(), "75");
}

TEST_F(CalculatorWindowTest, PositionIsRememberedPerProcedureAndCallerPositionWins) {
  // A move writes X and Y under the procedure's name.
  Run("CalculatorTpl", "move 37 55\nclick \"Close\"\n");
  EXPECT_EQ(platform::GetProfileString(kCalculatorIniFile, "CalculatorTpl", "X", ""), "37");
  EXPECT_EQ(platform::GetProfileString(kCalculatorIniFile, "CalculatorTpl", "Y", ""), "55");
  ui::Rect at;
  // The next open of the same procedure opens there, exactly.
  Run("CalculatorTpl", "click \"Close\"\n", {}, nullptr, nullptr);
  Run("CalculatorTpl", "sleep 1\n", {}, nullptr, [&] {
    at = OpenPosition();
    if (auto w = ui::FindOpenWindow("Calculator")) w->Close();
  });
  EXPECT_EQ(at.x, 37);
  EXPECT_EQ(at.y, 55);
  // Another procedure keeps its declared place.
  Run("Calculator3", "sleep 1\n", {}, nullptr, [&] {
    at = OpenPosition();
    if (auto w = ui::FindOpenWindow("Calculator")) w->Close();
  });
  EXPECT_EQ(at.x, 120);
  EXPECT_EQ(at.y, 40);
  // X = 1, Y = 1 from the caller ignores the file.
  CalculatorArguments corner;
  corner.x = 1;
  corner.y = 1;
  Run("CalculatorTpl", "sleep 1\n", corner, nullptr, [&] {
    at = OpenPosition();
    if (auto w = ui::FindOpenWindow("Calculator")) w->Close();
  });
  EXPECT_EQ(at.x, 1);
  EXPECT_EQ(at.y, 1);
}

TEST_F(CalculatorWindowTest, BadPositionEntriesOpenWhereTheDeclarationSays) {
  struct Case {
    const char* x;
    const char* y;
  } cases[] = {{"", ""}, {"abc", "10"}, {"-5", "20"}, {"99999999999", "30"}, {"5000", "3000"}, {"12x", "7"}};
  for (const auto& c : cases) {
    std::ofstream(IniPath()) << "[Other]\nX=3\n[CalculatorTpl]\nX=" << c.x << "\nY=" << c.y << "\n";
    ui::Rect at;
    Run("CalculatorTpl", "sleep 1\n", {}, nullptr, [&] {
      at = OpenPosition();
      if (auto w = ui::FindOpenWindow("Calculator")) w->Close();
    });
    EXPECT_EQ(at.x, 120) << c.x << "," << c.y;
    EXPECT_EQ(at.y, 40) << c.x << "," << c.y;
  }
  // A move rewrites this procedure's entries and leaves other sections be.
  Run("CalculatorTpl", "move 10 12\nclick \"Close\"\n");
  EXPECT_EQ(platform::GetProfileString(kCalculatorIniFile, "Other", "X", ""), "3");
  EXPECT_EQ(platform::GetProfileString(kCalculatorIniFile, "CalculatorTpl", "X", ""), "10");
}

}  // namespace
}  // namespace sums::app
