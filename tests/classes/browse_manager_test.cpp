// The browse over a real customer file of a few hundred records: the first
// fill, the sliding queue at both ends, top and bottom, the step locator, a
// refill that keeps its row, a row deleted by another program, a filter that
// does not compile.
#include "classes/browse_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "tests/data/brv_test_support.h"
#include "ui/event.h"
#include "ui/keycode.h"

namespace sums::classes {
namespace {

using data::brv::test::DeclareCustomer;
using data::brv::test::FreshPath;
using data::brv::test::RunOp;
namespace ev = ui::event;

// The list control as a test sees it: a fixed number of visible rows, and
// the last key typed.
class TestBrowse : public BrowseManager {
 public:
  int visible = 10;
  ui::KeyCode key = 0;
  std::uint8_t ch = 0;
  std::vector<ui::EventNumber> posted;
  int VisibleRows() override { return visible; }
  bool ListShown() override { return true; }
  void ShowList() override {}
  int ListSelection() override { return CURRENTCHOICE; }
  ui::KeyCode LastKey() override { return key; }
  std::uint8_t LastChar() override { return ch; }
  void Post(ui::EventNumber event, int) override { posted.push_back(event); }
};

std::string NameOf(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "%cx%03d", 'A' + (i * 7) % 26, (i * 131) % 997);
  return name;
}

class BrowseTest : public ::testing::Test {
 protected:
  static constexpr int kCount = 300;
  void SetUp() override {
    path_ = FreshPath("browse_test", "CUST" + std::to_string(counter_++));
    cus_ = DeclareCustomer(path_);
    ASSERT_EQ(RunOp(*cus_, data::kOpCREATE), 0);
    ASSERT_EQ(RunOp(*cus_, data::kOpOPEN, 0x42), 0);
    ASSERT_EQ(RunOp(*cus_, data::kOpSTREAM), 0);
    for (int i = 1; i <= kCount; ++i) {
      Fill(*cus_, i, NameOf(i));
      ASSERT_EQ(RunOp(*cus_, data::kOpADD), 0);
      sorted_.push_back(NameOf(i));
    }
    ASSERT_EQ(RunOp(*cus_, data::kOpFLUSH), 0);
    std::sort(sorted_.begin(), sorted_.end());
    view_.primary = &cus_->file();
    auto& r = Rec();
    browse_.Initialize(1, nullptr, &queue_, &view_, nullptr, 10);
    browse_.AddSortOrder("+CUS:NAME", cus_->Key("CUS:ByName"));
    locator_.Initialize(&browse_, 0, r.name, 20, true);
    browse_.AddLocator(&locator_);
    browse_.AddField(&r.cusid);
    browse_.AddField(r.name, 20);
    browse_.AddField(r.suburb, 20);
  }
  void TearDown() override {
    browse_.Shutdown();
    RunOp(*cus_, data::kOpCLOSE);
  }
  static void Fill(data::DeclaredFile& d, int id, const std::string& name) {
    data::CustomerRecord r;
    std::memset(&r, ' ', sizeof r);
    r.cusid = id;
    std::memcpy(r.name, name.data(), name.size());
    std::memcpy(r.suburb, "Seaford", 7);
    std::memcpy(r.phone, "555", 3);
    r.startdate = 80000 + id;
    std::memcpy(d.record(), &r, sizeof r);
  }
  data::CustomerRecord& Rec() { return *reinterpret_cast<data::CustomerRecord*>(cus_->record()); }
  // The names in the queue.
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (auto& row : queue_) out.push_back(row.cells[1]);
    return out;
  }
  std::vector<std::string> Sorted(int from, int count) const {
    return {sorted_.begin() + from, sorted_.begin() + from + count};
  }
  std::string Highlighted() const { return queue_[static_cast<size_t>(browse_.CURRENTCHOICE - 1)].cells[1]; }

  static int counter_;
  std::string path_;
  std::unique_ptr<data::DeclaredFile> cus_;
  data::ViewDecl view_;
  std::vector<BrowseManager::Row> queue_;
  TestBrowse browse_;
  StepLocator locator_;
  std::vector<std::string> sorted_;
};
int BrowseTest::counter_ = 0;

TEST_F(BrowseTest, FirstFillAndSlidingAtBothEnds) {
  browse_.ApplySort(1);
  ASSERT_EQ(Names(), Sorted(0, 10));
  EXPECT_EQ(browse_.CURRENTCHOICE, 1);
  EXPECT_EQ(browse_.OPENED, 1);

  // At the top, a line or a page up changes nothing but the highlight.
  browse_.CURRENTCHOICE = 3;
  browse_.HandleScroll(ev::ScrollUp);
  EXPECT_EQ(browse_.CURRENTCHOICE, 2);
  browse_.HandleScroll(ev::PageUp);
  EXPECT_EQ(Names(), Sorted(0, 10));
  EXPECT_EQ(browse_.CURRENTCHOICE, 1);
  browse_.HandleScroll(ev::ScrollUp);
  EXPECT_EQ(Names(), Sorted(0, 10));

  // A line down at the last row: the first row is dropped, the next appended.
  browse_.CURRENTCHOICE = 10;
  browse_.HandleScroll(ev::ScrollDown);
  EXPECT_EQ(Names(), Sorted(1, 10));
  EXPECT_EQ(browse_.CURRENTCHOICE, 10);
  // The highlighted row is in the record buffer.
  EXPECT_EQ(std::string(Rec().name, 5), sorted_[10].substr(0, 5));
  // A line up at the first row: the last row is dropped, the one before inserted.
  browse_.CURRENTCHOICE = 1;
  browse_.HandleScroll(ev::ScrollUp);
  EXPECT_EQ(Names(), Sorted(0, 10));

  browse_.HandleScroll(ev::PageDown);
  EXPECT_EQ(Names(), Sorted(10, 10));
  browse_.HandleScroll(ev::PageDown);
  EXPECT_EQ(Names(), Sorted(20, 10));
  browse_.HandleScroll(ev::PageUp);
  EXPECT_EQ(Names(), Sorted(10, 10));

  browse_.HandleScroll(ev::ScrollBottom);
  EXPECT_EQ(Names(), Sorted(kCount - 10, 10));
  EXPECT_EQ(browse_.CURRENTCHOICE, 10);
  // At the bottom a line or a page down keeps the rows.
  browse_.HandleScroll(ev::ScrollDown);
  browse_.HandleScroll(ev::PageDown);
  EXPECT_EQ(Names(), Sorted(kCount - 10, 10));
  EXPECT_EQ(browse_.CURRENTCHOICE, 10);
  browse_.CURRENTCHOICE = 1;
  browse_.HandleScroll(ev::ScrollUp);
  EXPECT_EQ(Names(), Sorted(kCount - 11, 10));
  // A page down near the end moves what it can and the highlight the rest.
  EXPECT_EQ(browse_.CURRENTCHOICE, 1);
  browse_.HandleScroll(ev::PageDown);
  EXPECT_EQ(Names(), Sorted(kCount - 10, 10));
  EXPECT_EQ(browse_.CURRENTCHOICE, 10);

  browse_.HandleScroll(ev::ScrollTop);
  EXPECT_EQ(Names(), Sorted(0, 10));
  EXPECT_EQ(browse_.CURRENTCHOICE, 1);
}

TEST_F(BrowseTest, StepLocatorJumpsAndSteps) {
  browse_.ApplySort(1);
  auto first_s = std::find_if(sorted_.begin(), sorted_.end(), [](auto& n) { return n[0] == 'S'; });
  ASSERT_NE(first_s, sorted_.end());
  browse_.ch = 's';
  browse_.HandleKey();
  EXPECT_EQ(Highlighted(), *first_s);
  // The highlight kept its row number (row 2: the step moved it down first).
  EXPECT_EQ(browse_.CURRENTCHOICE, 2);
  ASSERT_EQ(queue_.size(), 10u);
  // Typing the current first letter again steps to the next record.
  browse_.HandleKey();
  EXPECT_EQ(Highlighted(), *(first_s + 1));
  browse_.HandleKey();
  EXPECT_EQ(Highlighted(), *(first_s + 2));
  // A letter past every name fills the last page.
  browse_.ch = '~';
  browse_.HandleKey();
  EXPECT_EQ(Names(), Sorted(kCount - 10, 10));
  // No character: nothing moves.
  std::string before = Highlighted();
  browse_.ch = 0;
  browse_.HandleKey();
  EXPECT_EQ(Highlighted(), before);
}

TEST_F(BrowseTest, RefillKeepsItsRowAndSurvivesAnotherProgramsDelete) {
  browse_.ApplySort(1);
  browse_.HandleScroll(ev::PageDown);
  browse_.CURRENTCHOICE = 4;
  std::string highlighted = Highlighted();
  browse_.ResetQueue(1);
  EXPECT_EQ(Highlighted(), highlighted);
  EXPECT_EQ(Names(), Sorted(10, 10));

  // Another program deletes the first row and the highlighted customer.
  auto other = DeclareCustomer(path_);
  ASSERT_EQ(RunOp(*other, data::kOpOPEN, 0x42), 0);
  for (size_t row : {0u, 3u}) {
    reinterpret_cast<data::CustomerRecord*>(other->record())->cusid = std::stoi(queue_[row].cells[0]);
    ASSERT_EQ(RunOp(*other, data::kOpGETfilekey, 0x42, 0, other->Key("CUS:ByID")), 0);
    ASSERT_EQ(RunOp(*other, data::kOpDELETE), 0);
  }
  RunOp(*other, data::kOpCLOSE);
  browse_.ResetQueue(1);
  EXPECT_EQ(queue_.size(), 10u);
  EXPECT_EQ(queue_.front().cells[1], sorted_[11]);
  EXPECT_EQ(Highlighted(), sorted_[14]);  // the next one after the deleted
}

TEST_F(BrowseTest, ListChangingSizeAndSmallFiles) {
  browse_.ApplySort(1);
  browse_.visible = 15;
  EXPECT_TRUE(browse_.NeedsRefresh());
  EXPECT_EQ(browse_.LASTITEMS, 15);
  browse_.ResetQueue(1);
  EXPECT_EQ(Names(), Sorted(0, 15));
  browse_.visible = 4;
  EXPECT_TRUE(browse_.NeedsRefresh());
  browse_.CURRENTCHOICE = 3;
  browse_.ResetQueue(1);
  EXPECT_EQ(Names(), Sorted(0, 4));
  EXPECT_EQ(browse_.CURRENTCHOICE, 3);
  EXPECT_FALSE(browse_.NeedsRefresh());
}

TEST_F(BrowseTest, FilterThatDoesNotCompileIsDroppedAndTheBrowseGoesOn) {
  browse_.AddFilter("broken", "SUB(CUS:NAME,1,1 = 'S'");
  browse_.ApplySort(1);  // error 40 is raised; the browse shows every row
  EXPECT_EQ(Names(), Sorted(0, 10));
  browse_.AddFilter("broken", "SUB(CUS:NAME,1,1) = 'S'");
  EXPECT_TRUE(browse_.NeedsRefresh());
  browse_.ResetQueue(1);
  for (auto& n : Names()) EXPECT_EQ(n[0], 'S');
}

// The locator takes the character a key types, read from the key itself.
TEST(BrowseLocatorKeys, CharacterOfTheKey) {
  using namespace ui::key;
  struct Case {
    ui::KeyCode key;
    std::uint8_t character;
  } cases[] = {{'S', 's'},       {'S' | Shift, 'S'}, {'7', '7'},     {Pad0 + 4, '4'}, {Space, ' '},
               {'8' | Shift, 0}, {'C' | Ctrl, 0},    {'X' | Alt, 0}, {Delete, 0},     {PadMultiply, 0},
               {Down, 0},        {0x82, 0},          {Equal, 0}};
  for (const auto& c : cases) EXPECT_EQ(TypedCharacter(c.key), c.character) << std::hex << c.key;
}

TEST(BrowseEmpty, EmptyFileGivesAnEmptyList) {
  std::string path = FreshPath("browse_test", "EMPTY");
  auto cus = DeclareCustomer(path);
  ASSERT_EQ(RunOp(*cus, data::kOpCREATE), 0);
  ASSERT_EQ(RunOp(*cus, data::kOpOPEN, 0x42), 0);
  data::ViewDecl view;
  view.primary = &cus->file();
  std::vector<BrowseManager::Row> queue;
  TestBrowse b;
  b.Initialize(1, nullptr, &queue, &view, nullptr, 10);
  b.AddSortOrder("+CUS:CUSID", cus->Key("CUS:ByID"));
  b.AddField(&reinterpret_cast<data::CustomerRecord*>(cus->record())->cusid);
  b.ApplySort(1);
  EXPECT_TRUE(queue.empty());
  for (int e : {ev::ScrollDown, ev::PageDown, ev::ScrollBottom, ev::ScrollUp}) b.HandleScroll(e);
  EXPECT_TRUE(queue.empty());
  b.Shutdown();
  RunOp(*cus, data::kOpCLOSE);
}

}  // namespace
}  // namespace sums::classes
