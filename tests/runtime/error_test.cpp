/*
 * Checks the per-thread error state and the ways the program ends. The first fixture clears the
 * error and message overrides around each test, then covers the message table, mapping system
 * errors, clipping, appending, overrides and hex formatting. Each ending test runs in a death-test
 * child. The child prints the boxes it was shown, or what a fatal handler received, to stderr, and
 * the parent matches that with a regular expression and checks the exit code.
 */
#include "runtime/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/message_box.h"
#include "platform/process.h"

namespace sums {
namespace {

// Clearing both before and after keeps one test's error and overrides from reaching the next test
// on the same thread.
class ErrorStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearError();
    ClearMessageOverrides();
  }
  void TearDown() override {
    ClearError();
    ClearMessageOverrides();
  }
};

// Codes missing from the table append their number after the generic text, except 0 and 81, which
// give it bare. 511 falls between listed internal errors.
TEST_F(ErrorStateTest, MessageTableEdges) {
  struct Case {
    int code;
    const char* text;
  } cases[] = {
      {0, "Unknown Error Posted"},
      {2, "File Not Found"},
      {81, "Unknown Error Posted"},
      {96, "Remote Object Not Found"},
      {302, "File Not Found"},
      {391, "Unknown Error"},
      {403, "Termination caused by signal.  (User break or Floating point)"},
      {501, "Internal error 01"},
      {510, "Internal error 10"},
      {511, "Unknown Error Posted : 511"},
      {512, "Internal error 12"},
      {515, "Internal error 15"},
      {526, "Unable to open APPLICATION (APPLICATION already active)"},
      {544, "Too Many VBX Hooks"},
      {605, "DDE transaction timed out"},
      {802, "Mismatched PUSHSCOPE/POPSCOPE"},
      {1, "Unknown Error Posted : 1"},
      {999, "Unknown Error Posted : 999"},
      {-3, "Unknown Error Posted : -3"},
  };
  for (const Case& c : cases) EXPECT_EQ(Message(c.code), c.text) << "code " << c.code;
}

// SetError(0) reads errno and translates it to a system code. In each case shown, it posts 300
// plus that code, whose text matches the plain file error of the same number.
TEST_F(ErrorStateTest, SetErrorZeroMapsTheLastOsError) {
  errno = EACCES;
  SetError(0);
  EXPECT_EQ(ErrorCode(), 305);
  EXPECT_EQ(ErrorText(), "Access Denied");
  EXPECT_EQ(OsErrorCode(), 5);

  errno = ENOENT;
  SetError(0);
  EXPECT_EQ(ErrorCode(), 302);
  EXPECT_EQ(ErrorText(), "File Not Found");

  SetErrorWithOsError(0, 33);
  EXPECT_EQ(ErrorCode(), 333);
  EXPECT_EQ(ErrorText(), "Lock Violation");
  EXPECT_EQ(OsErrorCode(), 33);

  SetErrorWithOsError(90, 39);  // a file error that keeps the system cause
  EXPECT_EQ(ErrorCode(), 90);
  EXPECT_EQ(ErrorText(), "File System Error");
  EXPECT_EQ(OsErrorCode(), 39);
}

TEST_F(ErrorStateTest, ClearBlanksEveryPart) {
  SetError(35);
  SetErrorFile("CUSTOMER.BRV");
  SetDriverErrorText("page 12");
  EXPECT_EQ(ErrorCode(), 35);
  EXPECT_EQ(ErrorText(), "Record Not Found");
  EXPECT_EQ(ErrorFile(), "CUSTOMER.BRV");
  EXPECT_EQ(DriverErrorText(), "page 12");
  ClearError();
  EXPECT_EQ(ErrorCode(), 0);
  EXPECT_EQ(ErrorText(), "");
  EXPECT_EQ(ErrorFile(), "");
  EXPECT_EQ(DriverErrorText(), "");
  EXPECT_EQ(OsErrorCode(), 0);
}

// The error file holds 260 characters, and driver text and error text 80 each. Longer input is
// cut, including a message override.
TEST_F(ErrorStateTest, TextsAreClippedToTheirFields) {
  SetErrorFile(std::string(300, 'f'));
  EXPECT_EQ(ErrorFile().size(), 260u);
  SetDriverErrorText(std::string(100, 'd'));
  EXPECT_EQ(DriverErrorText().size(), 80u);
  SetMessageOverride(35, std::string(90, 'x'));
  SetError(35);
  EXPECT_EQ(ErrorText().size(), 80u);
}

// Text is appended after the last non-blank character and stops at 79 characters, so a full text
// takes nothing more and trailing blanks get overwritten.
TEST_F(ErrorStateTest, AppendGoesAfterTheLastNonBlankUpTo79) {
  SetError(2);
  AppendErrorText(" (CUSTOMER)");
  EXPECT_EQ(ErrorText(), "File Not Found (CUSTOMER)");
  AppendErrorText(std::string(100, 'z'));
  std::string text = ErrorText();
  EXPECT_EQ(text.size(), 79u);
  EXPECT_EQ(text.substr(0, 25), "File Not Found (CUSTOMER)");
  AppendErrorText("more");  // already full
  EXPECT_EQ(ErrorText().size(), 79u);

  ClearError();
  AppendErrorText("   ");
  AppendErrorText("x");  // blanks appended earlier are not significant
  EXPECT_EQ(ErrorText(), "x");
}

TEST_F(ErrorStateTest, OverridesWinOverTheTableAndCanBeCleared) {
  SetMessageOverride(2, "Datei nicht gefunden");
  SetMessageOverride(999, "Custom");
  EXPECT_EQ(Message(2), "Datei nicht gefunden");
  EXPECT_EQ(Message(999), "Custom");
  SetError(2);
  EXPECT_EQ(ErrorText(), "Datei nicht gefunden");
  ClearMessageOverrides();
  EXPECT_EQ(Message(2), "File Not Found");
}

// Code 0 ignores the text. Otherwise, the given text, the code's message, or the bare number is
// followed by the decimal code and its hex form with a leading 0 and an H. For example, 32 is
// 0x20, giving 020H.
TEST_F(ErrorStateTest, FormatSystemError) {
  EXPECT_EQ(FormatSystemError(0, "ignored"), "0");
  EXPECT_EQ(FormatSystemError(5), "Access Denied (5 (05H))");
  EXPECT_EQ(FormatSystemError(32, "busy"), "busy (32 (020H))");
  EXPECT_EQ(FormatSystemError(1234), "1234 (04D2H)");
}

// A new thread starts with no error, and its SetError does not reach the main thread.
TEST_F(ErrorStateTest, StateIsPerThread) {
  SetError(35);
  std::thread other([] {
    EXPECT_EQ(ErrorCode(), 0);
    SetError(2);
  });
  other.join();
  EXPECT_EQ(ErrorCode(), 35);
}

// --- the ways the program ends ---------------------------------------------

// The dying child's scripted answerer, reported by an exit routine.
platform::ScriptedMessageBoxes* g_boxes = nullptr;
// Registered as an exit routine in the child so the shown boxes reach stderr before the process
// ends. g_boxes must be set first.
void PrintShownBoxes() {
  for (const auto& box : g_boxes->Shown())
    std::fprintf(stderr, "box[%s|%s|%u|%u]\n", box.title.c_str(), box.text.c_str(), box.buttons,
                 box.default_button);
}

class EndingTest : public ::testing::Test {
 protected:
  // The death-test style set here re-runs the test binary for each death test instead of forking
  // the running process.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The box joins the message for 501, the detail and the question. The scripted No answer lets the
// process end with 2.
TEST_F(EndingTest, FatalErrorShowsTheRuntimeErrorBoxAndExitsWith2) {
  EXPECT_EXIT(
      {
        g_boxes = new platform::ScriptedMessageBoxes({platform::kButtonNo});
        platform::RegisterExitRoutine(PrintShownBoxes);
        FatalError(501, "Out of memory in MIRARRAY!");
      },
      ::testing::ExitedWithCode(2),
      "box\\[Runtime error\\|Internal error 01 : Out of memory in MIRARRAY!\nDo you want to "
      "GPF\\?\\|6\\|4\\]");
}

TEST_F(EndingTest, FatalYesWithoutDebuggerEndsLikeNo) {
  EXPECT_EXIT(
      {
        g_boxes = new platform::ScriptedMessageBoxes({platform::kButtonYes});
        FatalError(0, "detail only");
      },
      ::testing::ExitedWithCode(2), "");
}

void PrintFatal(int code, const std::string& message) {
  std::fprintf(stderr, "handler[%d|%s|%d]\n", code, message.c_str(), ErrorCode());
}

TEST_F(EndingTest, FatalHandlerReceivesTheMessageThenExit2) {
  EXPECT_EXIT(
      {
        SetFatalHandler(PrintFatal);
        FatalError(409, std::string(400, 'd'));
      },
      ::testing::ExitedWithCode(2), "handler\\[409\\|Index out of range : d{234}\\|409\\]");
}

void CountingRoutine() {
  std::fprintf(stderr, "exit routine ran\n");
}
void FatalInsideExit() {
  FatalError(8, "during exit");
}

TEST_F(EndingTest, FatalErrorInsideAnExitRoutineEndsAtOnce) {
  // Routines run newest first; the fatal error in the second must neither
  // show a box, nor loop, nor run any routine again.
  EXPECT_EXIT(
      {
        g_boxes = new platform::ScriptedMessageBoxes();
        platform::RegisterExitRoutine(PrintShownBoxes);
        platform::RegisterExitRoutine(FatalInsideExit);
        platform::RegisterExitRoutine(CountingRoutine);
        Halt(7);
      },
      ::testing::ExitedWithCode(2), "^exit routine ran\n$");
}

TEST_F(EndingTest, HaltEndsWithItsCode) {
  EXPECT_EXIT(
      {
        platform::RegisterExitRoutine(CountingRoutine);
        Halt(7);
      },
      ::testing::ExitedWithCode(7), "^exit routine ran\n$");
}

// A Halt with text shows it in a box titled Halt before ending with the given code.
TEST_F(EndingTest, HaltShowsItsTextBox) {
  EXPECT_EXIT(
      {
        g_boxes = new platform::ScriptedMessageBoxes();
        platform::RegisterExitRoutine(PrintShownBoxes);
        Halt(3, "Goodbye");
      },
      ::testing::ExitedWithCode(3), "box\\[Halt\\|Goodbye\\|1\\|1\\]");
}

// Expected output: the message after "Error:", one or more indented hex addresses, and a 34-dash
// rule, all with CRLF endings. The same Runtime error box as FatalError follows.
TEST_F(EndingTest, CFatalErrorTracesAndEndsWith2) {
  EXPECT_EXIT(
      {
        g_boxes = new platform::ScriptedMessageBoxes();
        platform::RegisterExitRoutine(PrintShownBoxes);
        CFatalError(10, 64L, 3L);
      },
      ::testing::ExitedWithCode(2),
      "Error: memory leak 64 bytes \\(3 allocs\\)\r\n(   [0-9a-f]{8,}\r\n)+-{34}\r\n(.|\n)*"
      "box\\[Runtime error\\|memory leak 64 bytes \\(3 allocs\\)\nDo you want");
}

}  // namespace
}  // namespace sums

// The C++ library calls this for a call through an abstract virtual slot;
// compilers may fold such calls away in a test, so the hook is called directly.
extern "C" void __cxa_pure_virtual();

namespace sums {
namespace {

// The hook takes the same route as CFatalError, using the text that CFatalErrorText gives for code
// 80.
TEST_F(EndingTest, PureVirtualCallTakesTheFatalPath) {
  EXPECT_EXIT(
      {
        g_boxes = new platform::ScriptedMessageBoxes();
        platform::RegisterExitRoutine(PrintShownBoxes);
        __cxa_pure_virtual();
      },
      ::testing::ExitedWithCode(2),
      "Error: Pure virtual function called\r\n(.|\n)*box\\[Runtime error\\|Pure virtual");
}

// Code 12 has no entry and gives the generic text without a number, unlike Message.
TEST(CFatalErrorText, TableAndUnknown) {
  EXPECT_EQ(CFatalErrorText(11), "memory block free'd twice");
  EXPECT_EQ(CFatalErrorText(80), "Pure virtual function called");
  EXPECT_EQ(CFatalErrorText(12), "Unknown Error");
}

}  // namespace
}  // namespace sums
