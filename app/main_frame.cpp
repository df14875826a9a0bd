#include "app/main_frame.h"

#include "app/calculator_window.h"
#include "app/sumsdemo_windows.h"
#include "app/window_procedure.h"
#include "ui/thread.h"
#include "ui/window.h"

namespace sums::app {

namespace {

std::function<void()>& PartOfWindow() {
  static std::function<void()> procedure;
  return procedure;
}

class MainFrame : public WindowProcedure {
 public:
  int Initialize() override {
    PushProcedureName("Main");
    pushed_ = true;
    const int level = WindowProcedure::Initialize();
    if (level != kLevelBenign) return level;
    GlobalRequest() = 0;
    GlobalResponse() = 0;
    if (!DeclareSumsdemoWindows() || !OpenWindow("sumsdemo$sumsd001", {})) return kLevelFatal;
    // The frame presses its first button itself: the demonstration window
    // opens beside it at start-up.
    ui::PostEvent(ui::event::Accepted, -1);
    RegisterAlertKeys();
    return kLevelBenign;
  }

  int Shutdown() override {
    const int level = WindowProcedure::Shutdown();
    if (level == kLevelBenign && pushed_) {
      PopProcedureName();
      pushed_ = false;
    }
    return level;
  }

  int HandleAccepted() override {
    const int level = WindowProcedure::HandleAccepted();
    switch (ui::AcceptedField()) {
      case -1:
        ui::StartThread(DemonstrationWindow, kDemonstrationStack);
        break;
      case -2:
        CallCalculator("CalculatorTpl");
        break;
      case -3:
        if (PartOfWindow()) {
          PartOfWindow()();
        } else {
          ui::Message("The customer window with its built-in calculator is not built yet.",
                      "Part of a Window", 1);
        }
        break;
      default:
        break;
    }
    return level;
  }

 private:
  bool pushed_ = false;
};

class Demonstration : public WindowProcedure {
 public:
  int Initialize() override {
    PushProcedureName("aWindow");
    pushed_ = true;
    const int level = WindowProcedure::Initialize();
    if (level != kLevelBenign) return level;
    GlobalRequest() = 0;
    GlobalResponse() = 0;
    ui::Bindings bindings;
    bindings.BindString("aNumber", a_number_, sizeof a_number_);
    if (!DeclareSumsdemoWindows() || !OpenWindow("sumsdemo$sumsd006", bindings)) return kLevelFatal;
    RegisterAlertKeys();
    return kLevelBenign;
  }

  int Shutdown() override {
    const int level = WindowProcedure::Shutdown();
    if (level == kLevelBenign && pushed_) {
      PopProcedureName();
      pushed_ = false;
    }
    return level;
  }

  int HandleAccepted() override {
    const int level = WindowProcedure::HandleAccepted();
    CalculatorArguments arguments;
    const char* calculator = nullptr;
    switch (ui::AcceptedField()) {
      case 1:
        calculator = "CalculatorTpl";
        break;
      case 2:
        calculator = "Calculator3";
        break;
      case 3:
        calculator = "Calculator6";
        break;
      case 4:
        calculator = "Calculator8";
        break;
      case 24:
        calculator = "CalculatorChangedOrder";
        break;
      case 25:
        calculator = "CalculatorComic";
        break;
      case 26:
        calculator = "CalculatorDes1";
        break;
      case 27:
        calculator = "CalculatorDes2";
        break;
      case 28:
        calculator = "CalculatorDes3";
        break;
      case 15:
        calculator = "CalculatorTpl";
        arguments.result = a_number_;
        arguments.result_length = sizeof a_number_;
        break;
      case 18:
        calculator = "CalculatorTpl";
        arguments.start = "3.14159265";
        break;
      case 20:
        calculator = "CalculatorTpl";
        arguments.x = 1;
        arguments.y = 1;
        break;
      default:
        break;
    }
    if (calculator) {
      // No browses live in this window, so there are no selections to load
      // before the call; the refresh shows what a lookup returned.
      CallCalculator(calculator, arguments);
      Refresh();
    }
    return level;
  }

 private:
  char a_number_[20] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                        ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  bool pushed_ = false;
};

}  // namespace

void Main() {
  MainFrame frame;
  GlobalResponse() = frame.Execute();
}

void DemonstrationWindow() {
  Demonstration demonstration;
  GlobalResponse() = demonstration.Execute();
}

void SetPartOfWindowProcedure(std::function<void()> procedure) {
  PartOfWindow() = std::move(procedure);
}

}  // namespace sums::app
