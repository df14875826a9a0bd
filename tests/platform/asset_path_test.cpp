// Where the program finds its pictures: an override, else the source tree it
// was built from (the installed layout is exercised by the install test).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>

#include "platform/paths.h"

namespace {

struct EnvGuard {
  explicit EnvGuard(const char* name) : name_(name) {
    if (const char* v = getenv(name)) old_ = v, had_ = true;
  }
  ~EnvGuard() { had_ ? setenv(name_, old_.c_str(), 1) : unsetenv(name_); }
  const char* name_;
  std::string old_;
  bool had_ = false;
};

TEST(AssetPath, OverrideThenSourceTreeAndMissingFolders) {
  EnvGuard guard("SUMSDEMO_ASSETS");
  unsetenv("SUMSDEMO_ASSETS");
  // Built from the source tree: the wallpaper drawn there is found.
  std::string wallpaper = sums::platform::AssetPath("grey.bmp");
  ASSERT_FALSE(wallpaper.empty());
  EXPECT_TRUE(std::ifstream(wallpaper).good()) << wallpaper;

  setenv("SUMSDEMO_ASSETS", "/tmp/", 1);
  EXPECT_EQ(sums::platform::AssetDir(), "/tmp");
  EXPECT_EQ(sums::platform::AssetPath("x.bmp"), "/tmp/x.bmp");

  // An override naming no folder finds nothing rather than something else.
  setenv("SUMSDEMO_ASSETS", "/nonexistent/sumsdemo-assets", 1);
  EXPECT_EQ(sums::platform::AssetDir(), "");
  EXPECT_EQ(sums::platform::AssetPath("grey.bmp"), "");
}

}  // namespace
