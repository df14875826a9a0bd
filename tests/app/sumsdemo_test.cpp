// End-to-end runs of the sumsdemo program: start-up and shutdown order with
// the trace switch, script mode's exit status, the data directory and the
// options. Each run is a child process under `timeout`.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

struct ProgramRun {
  int status = -1;
  std::string out;
};

class SumsdemoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(SUMS_BINARY_DIR) /
           ("sumsdemo_test_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }
  // Runs the program headless with its configuration in the test's
  // directory; stderr is merged into the output.
  // `env` goes first (so "-u NAME" works); without `data_env` the
  // program chooses its data directory itself.
  ProgramRun Program(const std::string& args, const std::string& env = "", bool data_env = true) {
    const std::string command =
        std::string("env ") + (data_env ? "" : "-u SUMSDEMO_DATA ") + env +
        (data_env ? " SUMSDEMO_DATA=" + (dir_ / "data").string() : "") +
        " SUMS_UI_BACKEND=headless SDL_NO_SIGNAL_HANDLERS=1 ASAN_OPTIONS=detect_leaks=0 "
        "SUMSDEMO_HOME=" +
        (dir_ / "cfg").string() + " timeout -k 5 60 " SUMS_BINARY_DIR "/app/sumsdemo " + args + " 2>&1";
    ProgramRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    char buffer[4096];
    std::size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, got);
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
  }
  std::string Script(const std::string& text) {
    const fs::path path = dir_ / "script.txt";
    std::ofstream(path) << text;
    return path.string();
  }
  fs::path dir_;
};

// The lines of `text` that start with "startup: ", without the prefix.
std::vector<std::string> Steps(const std::string& text) {
  std::vector<std::string> steps;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    if (line.rfind("startup: ", 0) == 0) steps.push_back(line.substr(9));
    at = end + 1;
  }
  return steps;
}

TEST_F(SumsdemoTest, StartsRunsTheMainProcedureAndShutsDownInOrder) {
  const ProgramRun run = Program(
      "--stay --script " +
          Script("wait \"Demo of Calculator Procedure Template\"\nwait \"Calculator Procedure "
                 "Demonstration\"\nwait \"Demo of Calculator Procedure Template\"\nprint -2\nclose\n"),
      "SUMSDEMO_TRACE_STARTUP=1");
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("-2: &Standalone Calculator"), std::string::npos) << run.out;
  const std::vector<std::string> expected{
      "data directory " + (dir_ / "data").string(), "start error state (255)", "start locale (150)",
      "start window services (28)", "start class globals (16)", "start start tick (16)",
      "start runtime handlers (5)", "runtime ready (headless backend)", "compatibility accepted",
      "application started", "error manager initialised", "INI manager initialised (sumsdemo.INI)",
      "dictionary started", "main procedure", "main procedure returned", "INI manager flushed",
      "INI manager shut down", "dictionary shut down", "error manager shut down",
      // The frame closed; the demonstration window
      // on its own thread is closed by the shutdown.
      "runtime shutdown: 1 window(s) open", "close window \"Calculator Procedure Demonstration\"", "halt 0",
      "stop module", "stop runtime handlers (5)", "stop start tick (16)", "stop class globals (16)",
      "stop window services (28)", "stop locale (150)", "stop error state (255)"};
  EXPECT_EQ(Steps(run.out), expected) << run.out;
  // The data directory was made, and the INI file got its registry.
  EXPECT_TRUE(fs::is_directory(dir_ / "data"));
  std::ifstream ini(dir_ / "cfg" / "sumsdemo.INI");
  std::string text((std::istreambuf_iterator<char>(ini)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("Sectors=0"), std::string::npos);
}

TEST_F(SumsdemoTest, ScriptEndingClosesTheProgramAndFailuresGiveStatusOne) {
  // The script ends with the window still open: the program closes it.
  ProgramRun run = Program("--script " + Script("wait \"Demo of Calculator Procedure Template\"\n"));
  EXPECT_EQ(run.status, 0) << run.out;
  run = Program("--script " + Script("wait \"Demo of Calculator Procedure Template\"\nclick 99\nprint -2\n"));
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_NE(run.out.find("line 2:"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("-2: "), std::string::npos) << run.out;
}

TEST_F(SumsdemoTest, DataDirectoryThatCannotBeUsedStopsBeforeAnyWindow) {
  fs::create_directories(dir_ / "locked");
  fs::permissions(dir_ / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  std::ofstream(dir_ / "file") << "x";
  const bool root = ::geteuid() == 0;  // root writes anywhere: only the file case applies
  struct Case {
    std::string option;
    bool applies;
  } cases[] = {
      {"--data-dir " + (dir_ / "file").string(), true},
      {"--data-dir " + (dir_ / "file" / "below").string(), true},
      {"--data-dir " + (dir_ / "locked" / "below").string(), !root},
      {"--data-dir " + (dir_ / "locked").string(), !root},
  };
  for (const auto& c : cases) {
    if (!c.applies) continue;
    const ProgramRun run = Program(c.option, "SUMSDEMO_TRACE_STARTUP=1");
    EXPECT_EQ(run.status, 3) << c.option << "\n" << run.out;
    EXPECT_NE(run.out.find("sumsdemo: "), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("startup: "), std::string::npos) << run.out;
  }
}

TEST_F(SumsdemoTest, OptionsAndTheDataDirectoryChoice) {
  ProgramRun run = Program("--help");
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("--data-dir DIR"), std::string::npos);
  run = Program("--version");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out.rfind("sumsdemo ", 0), 0u) << run.out;
  run = Program("--bogus");
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.out.find("unknown option --bogus"), std::string::npos);
  run = Program("--script");
  EXPECT_EQ(run.status, 2);
  run = Program("--script " + (dir_ / "missing.txt").string());
  EXPECT_EQ(run.status, 2);
  // Without --data-dir and $SUMSDEMO_DATA: $XDG_DATA_HOME/sumsdemo, then
  // ~/.local/share/sumsdemo; each is created and holds the program's files.
  const std::string close = "--script " + Script("wait \"Demo of Calculator Procedure Template\"\n");
  run = Program(close, "XDG_DATA_HOME=" + (dir_ / "xdg").string(), false);
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(fs::is_directory(dir_ / "xdg" / "sumsdemo"));
  run = Program(close, "-u XDG_DATA_HOME HOME=" + (dir_ / "home").string(), false);
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(fs::is_directory(dir_ / "home" / ".local" / "share" / "sumsdemo"));
  run = Program("--data-dir " + (dir_ / "given").string() + " " + close);
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(fs::is_directory(dir_ / "given"));
}

}  // namespace
