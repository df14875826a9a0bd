/*
 * Checks the error manager from loading its message table to showing boxes and ending the program.
 * Each test starts with the runtime error state cleared and the manager initialized, and a
 * scripted message box provider records every box and supplies its answers. The helper loads one
 * extra entry and substitutes its text, which exercises the lookup and placeholder paths together.
 * Tests that end the process run in a child, where a provider prints each box to stderr so the
 * exit message can be matched against the expected text.
 */
#include "classes/error_manager.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "platform/message_box.h"
#include "platform/process.h"
#include "runtime/error.h"

namespace sums::classes {
namespace {

using platform::MessageIcon;
using platform::ScriptedMessageBoxes;

class ErrorManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The runtime error is cleared before Initialize so that no state left by an earlier test
    // reaches the captured error or the %Error placeholders.
    ClearError();
    errors.Initialize();
  }
  void TearDown() override {
    errors.Shutdown();
    ClearError();
  }
  // Loads one extra entry and returns its text after substitution.
  std::string Substituted(std::uint16_t id, const std::string& text) {
    (void)errors.LoadErrorTable(EncodeErrorTable({{id, "T", text, Severity::Notify}}));
    // The load result is discarded because only the substituted text matters here. Since a later
    // entry wins the lookup, an id that repeats a built-in one hides the built-in entry.
    return errors.SubstitutePlaceholders(errors.FindError(id));
  }
  ErrorManager errors;
};

TEST_F(ErrorManagerTest, BuiltInTableLoadsAllEntriesInStoredOrder) {
  // The built-in table holds 40 entries and keeps its stored order rather than sorting by id:
  // index 0 is id 27 and index 39 is id 41.
  ASSERT_EQ(errors.EntryCount(), 40u);
  EXPECT_EQ(errors.Entry(0).id, 27);
  EXPECT_EQ(errors.Entry(0).title, "Invalid Key");
  EXPECT_EQ(errors.Entry(1).fatality, Severity::Fatal);
  EXPECT_EQ(errors.Entry(39).id, 41);
  EXPECT_EQ(errors.Entry(38).fatality, Severity::ProgramError);
  // The stored form is what EncodeErrorTable writes for the loaded entries.
  std::vector<ErrorEntry> loaded;
  for (std::size_t i = 0; i < errors.EntryCount(); ++i) loaded.push_back(errors.Entry(i));
  const auto stored = BuiltInErrorTable();
  // Re-encoding the loaded entries reproduces the stored bytes exactly, so loading neither drops
  // nor reorders any field.
  EXPECT_EQ(EncodeErrorTable(loaded), std::vector<std::uint8_t>(stored.begin(), stored.end()));
}

TEST_F(ErrorManagerTest, TruncatedTablesLoadTheWholeEntriesOnly) {
  const auto stored = BuiltInErrorTable();
  std::size_t last_count = 0;
  // Every prefix shorter than 200 bytes reports an incomplete table. The entry count never falls
  // as the cut grows, which shows that a partial trailing entry is dropped rather than
  // half-loaded.
  for (std::size_t cut = 0; cut < 200; ++cut) {
    ErrorManager fresh;
    fresh.Shutdown();
    const bool whole = fresh.LoadErrorTable(stored.first(cut));
    EXPECT_FALSE(whole) << "cut at " << cut;
    EXPECT_GE(fresh.EntryCount(), last_count) << "cut at " << cut;
    last_count = fresh.EntryCount();
  }
  EXPECT_GT(last_count, 0u);
}

TEST_F(ErrorManagerTest, PlaceholdersAreWholeNamesReplacedOnce) {
  // Here no file error is set, so %FileError and %FileErrorCode become empty and %Procedure is
  // empty too. Names match whatever their case, only whole names are replaced ("%Files" and
  // "%Fieldx" stay), and "%%", unknown names and a lone "%" pass through unchanged.
  errors.SetFileName("CUSTOMER");
  errors.SetFieldName("CUS:NAME");
  SetError(35);
  errors.CaptureRuntimeError();
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"%File|%FileError|%FileErrorCode", "CUSTOMER||"},
      {"%file %FILE", "CUSTOMER CUSTOMER"},
      {"%Error/%ErrorCode/%ErrorText", "Record Not Found/35/Record Not Found (35)"},
      {"%Files %Fieldx %Field.", "%Files %Fieldx CUS:NAME."},
      {"100%% %Procedure|", "100%% |"},
      {"%Unknown %", "%Unknown %"},
  };
  // Each case gets its own id, counting up from 900, so no case's entry shadows another's.
  std::uint16_t id = 900;
  for (const auto& c : cases) {
    EXPECT_EQ(Substituted(id++, c.text), c.expected) << c.text;
  }
  // A value holding placeholders is inserted as it is, never searched again.
  errors.SetFileName("%File%Message%Field");
  errors.SetFieldName("%Procedure");
  EXPECT_EQ(Substituted(950, "[%File] [%Field]"), "[%File%Message%Field] [%Procedure]");
  // Long results are cut to the work buffer.
  errors.SetFileName(std::string(300, 'x'));
  std::string many;
  for (int i = 0; i < 20; ++i) many += "%File";
  EXPECT_EQ(Substituted(951, many).size(), kMessageBuffer);
}

TEST_F(ErrorManagerTest, ErrorTextShowsTheDriversTextForCode90) {
  ScriptedMessageBoxes boxes;
  errors.SetFileName("GOODS");
  // For code 90, %ErrorText shows the driver's own text with the OS code ("Access Denied (5)").
  // For code 33 it uses the table's text for that code.
  SetErrorWithOsError(90, 5);
  EXPECT_EQ(errors.Raise(25), Level::Notify);
  SetError(33);
  EXPECT_EQ(errors.Raise(25), Level::Notify);
  auto shown = boxes.Shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].text,
            "An error (Access Denied (5)) was experienced when making changes to the GOODS file.");
  EXPECT_EQ(shown[1].text,
            "An error (Record Not Available (33)) was experienced when making changes to the GOODS file.");
  EXPECT_EQ(shown[1].title, "Record was not updated");
}

TEST_F(ErrorManagerTest, CapturedStateIsTheOneBeforeTheBox) {
  // A provider that changes the error state while the box is up.
  auto previous = platform::SetMessageBoxProvider([](const platform::MessageBoxRequest&) {
    SetError(2);
    return platform::kButtonOk;
  });
  SetError(35);
  errors.SetFileName("F");
  (void)errors.Raise(19);
  EXPECT_EQ(errors.Captured().error_code, 35);
  platform::SetMessageBoxProvider(std::move(previous));
}

TEST_F(ErrorManagerTest, PreviousShowsTheEarlierEntryUnsubstituted) {
  errors.SetFileName("CUSTOMER");
  // Re-adding id 27 makes %Previous expand to the earlier entry's message. That text is inserted
  // unsubstituted, so its %File stays literal even though a file name is set.
  EXPECT_EQ(Substituted(27, "Again: %Previous"), "Again: %File key file is invalid. Key must be rebuilt.");
  // The later entry wins the lookup; an entry with no earlier one gets "".
  EXPECT_EQ(errors.Entry(errors.FindError(27)).message, "Again: %Previous");
  EXPECT_EQ(Substituted(960, "<%Previous>"), "<>");
}

TEST_F(ErrorManagerTest, ProcedureNamesArePerThread) {
  // Before any procedure is tracked, the name is empty.
  EXPECT_EQ(errors.CurrentProcedureName(), "");
  errors.TrackProcedure("Main", false);
  errors.TrackProcedure("CalculatorTpl", false);
  std::string seen_inside, seen_after_leave;
  // The table is loaded before the other thread looks its entry up.
  (void)errors.LoadErrorTable(EncodeErrorTable({{961, "T", "in %Procedure", Severity::Notify}}));
  // The second thread starts with an empty stack of its own. Leaving its only procedure empties
  // that stack again, and the main thread's stack is left alone.
  std::thread other([&] {
    errors.TrackProcedure("PartOfWindow", false);
    seen_inside = errors.SubstitutePlaceholders(errors.FindError(961));
    errors.TrackProcedure("PartOfWindow", true);
    seen_after_leave = errors.CurrentProcedureName();
  });
  other.join();
  EXPECT_EQ(seen_inside, "in PartOfWindow");
  EXPECT_EQ(seen_after_leave, "");
  EXPECT_EQ(errors.CurrentProcedureName(), "CalculatorTpl");
  errors.TrackProcedure("CalculatorTpl", true);
  EXPECT_EQ(errors.CurrentProcedureName(), "Main");
  errors.TrackProcedure("Main", true);
  errors.TrackProcedure("Main", true);  // nothing left to remove
  EXPECT_EQ(errors.CurrentProcedureName(), "");
}

TEST_F(ErrorManagerTest, EverySeverityShowsItsBoxAndReturnsItsLevel) {
  // Each row lists a severity, the scripted answer, the level expected back, whether a box
  // appears, and its buttons, icon and default. Question and Cancel behave the same way: Yes goes
  // on and No cancels. Silent shows nothing and goes on.
  struct Case {
    Severity severity;
    unsigned answer;
    Level level;
    bool shown;
    unsigned buttons;
    MessageIcon icon;
    unsigned default_button;
  } cases[] = {
      {Severity::Silent, 0, Level::GoOn, false, 0, MessageIcon::kNone, 0},
      {Severity::Question, platform::kButtonYes, Level::GoOn, true, 6, MessageIcon::kQuestion, 2},
      {Severity::Question, platform::kButtonNo, Level::Cancelled, true, 6, MessageIcon::kQuestion, 2},
      {Severity::Cancel, platform::kButtonYes, Level::GoOn, true, 6, MessageIcon::kQuestion, 2},
      {Severity::Cancel, platform::kButtonNo, Level::Cancelled, true, 6, MessageIcon::kQuestion, 2},
      {Severity::Notify, platform::kButtonOk, Level::Notify, true, 1, MessageIcon::kExclamation, 1},
  };
  std::uint16_t id = 970;
  for (const auto& c : cases) {
    (void)errors.LoadErrorTable(EncodeErrorTable({{id, "Title", "Text %Message", c.severity}}));
    ScriptedMessageBoxes boxes({c.answer});
    // RaiseWithMessage fills %Message with "m", so the shown text is "Text m".
    EXPECT_EQ(errors.RaiseWithMessage(id, "m"), c.level) << "severity " << int(c.severity);
    auto shown = boxes.Shown();
    ASSERT_EQ(shown.size(), c.shown ? 1u : 0u) << "severity " << int(c.severity);
    if (c.shown) {
      EXPECT_EQ(shown[0].title, "Title");
      EXPECT_EQ(shown[0].text, "Text m");
      EXPECT_EQ(shown[0].buttons, c.buttons);
      EXPECT_EQ(shown[0].icon, c.icon);
      EXPECT_EQ(shown[0].default_button, c.default_button);
    }
    ++id;
  }
}

TEST_F(ErrorManagerTest, UnknownNumbersAndAskWithButtons) {
  ScriptedMessageBoxes boxes({platform::kButtonOk, platform::kButtonNo});
  // An id missing from the table still shows a box, "Unknown message 999" with an exclamation
  // icon, and returns Notify. It takes the first scripted answer.
  EXPECT_EQ(errors.Raise(999), Level::Notify);
  SetError(35);
  errors.CaptureRuntimeError();
  SetError(2);
  // Yes + No + Cancel with Cancel the default, the entry's severity ignored
  // and the error state not captured.
  EXPECT_EQ(errors.AskWithButtons(msg::SaveRecord, 0x46, 0x40), platform::kButtonNo);
  EXPECT_EQ(errors.Captured().error_code, 35);
  auto shown = boxes.Shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].text, "Unknown message 999");
  EXPECT_EQ(shown[0].icon, MessageIcon::kExclamation);
  EXPECT_EQ(shown[1].title, "Save Record");
  EXPECT_EQ(shown[1].buttons, 0x46u);
  EXPECT_EQ(shown[1].default_button, 0x40u);
  EXPECT_EQ(shown[1].icon, MessageIcon::kQuestion);
}

// The child counts every box on stderr; an exit routine prints the count, so
// a second ("Halt") box would show.
int g_boxes = 0;
// This is registered as an exit routine, so it runs only on a normal exit. The _Exit below skips
// it.
void PrintBoxCount() {
  std::fprintf(stderr, "boxes=%d\n", g_boxes);
}

// Runs inside the death-test child. Each box is counted and printed, and a fatal Raise is expected
// to end the process with code 0. If Raise returns instead, "returned" is printed and _Exit(7)
// ends the process without the count, which fails the match.
void RaiseFatalInChild(Severity severity) {
  // No halt handler installed: the manager still shows one box only.
  platform::RegisterExitRoutine(PrintBoxCount);
  platform::SetMessageBoxProvider([](const platform::MessageBoxRequest& r) {
    ++g_boxes;
    std::fprintf(stderr, "box [%s] %s\n", r.title.c_str(), r.text.c_str());
    return platform::kButtonOk;
  });
  ErrorManager errors;
  errors.Initialize();
  (void)errors.LoadErrorTable(EncodeErrorTable({{980, "Stop", "Cannot go on in %File.", severity}}));
  errors.SetFileName("GOODS");
  (void)errors.Raise(980);
  std::fprintf(stderr, "returned\n");
  std::fflush(stderr);
  std::_Exit(7);
}

class ErrorManagerDeathTest : public ::testing::TestWithParam<Severity> {
 protected:
  // The threadsafe style re-runs the test binary to reach the death test, so the child does not
  // inherit the parent's threads.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_P(ErrorManagerDeathTest, FatalLevelsEndTheProgramWithCodeZeroAfterTheBox) {
  // The pattern requires exactly one box, whose text gains "  Press OK to end this application".
  // That box must be followed only by the exit routine's count of 1.
  EXPECT_EXIT(RaiseFatalInChild(GetParam()), ::testing::ExitedWithCode(0),
              "box \\[Stop\\] Cannot go on in GOODS\\.  Press OK to end this application\nboxes=1\n$");
}

// Fatal, ProgramError and the out-of-range value 9 all take the fatal path.
INSTANTIATE_TEST_SUITE_P(Severities, ErrorManagerDeathTest,
                         ::testing::Values(Severity::Fatal, Severity::ProgramError,
                                           static_cast<Severity>(9)));

// A runtime FatalError goes through the installed ErrorManagerFatalHandler, which shows a "Runtime
// error" box and ends the process with code 2.
TEST(ErrorManagerFatalHandler, RuntimeFatalErrorsShowTheTailAndEndWithCode2) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        SetFatalHandler(ErrorManagerFatalHandler);
        platform::SetMessageBoxProvider([](const platform::MessageBoxRequest& r) {
          std::fprintf(stderr, "box [%s] %s\n", r.title.c_str(), r.text.c_str());
          return platform::kButtonOk;
        });
        FatalError(501, "Out of memory in MIRARRAY!");
      },
      ::testing::ExitedWithCode(2),
      "box \\[Runtime error\\] Internal error 01 : Out of memory in MIRARRAY!  Press OK to end this "
      "application");
}

}  // namespace
}  // namespace sums::classes
