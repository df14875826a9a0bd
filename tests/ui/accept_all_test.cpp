// The accept-all pass: every entry accepted again, then EVENT:Completed,
// unless a control is selected on the way (a field that failed its check).
#include <gtest/gtest.h>

#include "tests/ui/ui_test_support.h"

namespace sums::ui {
namespace {

class AcceptAll : public test::WindowTest {};

// Opening the window selects control 0 and posts a Notify in the same step, so the pass runs
// before Notify stops the loop. Each Accepted or Completed is recorded with its field number and
// the AcceptAll property, which reads 1 during the pass. When the rejected field is selected
// again, the pass ends with no Completed and no later Accepted, and the property reads 0
// afterwards.
TEST_F(AcceptAll, SelectingAControlDuringThePassEndsItWithoutCompletion) {
  struct Case {
    const char* label;
    int reject_field;  // selected again when its Accepted arrives; 0 none
    std::vector<std::string> expected;
  } cases[] = {
      {"complete pass", 0,
       {"EVENT:Accepted 1 pass 1", "EVENT:Accepted 2 pass 1", "EVENT:Completed 0 pass 1"}},
      {"first entry fails", 1, {"EVENT:Accepted 1 pass 1"}},
      {"second entry fails", 2, {"EVENT:Accepted 1 pass 1", "EVENT:Accepted 2 pass 1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    char a[8] = {}, b[8] = {};
    Bindings bindings;
    bindings.BindString("a", a, sizeof a);
    bindings.BindString("b", b, sizeof b);
    auto w = OpenWindow(Parse(R"(
WINDOW "Pass" AT(0,0,120,60)
  ENTRY AT(5,5,60,10) USE(a)
  ENTRY AT(5,20,60,10) USE(b)
  BUTTON "OK" AT(5,40,40,14)
)"),
                        bindings);
    ASSERT_TRUE(w);
    std::vector<std::string> seen;
    // Only the first Accepted of the field selects it again, so a later Accepted of the same field
    // is just recorded.
    bool rejected = false;
    Accept([&] {
      const EventNumber e = CurrentEvent();
      if (e == event::OpenWindow) {
        Select(0);
        PostEvent(event::Notify);  // after the pass
        return LoopAction::Continue;
      }
      if (e == event::Notify) return LoopAction::Break;
      if (e == event::Accepted || e == event::Completed) {
        seen.push_back(EventName(e) + " " + std::to_string(CurrentField()) + " pass " +
                       std::to_string(GetPropertyNumber(0, prop::AcceptAll)));
        if (e == event::Accepted && CurrentField() == c.reject_field && !rejected) {
          rejected = true;
          Select(c.reject_field);
        }
      }
      return LoopAction::Continue;
    });
    EXPECT_EQ(seen, c.expected);
    EXPECT_EQ(GetPropertyNumber(0, prop::AcceptAll), 0);
    w->Close();
  }
}

}  // namespace
}  // namespace sums::ui
