/*
 * Tests the start-up module's four parts: the initialisation table's start and stop order, a halt
 * raised inside a stop routine, the runtime version check with its message boxes, and the
 * application main routine's single run. The table test shares g_calls with the Routine template:
 * it must point at a live vector while RunStartRoutines or RunStopRoutines runs, and is reset to
 * null afterwards. The main-routine test wires an Application with a recording INI manager and
 * logging dictionary callbacks. It then checks that log against the startup trace and the INI file
 * left on disk.
 */
#include "app/startup.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "classes/error_manager.h"
#include "classes/ini_manager.h"
#include "platform/message_box.h"
#include "platform/process.h"
#include "runtime/error.h"

namespace sums::app {
namespace {

// ---- the initialisation table ----

std::vector<std::string>* g_calls = nullptr;

// Each letter gives a distinct function, so one table can tell its entries apart; a nonzero
// `stopping` records "stop", zero records "start".
template <char Name>
void Routine(int stopping) {
  g_calls->push_back(std::string(stopping ? "stop " : "start ") + Name);
}

// The expected order is highest priority first, and equal priorities keep table order (b before i
// at 255, a before d at 16); stopping is the exact reverse. Entries f (0) and g (-3) are expected
// never to be called at all.
TEST(InitTable, PrioritiesRunHighestFirstAndStopInReverse) {
  const InitEntry table[] = {
      {16, Routine<'a'>, Routine<'a'>, "a"},  {255, Routine<'b'>, Routine<'b'>, "b"},
      {5, Routine<'c'>, Routine<'c'>, "c"},   {16, Routine<'d'>, Routine<'d'>, "d"},
      {150, Routine<'e'>, Routine<'e'>, "e"}, {0, Routine<'f'>, Routine<'f'>, "f"},
      {-3, Routine<'g'>, Routine<'g'>, "g"},  {28, Routine<'h'>, Routine<'h'>, "h"},
      {255, Routine<'i'>, Routine<'i'>, "i"},
  };
  std::vector<std::string> calls;
  g_calls = &calls;
  RunStartRoutines(table);
  EXPECT_EQ(calls, (std::vector<std::string>{"start b", "start i", "start e", "start h", "start a", "start d",
                                             "start c"}));
  calls.clear();
  RunStopRoutines(table);
  EXPECT_EQ(calls,
            (std::vector<std::string>{"stop c", "stop d", "stop a", "stop h", "stop e", "stop i", "stop b"}));
  g_calls = nullptr;
}

// ---- halt once (in a child: the halt ends the process) ----

void SayExitRoutine() {
  std::fprintf(stderr, "exit routine\n");
}
void NoisyStop(int stopping) {
  if (stopping) std::fprintf(stderr, "stop noisy\n");
}
void HaltingStop(int stopping) {
  if (!stopping) return;
  std::fprintf(stderr, "stop halting\n");
  Halt(3);
}

// The "threadsafe" style re-runs the test binary for the child, so the halt ends only that child.
// The expected stderr shows the registered exit routine runs before the stop routines. The halting
// routine, at the lowest priority 5, stops first, and its Halt(3) sets the exit code with no
// second pass.
TEST(InitTableDeathTest, AHaltFromAStopRoutineRunsNothingTwice) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  static const InitEntry table[] = {
      {28, NoisyStop, NoisyStop, "noisy"},
      {5, HaltingStop, HaltingStop, "halting"},
      {16, NoisyStop, NoisyStop, "noisy"},
  };
  // The halting routine stops first (lowest priority) and ends the process
  // with its own code: the others never stop, the exit routine runs once.
  EXPECT_EXIT(
      {
        SetHaltHandler([](int, const std::string&) {});
        StartModule(table);
        platform::RegisterExitRoutine(SayExitRoutine);
        Halt(0);
      },
      ::testing::ExitedWithCode(3), "^exit routine\nstop halting\n$");
}

// ---- compatibility ----

TEST(Compatibility, AcceptsItsOwnVersionAndExplainsOthers) {
  // The first two cases are accepted against the accepted version 5.002, including a release of 7
  // under sub-version 0. The rejected ones each show exactly one stop box titled M5RUNX with the
  // texts given here.
  struct Case {
    unsigned word, sub, release;
    int result;
    const char* text;
  } cases[] = {
      {0x105, 2, 0, 1, nullptr},
      {0x105, 0, 7, 1, nullptr},
      {0x105, 3, 1, 0,
       "This program or a component DLL requires M5RUNX version 5.003.01 or later\r\nThis version is "
       "5.002.00"},
      {0x106, 1, 0, 0,
       "This program or a component DLL requires M5RUNX version 6.001.00 or later\r\nThis version is "
       "5.002.00"},
      {0x005, 2, 0, 0,
       "This program or a component DLL was built using the beta release of Mirello 5\r\nIt will not operate "
       "correctly with this copy of M5RUNX\r\nPlease obtain a new version of this program"},
  };
  for (const auto& c : cases) {
    // Created inside the loop so Shown() holds only the boxes of this one case.
    platform::ScriptedMessageBoxes boxes;
    EXPECT_EQ(CompatibilityCheck(c.word, c.sub, c.release), c.result) << std::hex << c.word;
    auto shown = boxes.Shown();
    ASSERT_EQ(shown.size(), c.text ? 1u : 0u);
    if (c.text) {
      EXPECT_EQ(shown[0].text, c.text);
      EXPECT_EQ(shown[0].title, "M5RUNX");
      EXPECT_EQ(shown[0].icon, platform::MessageIcon::kStop);
    }
  }
  EXPECT_EQ(AcceptedVersion().major, 5u);
  EXPECT_EQ(AcceptedVersion().sub_version, 2u);
}

// ---- the application main routine ----

class RecordingIni : public classes::IniManager {
 public:
  explicit RecordingIni(std::vector<std::string>* log) : log_(log) {}
  void OnInitialize() override { log_->push_back("ini initialize " + FileName()); }
  // Reading the registry key here shows what the file holds before shutdown writes it; the test
  // expects "---Unknown---".
  void Flush() override {
    // At flush time the registry has not been written yet.
    log_->push_back("ini flush, sectors in file: " + ReadValue("__Dont_Touch_Me__", "Sectors"));
  }

 private:
  std::vector<std::string>* log_;
};

TEST(ApplicationMain, RunsOnceInTheOrderOfStartAndShutdown) {
  namespace fs = std::filesystem;
  // The seed in the name separates runs, and the directory is removed first so no earlier INI file
  // is read.
  const fs::path dir = fs::temp_directory_path() /
                       ("sums_startup_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  fs::remove_all(dir);
  setenv("SUMSDEMO_HOME", dir.c_str(), 1);

  std::vector<std::string> log;
  classes::ErrorManager errors;
  RecordingIni ini(&log);
  Application app;
  app.errors = &errors;
  app.ini = &ini;
  app.ini_file = "startup_test.INI";
  app.start_dictionary = [&] {
    // The expected count of 40 shows the error manager was initialised before the dictionary
    // starts.
    log.push_back("dictionary start, errors ready: " + std::to_string(errors.EntryCount()));
  };
  app.shutdown_dictionary = [&] { log.push_back("dictionary shutdown"); };
  app.main_procedure = [&] {
    log.push_back("main");
    ini.AddSector("Browse$Customer$$QBE");
    log.push_back("main ends, sectors in file: " + ini.ReadValue("__Dont_Touch_Me__", "Sectors"));
  };
  std::vector<std::string> steps;
  // The previous trace is returned and restored afterwards, so later tests keep their own tracing.
  auto previous = SetStartupTrace([&](const std::string& step) { steps.push_back(step); });
  ASSERT_TRUE(ApplicationMain(app));
  EXPECT_FALSE(ApplicationMain(app));  // a second start does nothing
  SetStartupTrace(std::move(previous));

  EXPECT_EQ(log,
            (std::vector<std::string>{"ini initialize startup_test.INI", "dictionary start, errors ready: 40",
                                      "main", "main ends, sectors in file: ---Unknown---",
                                      "ini flush, sectors in file: ---Unknown---", "dictionary shutdown"}));
  EXPECT_EQ(steps, (std::vector<std::string>{
                       "application started", "error manager initialised",
                       "INI manager initialised (startup_test.INI)", "dictionary started", "main procedure",
                       "main procedure returned", "INI manager flushed", "INI manager shut down",
                       "dictionary shut down", "error manager shut down"}));
  // Shut down: the registry reached the file, the error table is released.
  std::ifstream in(dir / "startup_test.INI");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("Sectors_1=Browse,Customer,QBE"), std::string::npos) << text.str();
  // Zero entries confirms shutdown emptied the error manager's table.
  EXPECT_EQ(errors.EntryCount(), 0u);
  unsetenv("SUMSDEMO_HOME");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace sums::app
