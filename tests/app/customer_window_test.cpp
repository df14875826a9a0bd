// The customer window end to end on the headless backend: the calculator's
// results select customer rows, other keys leave the list, the list scrolls
// by keys, wheel, scroll bar and thumb, keys typed on the list reach its
// locator, the sample customers fill a first start, and the selection
// rule's limits.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

#include "app/calculator_window.h"
#include "app/dictionary.h"
#include "app/sample_data.h"
#include "app/sumsdemo_windows.h"
#include "classes/error_manager.h"
#include "tests/app/app_test_support.h"
#include "ui/input.h"
#include "ui/native/headless/headless_backend.h"
#include "ui/script.h"
#include "ui/thread.h"
#include "ui/thread_internal.h"
#include "ui/window.h"
#include "ui/window_internal.h"

namespace sums::app {
namespace {

TEST(CustomerRow, DisplayIntegerPartLimitedToOneToTwentyFive) {
  struct Case {
    const char* display;
    int row;
  } cases[] = {{"7", 7},  {"12.25", 12}, {"100", 25}, {"25.9", 25}, {"0", 1}, {"0.5", 1},
               {"-3", 1}, {"E", 1},      {"", 1},     {"   ", 1},   {"3", 3}, {"99999999999999", 25}};
  for (const auto& c : cases) EXPECT_EQ(SelectedCustomerRow(c.display), c.row) << c.display;
}

// The cells of the four-column grid "MR M+ MC C / % R S I / 7 8 9 D /
// 4 5 6 * / 1 2 3 - / = 0 . +".
std::string Cell(char key) {
  switch (key) {
    case '1':
      return "5 1";
    case '2':
      return "5 2";
    case '3':
      return "5 3";
    case '4':
      return "4 1";
    case '5':
      return "4 2";
    case '6':
      return "4 3";
    case '7':
      return "3 1";
    case '8':
      return "3 2";
    case '9':
      return "3 3";
    case '0':
      return "6 2";
    case '.':
      return "6 3";
    case '+':
      return "6 4";
    case '-':
      return "5 4";
    case '*':
      return "4 4";
    case '=':
      return "6 1";
    case 'C':
      return "1 4";
    case 'R':
      return "2 2";  // square root
    case 'S':
      return "2 3";  // square
    default:
      return "";
  }
}

class CustomerWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    headless_ = test::UseHeadless();
    home_ = std::make_unique<test::ScratchHome>("customer_window");
    ASSERT_TRUE(home_->entered());
    ASSERT_TRUE(DeclareSumsdemoWindows());
    classes::GlobalErrors().Initialize();
  }
  void TearDown() override {
    ShutdownDictionary();
    classes::GlobalErrors().Shutdown();
    home_.reset();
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

  // What the customer list shows: the highlighted row, the customer number
  // on it, and where the thumb is.
  struct Highlight {
    int row = 0, id = 0, thumb = -1;
    bool operator==(const Highlight&) const = default;
  };
  // Drives the open customer window from a thread of its own, as a person
  // would, waiting after each action until the window has handled it and
  // whatever it posted to itself.
  class Driver {
   public:
    Driver(std::shared_ptr<ui::Window> window, ui::HeadlessBackend* headless)
        : window_(std::move(window)), headless_(headless) {}
    // Runs `fn` on the window's thread inside its loop and waits for it.
    void OnWindow(const std::function<void()>& fn) {
      auto done = std::make_shared<std::promise<void>>();
      auto future = done->get_future();
      ASSERT_TRUE(ui::QueueWindowCall(window_->id(), [&fn, done] {
        fn();
        done->set_value();
      }));
      ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    }
    void Settle() {
      for (int i = 0; i < 100; ++i) {
        bool idle = false;
        OnWindow([&] {
          std::lock_guard<std::mutex> lock(ui::Threads().mutex);
          idle = ui::WindowAccess::state(*window_).queue.empty();
        });
        if (idle) return;
      }
      ADD_FAILURE() << "the window never became idle";
    }
    void Input(const ui::InputEvent& in) {
      ui::DeliverInput(window_->id(), in);
      Settle();
    }
    void Key(ui::KeyCode key) {
      ui::InputEvent in;
      in.kind = ui::InputEvent::Key;
      in.key = key & 0xFF;
      in.mods = key & (ui::key::Shift | ui::key::Ctrl | ui::key::Alt);
      Input(in);
    }
    void Click(int x, int y, int button = 1, bool twice = false) {
      ui::InputEvent in;
      in.kind = ui::InputEvent::MouseDown;
      in.x = x;
      in.y = y;
      in.button = button;
      in.double_click = twice;
      ui::DeliverInput(window_->id(), in);
      in.kind = ui::InputEvent::MouseUp;
      Input(in);
    }
    void ClickCell(int row, int button = 1, bool twice = false) {
      int x = 0, y = 0;
      bool found = false;
      OnWindow([&] { found = window_->CellPixels(kList, row, 1, &x, &y); });
      ASSERT_TRUE(found) << "row " << row;
      Click(x, y, button, twice);
    }
    ui::Rect List() {
      ui::Rect r;
      OnWindow([&] { r = window_->ControlPixels(kList); });
      return r;
    }
    ui::Rect Thumb() {
      ui::WindowView view;
      OnWindow([&] { EXPECT_TRUE(headless_->View(window_->id(), &view)); });
      return view.controls.at(0).thumb;
    }
    // A point on the scroll bar, `y` pixels from its top (negative: from
    // its bottom).
    void ClickBar(int y) {
      const ui::Rect r = List();
      Click(r.x + r.width - 6, y >= 0 ? r.y + y : r.y + r.height + y);
    }
    void Wheel(int notches) {
      const ui::Rect r = List();
      ui::InputEvent in;
      in.kind = ui::InputEvent::Wheel;
      in.x = r.x + 20;
      in.y = r.y + 40;
      in.wheel = notches;
      Input(in);
    }
    // Takes the thumb by its middle and lets it go with its top at `top`
    // pixels into its track (the track's room: 0 .. Room()).
    void DragThumb(int top) {
      const ui::Rect t = Thumb();
      const int x = t.x + t.width / 2, grab = t.y + t.height / 2;
      const int to = TrackTop() + top + (grab - t.y);
      ui::InputEvent in;
      in.kind = ui::InputEvent::MouseDown;
      in.x = x;
      in.y = grab;
      ui::DeliverInput(window_->id(), in);
      in.kind = ui::InputEvent::MouseMove;
      in.y = to;
      ui::DeliverInput(window_->id(), in);
      in.kind = ui::InputEvent::MouseUp;
      Input(in);
    }
    int TrackTop() { return List().y + 1 + ui::kScrollBarWidth; }
    int Room() { return List().height - 2 - 2 * ui::kScrollBarWidth - Thumb().height; }
    Highlight Now() {
      Highlight h;
      OnWindow([&] {
        h.row = static_cast<int>(ui::GetPropertyNumber(kList, ui::prop::Selection));
        h.thumb = static_cast<int>(ui::GetPropertyNumber(kList, ui::prop::Thumb));
        const ui::ControlState* c = window_->Control(kList);
        if (c && c->source && h.row >= 1 && h.row <= c->source->Rows())
          h.id = std::atoi(c->source->Cell(h.row - 1, 0).c_str());
      });
      return h;
    }
    int VisibleRows() {
      int n = 0;
      OnWindow([&] { n = static_cast<int>(ui::GetPropertyNumber(kList, ui::prop::VisibleRows)); });
      return n;
    }
    int Focused() {
      int f = 0;
      OnWindow([&] { f = window_->FocusedField(); });
      return f;
    }
    std::string Script(const std::string& text) {
      std::ostringstream printed;
      ui::ScriptPlayer play(printed, 5000);
      std::string why;
      EXPECT_TRUE(play.Play("wait \"a Window\"\n" + text, &why)) << why;
      Settle();
      return printed.str();
    }

   private:
    std::shared_ptr<ui::Window> window_;
    ui::HeadlessBackend* headless_;
  };
  // Opens the customer window and runs `steps` against it from a thread of
  // their own; the window is closed afterwards.
  void Drive(const std::function<void(Driver&)>& steps) {
    std::thread player([&] {
      std::shared_ptr<ui::Window> w;
      for (int i = 0; i < 1000 && !(w = ui::FindOpenWindow("a Window")); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (!w) {
        ADD_FAILURE() << "the customer window did not open";
        return;
      }
      Driver driver(w, headless_);
      driver.Settle();
      steps(driver);
      w->Close();
    });
    CallPartOfWindow();
    ui::WithoutRuntimeLock([&] { player.join(); });
  }
  void StartWithSampleCustomers() {
    SetSampleDataEnabled(true);
    StartDictionary();  // a first start: the sample customers are loaded
    SetSampleDataEnabled(false);
  }

  static constexpr int kList = 1;
  std::unique_ptr<test::ScratchHome> home_;
  ui::HeadlessBackend* headless_ = nullptr;
};

TEST_F(CustomerWindowTest, CalculationsSelectTheCustomerWithThatNumber) {
  StartWithSampleCustomers();
  const std::string printed = Run(Keys("3+4=") + Keys("C3*4=") + Keys("C10*10=") + Keys("C5-5=") +
                                  Keys("C9R") + Keys("C3.5S") + Keys("C") + Keys("8") + Keys("+"));
  // 7, 12, 25 (1 0 * 1 0 = 100, limited to 25), 1, 3, 12 (12.25), C -> 1;
  // then typing 8 and pressing + leave the list on row 1.
  EXPECT_EQ(Rows(printed), (std::vector<int>{7, 12, 25, 1, 3, 12, 1, 1, 1})) << printed;
  // The highlighted row shows the customer with that number.
  EXPECT_NE(printed.find("BrowseQueue: row 7 column 1:              7\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("BrowseQueue: row 25 column 1:             25\n"), std::string::npos) << printed;
}

TEST_F(CustomerWindowTest, ListScrollsByKeysWheelScrollBarAndThumb) {
  StartWithSampleCustomers();  // 44 customers, numbered 1 to 44
  using namespace ui::key;
  Drive([&](Driver& d) {
    ASSERT_EQ(d.VisibleRows(), 25);
    ASSERT_EQ(d.Focused(), kList);  // the first field has the focus
    struct Step {
      const char* what;
      std::function<void()> act;
      Highlight then;  // row, customer, thumb
    };
    // A page down from the first page reads the 19 rows left and moves the
    // highlight by the 6 it could not read.
    const std::vector<Step> steps = {
        {"opened", [] {}, {1, 1, 0}},
        {"Down", [&] { d.Key(Down | Extended); }, {2, 2, 0}},
        {"PageDown", [&] { d.Key(PageDown | Extended); }, {8, 27, 100}},
        {"Ctrl+Home", [&] { d.Key(Home | Extended | Ctrl); }, {1, 1, 0}},
        {"Ctrl+End", [&] { d.Key(End | Extended | Ctrl); }, {25, 44, 100}},
        {"wheel away", [&] { d.Wheel(1); }, {22, 41, 100}},
        {"bar's up arrow", [&] { d.ClickBar(5); }, {21, 40, 100}},
        {"Up at the first row slides",
         [&] {
           for (int i = 0; i < 21; ++i) d.Key(Up | Extended);
         },
         {1, 19, 50}},
        {"thumb to the top", [&] { d.DragThumb(-50); }, {1, 1, 0}},
        {"wheel towards", [&] { d.Wheel(-1); }, {4, 4, 0}},
        {"bar's down arrow", [&] { d.ClickBar(-5); }, {5, 5, 0}},
        {"track below the thumb", [&] { d.ClickBar(-40); }, {11, 30, 100}},
        {"thumb to 50: nothing", [&] { d.DragThumb(d.Room() / 2); }, {11, 30, 100}},
        {"thumb above 50: page up", [&] { d.DragThumb(d.Room() / 4); }, {5, 5, 0}},
        {"thumb below 50: page down", [&] { d.DragThumb(d.Room() * 3 / 4); }, {11, 30, 100}},
        {"thumb to the bottom",
         [&] {
           d.Key(Home | Extended | Ctrl);
           d.DragThumb(d.Room() + 50);
         },
         {25, 44, 100}},
    };
    for (const auto& step : steps) {
      step.act();
      const Highlight now = d.Now();
      EXPECT_EQ(now, step.then) << step.what << ": row " << now.row << ", customer " << now.id << ", thumb "
                                << now.thumb;
    }
  });
}

TEST_F(CustomerWindowTest, KeysOnTheListLocateAndOnTheCalculatorCalculate) {
  StartWithSampleCustomers();
  using namespace ui::key;
  Drive([&](Driver& d) {
    ASSERT_EQ(d.Focused(), kList);
    d.Key('3');  // the step locator on the customer number
    EXPECT_EQ(d.Now().id, 3);
    d.Key(Pad0 + 1);
    EXPECT_EQ(d.Now(), (Highlight{1, 1, 0}));
    d.Key(Pad0 + 9);
    EXPECT_EQ(d.Now().id, 9);
    EXPECT_NE(d.Script("print Display\n").find("Display: 0\n"), std::string::npos);  // untouched
    // The calculator with the focus gets the keys: 7 then 5 make 75, and
    // the list stays on customer 9.
    d.Script("select ButtonQueue 3 1\n");
    EXPECT_NE(d.Focused(), kList);
    d.Key('5');
    EXPECT_NE(d.Script("print Display\n").find("Display: 75\n"), std::string::npos);
    EXPECT_EQ(d.Now().id, 9);
    // "=" gives 75, so the list selects its last row (25).
    d.Key(Equal);
    EXPECT_EQ(d.Now().row, 25);
  });
}

TEST_F(CustomerWindowTest, RightAndDoubleClicksHighlightTheRowUnderTheMouse) {
  StartWithSampleCustomers();
  Drive([&](Driver& d) {
    d.ClickCell(6, 2);  // right button: the row under the mouse, no menu (no buttons to mimic)
    EXPECT_EQ(d.Now(), (Highlight{6, 6, 0}));
    // A double click asks for a change; the program has no update procedure,
    // so the request is cancelled and the window stays as it was.
    d.ClickCell(9, 1, true);
    EXPECT_EQ(d.Now(), (Highlight{9, 9, 0}));
    EXPECT_TRUE(ui::FindOpenWindow("a Window"));
    // Toolbar navigation reaches the browse as the scroll events its target
    // posts to the list.
    d.OnWindow([] { ui::PostEvent(ui::event::PageDown, kList); });
    d.Settle();
    EXPECT_EQ(d.Now(), (Highlight{15, 34, 100}));
  });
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
