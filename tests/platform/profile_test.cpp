/*
 * Tests the INI-style profile store inside a private config folder: SetUp points SUMSDEMO_HOME at
 * a fresh folder for each test and TearDown restores it, so bare file names resolve there. The
 * cases cover creating the file on first write, lookups that ignore case but keep the stored
 * spelling, edits that leave comments and CRLF line ends in place, refusal of names or values that
 * would break the layout, and writes from several processes at once.
 */
#include "platform/profile.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/paths.h"

namespace fs = std::filesystem;
using sums::platform::DeleteProfileKey;
using sums::platform::GetProfileString;
using sums::platform::WriteProfileString;

namespace {

class ProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid and the test name keep folders apart between test runs and between tests; remove_all
    // clears anything an earlier run left behind.
    dir_ = fs::temp_directory_path() / ("sums_profile_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    const char* old = std::getenv("SUMSDEMO_HOME");
    had_home_ = old != nullptr;
    if (old) old_home_ = old;
    // This must be set before any profile call; the cfg folder does not exist yet, so the first
    // write has to create it.
    setenv("SUMSDEMO_HOME", (dir_ / "cfg").c_str(), 1);
  }
  void TearDown() override {
    if (had_home_)
      setenv("SUMSDEMO_HOME", old_home_.c_str(), 1);
    else
      unsetenv("SUMSDEMO_HOME");
    fs::remove_all(dir_);
  }
  std::string Path(const char* name) const { return (dir_ / "cfg" / name).string(); }
  std::string Slurp(const std::string& path) const {
    // Binary mode keeps the CR characters, so the line-end checks compare exact bytes.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void Put(const std::string& path, const std::string& text) const {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  fs::path dir_;
  bool had_home_ = false;
  std::string old_home_;
};

TEST_F(ProfileTest, BareNamesLiveInTheConfigDirAndTheFileIsCreatedOnFirstWrite) {
  EXPECT_EQ(sums::platform::UserProfilePath(), Path("win.ini"));
  EXPECT_EQ(GetProfileString("calc.ini", "Main", "X", "none"), "none");
  ASSERT_TRUE(WriteProfileString("calc.ini", "Main", "X", "120"));
  EXPECT_EQ(Slurp(Path("calc.ini")), "[Main]\nX=120\n");
  EXPECT_EQ(GetProfileString("calc.ini", "main", "x", ""), "120");
  // A name with a directory is used as it stands.
  std::string elsewhere = (dir_ / "other.ini").string();
  ASSERT_TRUE(WriteProfileString(elsewhere, "S", "K", "V"));
  EXPECT_EQ(GetProfileString(elsewhere, "s", "k", ""), "V");
}

TEST_F(ProfileTest, EditsKeepCommentsOrderCaseAndLineEnds) {
  Put(Path("app.ini"),
      "; settings\r\n[First]\r\nAlpha = 1\r\n; note\r\nBeta=\"quoted\"  \r\n\r\n[Second]\r\nGamma=3\r\n");
  EXPECT_EQ(GetProfileString("app.ini", "FIRST", "beta", ""), "quoted");
  // Blanks around the section name are ignored, and the stored "Alpha = 1" reads back as "1", so
  // blanks around the = are trimmed too.
  EXPECT_EQ(GetProfileString("app.ini", " first ", "ALPHA", ""), "1");
  ASSERT_TRUE(WriteProfileString("app.ini", "first", "alpha", "10"));  // keeps the stored spelling
  ASSERT_TRUE(WriteProfileString("app.ini", "First", "Delta", "4"));   // after the last entry
  ASSERT_TRUE(WriteProfileString("app.ini", "Third", "Eps", "5"));     // new section at the end
  // The new lines take the file's CRLF ends. Delta goes in before the blank line that closes
  // First, and only the edited Alpha line loses its blanks.
  EXPECT_EQ(Slurp(Path("app.ini")),
            "; settings\r\n[First]\r\nAlpha=10\r\n; note\r\nBeta=\"quoted\"  \r\nDelta=4\r\n\r\n"
            "[Second]\r\nGamma=3\r\n\r\n[Third]\r\nEps=5\r\n");
  ASSERT_TRUE(DeleteProfileKey("app.ini", "second", "gamma"));
  EXPECT_EQ(GetProfileString("app.ini", "Second", "Gamma", "gone"), "gone");
  EXPECT_EQ(GetProfileString("app.ini", "First", "Delta", ""), "4");
}

TEST_F(ProfileTest, UnusableNamesAndValuesAreRefusedWithoutTouchingTheFile) {
  ASSERT_TRUE(WriteProfileString("a.ini", "S", "K", "V"));
  const std::string before = Slurp(Path("a.ini"));
  // Each case has an empty name, a line break, or a character that would close a section, split
  // key from value, or start a comment. Every one must be refused before the file changes.
  struct Case {
    const char *section, *key, *value;
  } cases[] = {{"", "K", "v"},   {"S", "", "v"},    {"S", "K", "two\nlines"}, {"S]", "K", "v"},
               {"S", "K=", "v"}, {"S", "K\r", "v"}, {"S\n[X]", "K", "v"},     {"S", ";K", "v"}};
  for (const auto& c : cases) {
    EXPECT_FALSE(WriteProfileString("a.ini", c.section, c.key, c.value)) << c.section << "/" << c.key;
  }
  EXPECT_EQ(Slurp(Path("a.ini")), before);
  // A file that is a directory cannot be read or written, and is not harmed.
  fs::create_directories(Path("dir.ini"));
  EXPECT_EQ(GetProfileString("dir.ini", "S", "K", "dflt"), "dflt");
  EXPECT_FALSE(WriteProfileString("dir.ini", "S", "K", "V"));
}

// Several processes write distinct keys to one file at once; every entry
// must survive (a read-modify-write without the lock loses some).
TEST_F(ProfileTest, ConcurrentWritersInSeveralProcessesLoseNothing) {
  // p % 2 puts the four processes into two sections, so writers compete for the same section as
  // well as the same file.
  const int kProcs = 4, kKeys = 25;
  std::vector<pid_t> kids;
  for (int p = 0; p < kProcs; ++p) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      bool ok = true;
      for (int k = 0; k < kKeys; ++k)
        ok &= WriteProfileString("shared.ini", "P" + std::to_string(p % 2),
                                 "K" + std::to_string(p) + "_" + std::to_string(k), std::to_string(k));
      // _exit keeps the child from running gtest's exit handling; the exit code carries the result
      // instead.
      _exit(ok ? 0 : 1);
    }
    kids.push_back(pid);
  }
  for (pid_t pid : kids) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // All 100 entries must read back once every child has exited.
  for (int p = 0; p < kProcs; ++p)
    for (int k = 0; k < kKeys; ++k)
      EXPECT_EQ(GetProfileString("shared.ini", "P" + std::to_string(p % 2),
                                 "K" + std::to_string(p) + "_" + std::to_string(k), "missing"),
                std::to_string(k));
}

}  // namespace
