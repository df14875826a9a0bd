// The customer window end to end on the headless backend: the calculator's
// results select customer rows, other keys leave the list, the sample
// customers fill a first start, and the selection rule's limits.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <thread>

#include "app/calculator_window.h"
#include "app/dictionary.h"
#include "app/sample_data.h"
#include "app/sumsdemo_windows.h"
#include "classes/error_manager.h"
#include "ui/native/headless/headless_backend.h"
#include "ui/script.h"
#include "ui/thread.h"
#include "ui/window.h"

namespace sums::app {
namespace {

TEST(CustomerRow, DisplayIntegerPartLimitedToOneToTwentyFive) {
  struct Case {
    const char* display;
    int row;
  } cases[] = {{"7", 7}, {"12.25", 12}, {"100", 25}, {"25.9", 25}, {"0", 1}, {"0.5", 1},
               {"-3", 1}, {"E", 1},      {"", 1},     {"   ", 1},   {"3", 3}, {"99999999999999", 25}};
  for (const auto& c : cases) EXPECT_EQ(SelectedCustomerRow(c.display), c.row) << c.display;
}

// The cells of the four-column grid "MR M+ MC C / % R S I / 7 8 9 D /
// 4 5 6 * / 1 2 3 - / = 0 . +".
std::string Cell(char key) {
  switch (key) {
    case '1': return "5 1";
    case '2': return "5 2";
    case '3': return "5 3";
    case '4': return "4 1";
    case '5': return "4 2";
    case '6': return "4 3";
    case '7': return "3 1";
    case '8': return "3 2";
    case '9': return "3 3";
    case '0': return "6 2";
    case '.': return "6 3";
    case '+': return "6 4";
    case '-': return "5 4";
    case '*': return "4 4";
    case '=': return "6 1";
    case 'C': return "1 4";
    case 'R': return "2 2";  // square root
    case 'S': return "2 3";  // square
    default: return "";
  }
}

class CustomerWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::AttachFirstThread();
    ui::SetBackend(std::make_unique<ui::HeadlessBackend>());
    dir_ = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/sums_customer_window_" +
           std::to_string(::getpid());
    std::system(("rm -rf '" + dir_ + "' && mkdir -p '" + dir_ + "'").c_str());
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    old_cwd_ = cwd;
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    setenv("SUMSDEMO_HOME", dir_.c_str(), 1);
    ASSERT_TRUE(DeclareSumsdemoWindows());
    classes::GlobalErrors().Initialize();
  }
  void TearDown() override {
    ShutdownDictionary();
    classes::GlobalErrors().Shutdown();
    (void)!chdir(old_cwd_.c_str());
  }

  // Plays `script` against the customer window; returns what it printed.
  std::string Run(const std::string& script) {
    std::ostringstream printed;
    bool played = false;
    std::string why;
    std::thread player([&] {
      ui::ScriptPlayer play(printed, 5000);
      played = play.Play("wait \"a Window\"\n" + script + "click \"Close\"\n", &why);
      if (!played)
        if (auto w = ui::FindOpenWindow("a Window")) w->Close();
    });
    CallPartOfWindow();
    ui::WithoutRuntimeLock([&] { player.join(); });
    EXPECT_TRUE(played) << why;
    return printed.str();
  }
  static std::string Keys(const std::string& keys) {
    std::string s;
    for (char k : keys) s += "select ButtonQueue " + Cell(k) + "\n";
    return s + "print BrowseQueue\n";
  }
  // The highlighted row of each "print BrowseQueue" line.
  static std::vector<int> Rows(const std::string& printed) {
    std::vector<int> rows;
    std::istringstream in(printed);
    std::string line;
    while (std::getline(in, line)) {
      auto at = line.find("BrowseQueue: row ");
      if (at != std::string::npos) rows.push_back(std::atoi(line.c_str() + at + 17));
    }
    return rows;
  }

  std::string dir_, old_cwd_;
};

TEST_F(CustomerWindowTest, CalculationsSelectTheCustomerWithThatNumber) {
  SetSampleDataEnabled(true);
  StartDictionary();  // a first start: the sample customers are loaded
  SetSampleDataEnabled(false);
  const std::string printed =
      Run(Keys("3+4=") + Keys("C3*4=") + Keys("C10*10=") + Keys("C5-5=") + Keys("C9R") + Keys("C3.5S") +
          Keys("C") + Keys("8") + Keys("+"));
  // 7, 12, 25 (1 0 * 1 0 = 100, limited; the list holds 12 rows, so its
  // last row), 1, 3, 12 (12.25), C -> 1; then typing 8 and pressing +
  // leave the list on row 1.
  EXPECT_EQ(Rows(printed), (std::vector<int>{7, 12, 12, 1, 3, 12, 1, 1, 1})) << printed;
  // The highlighted row shows the customer with that number.
  EXPECT_NE(printed.find("BrowseQueue: row 7 column 1:              7\n"), std::string::npos) << printed;
}

TEST_F(CustomerWindowTest, EmptyCustomerFileLeavesTheListEmptyAndTheCalculatorWorking) {
  SetSampleDataEnabled(false);
  StartDictionary();
  const std::string printed = Run(Keys("3+4=") + "print Display\n");
  EXPECT_NE(printed.find("Display: 7"), std::string::npos) << printed;
}

TEST(SampleData, FillsOnlyAMissingFile) {
  std::string dir = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/sums_sample_" +
                    std::to_string(::getpid());
  std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str());
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  EXPECT_GE(FillSampleData(), 40);
  EXPECT_EQ(FillSampleData(), 0);  // there already: left alone
  (void)!chdir(cwd);
}

}  // namespace
}  // namespace sums::app
