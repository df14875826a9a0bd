/*
 * Runs the program's two window procedures: the application frame and the demonstration window,
 * both WindowController subclasses that extend the base Initialize, Shutdown and HandleAccepted.
 * Each starts through CommonInitialize, which pushes its name on the error manager's stack and
 * consumes the global request. Each pops that name in Shutdown, but only when the base shutdown
 * returns GoOn. Accepted fields become actions: the frame starts the demonstration thread or a
 * calculator, and the demonstration window maps each button's field number to a calculator variant
 * and its arguments.
 */
#include "app/main_frame.h"

#include "app/calculator_window.h"
#include "app/sumsdemo_windows.h"
#include "classes/error_manager.h"
#include "classes/toolbar_manager.h"
#include "classes/window_controller.h"
#include "ui/thread.h"
#include "ui/window.h"

namespace sums::app {

namespace {

// A function-local static holds the procedure SetPartOfWindowProcedure registers. An empty
// function means nothing is registered.
std::function<void()>& PartOfWindow() {
  static std::function<void()> procedure;
  return procedure;
}

using classes::Level;

// The common start of a window procedure: its name on the error manager's
// stack, the request, the base operation, the usual fields and the toolbar.
Level CommonInitialize(classes::WindowController& procedure, const char* name,
                       classes::ToolbarManager* toolbar) {
  classes::GlobalErrors().TrackProcedure(name, false);
  procedure.REQUEST = classes::GlobalRequest;
  // When the base Initialize returns anything but GoOn, that level goes back to the caller at
  // once, and GlobalRequest and GlobalResponse keep their values.
  if (const Level level = procedure.WindowController::Initialize(); level != Level::GoOn) return level;
  procedure.FIRSTFIELD = 1;
  procedure.VCRREQUEST = &classes::GlobalNavigationRequest;
  procedure.ERRORS = &classes::GlobalErrors();
  procedure.AddToolbar(toolbar);
  // The request was already copied into REQUEST, so clearing the globals here leaves them zero for
  // the next procedure only after initialisation has succeeded.
  classes::GlobalRequest = 0;
  classes::GlobalResponse = 0;
  return Level::GoOn;
}

class MainFrame : public classes::WindowController {
 public:
  Level Initialize() override {
    if (const Level level = CommonInitialize(*this, "Main", &toolbar_); level != Level::GoOn) return level;
    // Both procedures call DeclareSumsdemoWindows because it declares only once. A failed
    // declaration or open ends the procedure with Fatal.
    if (!DeclareSumsdemoWindows() || !Open("sumsdemo$sumsd001")) return Level::Fatal;
    OPENED = 1;
    // The frame presses its first button itself: the demonstration window
    // opens beside it at start-up.
    ui::PostEvent(ui::event::Accepted, -1);
    RegisterAlertKeys();
    return Level::GoOn;
  }

  Level Shutdown() override {
    const Level level = WindowController::Shutdown();
    if (level == Level::GoOn) classes::GlobalErrors().TrackProcedure("Main", true);
    return level;
  }

  Level HandleAccepted() override {
    const Level level = WindowController::HandleAccepted();
    // Toolbar buttons arrive as negative field numbers, -1 to -3 in the toolbar's declaration
    // order. Other fields need nothing beyond the base handler, whose level is returned in every
    // case.
    switch (ui::AcceptedField()) {
      case -1:
        // The demonstration runs on its own thread, so the frame keeps handling its events while
        // that window is open.
        ui::StartThread(DemonstrationWindow, kDemonstrationStack);
        break;
      case -2:
        CallCalculator("CalculatorTpl");
        break;
      case -3:
        // An empty std::function tests false, so with nothing registered CallPartOfWindow runs
        // instead.
        if (PartOfWindow()) {
          PartOfWindow()();
        } else {
          CallPartOfWindow();
        }
        break;
      default:
        break;
    }
    return level;
  }

 private:
  classes::ToolbarManager toolbar_;
};

class Demonstration : public classes::WindowController {
 public:
  Level Initialize() override {
    if (const Level level = CommonInitialize(*this, "aWindow", &toolbar_); level != Level::GoOn) return level;
    ui::Bindings bindings;
    // The entry named "aNumber" reads and writes this blank-padded buffer directly. Its 20-byte
    // size, not a terminator, bounds the text.
    bindings.BindString("aNumber", a_number_, sizeof a_number_);
    if (!DeclareSumsdemoWindows() || !Open("sumsdemo$sumsd006", bindings)) return Level::Fatal;
    OPENED = 1;
    RegisterAlertKeys();
    return Level::GoOn;
  }

  Level Shutdown() override {
    const Level level = WindowController::Shutdown();
    if (level == Level::GoOn) classes::GlobalErrors().TrackProcedure("aWindow", true);
    return level;
  }

  Level HandleAccepted() override {
    const Level level = WindowController::HandleAccepted();
    CalculatorArguments arguments;
    const char* calculator = nullptr;
    // These numbers follow the order of controls in the "sumsdemo$sumsd006" declaration, so
    // reordering those controls changes which variant a button starts. Texts, pictures and the
    // entry leave calculator null.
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
        // Field 15 hands the calculator the bound buffer, so the chosen number is written straight
        // into aNumber and shown by the Refresh below.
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
    // An unmatched field leaves calculator null, so no calculator opens.
    if (calculator) {
      LoadBrowseSelections();
      CallCalculator(calculator, arguments);
      // Shows what a lookup returned.
      Refresh(0);
    }
    return level;
  }

 private:
  // Twenty spaces rather than zeros, because the field is blank-padded and has no terminating
  // byte.
  char a_number_[20] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                        ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  classes::ToolbarManager toolbar_;
};

}  // namespace

void Main() {
  MainFrame frame;
  // The Execute result becomes the global response for whoever ran the procedure.
  classes::GlobalResponse = frame.Execute();
}

void DemonstrationWindow() {
  Demonstration demonstration;
  classes::GlobalResponse = demonstration.Execute();
}

void SetPartOfWindowProcedure(std::function<void()> procedure) {
  PartOfWindow() = std::move(procedure);
}

}  // namespace sums::app
