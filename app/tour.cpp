#include "app/tour.h"

#include "app/sumsdemo_windows.h"

namespace sums::app {

namespace {

struct Step {
  const char* file;
  const char* calculator;
  int button;        // the demonstration window's button that opens it
  const char* keys;  // script lines typing a calculation
};

// Keys: 0x6B keypad plus, 0x6A keypad times, 0x6F keypad divide, 0xBB "=".
const Step kSteps[] = {
    {"calculator-tpl.png", "CalculatorTpl", 1, "key 1\nkey 2\nkey 0x6A\nkey 3\nkey 0xBB\n"},
    {"calculator3.png", "Calculator3", 2, "key 7\nkey 0x6B\nkey 8\nkey 0xBB\n"},
    {"calculator6.png", "Calculator6", 3, "key 9\nkey 9\nkey 0x6F\nkey 4\nkey 0xBB\n"},
    {"calculator8.png", "Calculator8", 4, "key 1\nkey 0x6E\nkey 5\nkey 0x6A\nkey 4\nkey 0xBB\n"},
    {"calculator-changed-order.png", "CalculatorChangedOrder", 24,
     "key 4\nkey 2\nkey 0x6B\nkey 8\nkey 0xBB\n"},
    {"calculator-comic.png", "CalculatorComic", 25, "key 7\nkey 0x6A\nkey 6\nkey 0xBB\n"},
    {"calculator-des1.png", "CalculatorDes1", 26, "key 2\nkey 5\nkey 6\n"},
    {"calculator-des2.png", "CalculatorDes2", 27, "key 3\nkey 0x6E\nkey 5\nkey 0x6A\nkey 2\nkey 0xBB\n"},
    {"calculator-des3.png", "CalculatorDes3", 28, "key 1\nkey 0\nkey 0x6B\nkey 5\nkey 0xBB\n"},
};

std::string Quote(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::vector<TourShot> TourShots() {
  std::vector<TourShot> shots = {{"main.png", ""}, {"demo.png", ""}};
  for (const auto& s : kSteps) shots.push_back({s.file, s.calculator});
  shots.push_back({"calculator-pi.png", "CalculatorTpl"});
  shots.push_back({"lookup.png", ""});
  shots.push_back({"customer-window.png", ""});
  shots.push_back({"customer-window-scrolled.png", ""});
  shots.push_back({"frame-toolbar.png", ""});
  return shots;
}

std::string TourScript(const std::string& folder) {
  const std::string frame = Quote(kFrameTitle), demo = Quote(kDemoTitle), calc = Quote(kCalculatorTitle);
  auto shot = [&](const std::string& file) { return "screenshot " + Quote(folder + "/" + file) + "\n"; };
  std::string s;
  s += "wait " + frame + "\n" + shot("main.png");
  s += "wait " + demo + "\n" + shot("demo.png");
  for (const auto& step : kSteps) {
    s += "wait " + demo + "\nclick " + std::to_string(step.button) + "\nwait " + calc + "\n";
    s += step.keys;
    s += shot(step.file);
    s += "key Esc\nwaitclose " + calc + "\n";
  }
  // Primed with Pi.
  s += "wait " + demo + "\nclick 18\nwait " + calc + "\n" + shot("calculator-pi.png") +
       "key Esc\nwaitclose " + calc + "\n";
  // The lookup: the confirmed value lands in the demonstration window.
  s += "wait " + demo + "\nclick 15\nwait " + calc +
       "\nkey 4\nkey 2\nkey 0x6E\nkey 5\nclick \"OK\"\nwaitclose " + calc + "\nwait " + demo + "\n" +
       shot("lookup.png");
  // The customer window: 5 * 5 = selects the 25th customer; then the list,
  // given the focus, pages down past the sample customers' end and moves up.
  s += "wait " + frame + "\nclick \"Part of a Window\"\nwait \"a Window\"\n" +
       "select ButtonQueue 4 2\nkey 0x6A\nkey 5\nkey 0xBB\n" + shot("customer-window.png") +
       "select BrowseQueue 25 1\nkey PageDown\nkey Up\nkey Up\nkey Up\n" +
       shot("customer-window-scrolled.png") + "key Esc\nwaitclose \"a Window\"\n";
  // The frame's navigation toolbar serving the customer window's browse,
  // with the tip of the button the pointer rests on.
  s += "wait " + frame + "\nclick \"Part of a Window\"\nwait \"a Window\"\nwait " + frame +
       "\nhover 2008\ntip\n" + shot("frame-toolbar.png") + "wait \"a Window\"\nclick \"Close\"\n" +
       "waitclose \"a Window\"\n";
  return s;
}

}  // namespace sums::app
