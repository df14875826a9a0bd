// Deferred file builds: recorded by the driver, run by the window loop of
// the thread that asked, followed by EVENT:BuildDone.
#include "classes/deferred_build.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "data/brv/brevane.h"
#include "data/dictionary.h"
#include "data/driver.h"
#include "tests/ui/ui_test_support.h"

namespace sums::ui {
namespace {

using data::CustomerRecord;
using data::DriverEntry;
using data::LastFileError;
using data::OpArgs;

constexpr const char* kWindow = R"(
WINDOW "Builds" AT(0,0,120,60) FONT("Arial",9)
  BUTTON "&OK" AT(10,10,40,14) USE(ok)
)";

class DeferredBuild : public test::WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    classes::InstallDeferredBuilds();
    std::string dir = ::testing::TempDir() + "/deferred_build_" + std::to_string(::getpid());
    ::mkdir(dir.c_str(), 0777);
    path = dir + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".BRV";
    ::unlink(path.c_str());
    customers->file().name = data::DeclText::Constant(path);
    ASSERT_EQ(Run(data::kOpCREATE), 0);
    ASSERT_EQ(Run(data::kOpOPEN, nullptr, 0x12), 0);  // builds need exclusive write access
    // APPEND writes records without key entries: only a build makes them.
    for (int id : {1, 2, 3}) ASSERT_EQ(Append(id, id == 1 ? "Ann" : id == 2 ? "Bob" : "Cy"), 0);
  }
  void TearDown() override {
    Run(data::kOpCLOSE);
    data::SetBuildMessagePoster(nullptr);
    WindowTest::TearDown();
  }
  int Run(int op, data::KeyDecl* key = nullptr, std::uint32_t mode = 0) {
    OpArgs a;
    a.key = key;
    a.mode = mode;
    last_value = DriverEntry(op, customers->file(), a);
    return LastFileError();
  }
  std::int32_t Entries(const char* key) {
    EXPECT_EQ(Run(data::kOpRECORDSkey, customers->Key(key)), 0);
    return last_value;
  }
  int Append(int id, const char* name) {
    auto& r = *reinterpret_cast<CustomerRecord*>(customers->record());
    std::memset(&r, ' ', sizeof r);
    r.cusid = id;
    r.startdate = 80000 + id;
    std::memcpy(r.name, name, std::strlen(name));
    return Run(data::kOpAPPEND);
  }
  void AskForDeferredBuilds() { customers->file().state->word |= data::kStateDeferBuild; }

  std::unique_ptr<data::DeclaredFile> customers = data::NewCustomerFile(data::brv::BrevaneDriver());
  std::string path;
  std::int32_t last_value = 0;
};

TEST_F(DeferredBuild, RunsInTheLoopAndBuildDoneFollowsWithItsError) {
  auto w = OpenWindow(Parse(kWindow));
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(PostEvent(event::Timer));

  // The build is recorded, not run: the statement succeeds at once.
  AskForDeferredBuilds();
  EXPECT_EQ(Run(data::kOpBUILDkey, customers->Key("CUS:ByID")), 0);
  EXPECT_EQ(customers->file().state->deferred_op, data::kOpBUILDkey);
  EXPECT_EQ(Entries("CUS:ByID"), 0);

  struct Step {
    EventNumber event;
    std::int32_t entries;  // CUS:ByID entries when the body saw the event
    int error;             // the error state then
  };
  std::vector<Step> steps;
  bool second_posted = false;
  Accept([&] {
    EventNumber e = CurrentEvent();
    int error = LastFileError();
    steps.push_back({e, Entries("CUS:ByID"), error});
    if (e == event::BuildDone && !second_posted) {
      // A second deferred build that fails: a name twice in the unique CUS:ByName.
      second_posted = true;
      EXPECT_EQ(Append(4, "Ann"), 0);
      AskForDeferredBuilds();
      EXPECT_EQ(Run(data::kOpBUILDkey, customers->Key("CUS:ByName")), 0);
    } else if (e == event::BuildDone) {
      return LoopAction::Break;
    }
    return LoopAction::Continue;
  });
  // The body never sees the build message itself; BuildDone comes after the
  // build, with the build's error in the error state.
  ASSERT_EQ(steps.size(), 4u);
  EXPECT_EQ(steps[0].event, event::OpenWindow);
  EXPECT_EQ(steps[0].entries, 0);
  EXPECT_EQ(steps[1].event, event::Timer);
  EXPECT_EQ(steps[1].entries, 0);  // queued before the build message: not built yet
  EXPECT_EQ(steps[2].event, event::BuildDone);
  EXPECT_EQ(steps[2].entries, 3);
  EXPECT_EQ(steps[2].error, 0);
  EXPECT_EQ(steps[3].event, event::BuildDone);
  EXPECT_EQ(steps[3].entries, 3);  // the failed build changed nothing
  EXPECT_EQ(steps[3].error, 40);
  EXPECT_EQ(customers->file().state->deferred_op, 0);
  EXPECT_EQ(customers->file().state->word & data::kStateBuilding, 0u);
}

TEST_F(DeferredBuild, WithoutAWindowTheBuildRunsAtOnce) {
  AskForDeferredBuilds();
  EXPECT_EQ(Run(data::kOpBUILDkey, customers->Key("CUS:ByID")), 0);
  EXPECT_EQ(customers->file().state->deferred_op, 0);
  EXPECT_EQ(Entries("CUS:ByID"), 3);
  ASSERT_EQ(Append(4, "Ann"), 0);
  AskForDeferredBuilds();
  EXPECT_EQ(Run(data::kOpBUILDkey, customers->Key("CUS:ByName")), 40);
}

}  // namespace
}  // namespace sums::ui
