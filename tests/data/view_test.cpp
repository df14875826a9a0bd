// The view engine over real native files: orders walked by key and sorted,
// filters, joins, positions that survive other programs' changes, per-thread
// cursors, properties and the trace.
#include "data/view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "brv_test_support.h"
#include "runtime/error.h"

namespace sums::data {
namespace {

using brv::test::DeclareCustomer;
using brv::test::FreshPath;
using brv::test::RunOp;

// Model of one customer row. rows_ keeps these in id order, so expected orders come from sorting
// copies, and Put turns one into a record.
struct Cust {
  int32_t id;
  std::string name, suburb, phone;
};

// Copies the fixed-width field and strips only trailing blanks, so a blank-padded record field
// such as a 20-byte goods text compares equal to the model string. Leading blanks stay, and an
// all-blank field gives "".
std::string Field(const char* p, size_t n) {
  std::string s(p, n);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Builds the record in a local copy filled with blanks, so shorter texts end up blank-padded and
// texts longer than 20 bytes are cut at 20. Only the declaration's record buffer is written; the
// caller must run ADD to store it.
void Put(DeclaredFile& d, const Cust& c) {
  CustomerRecord r;
  std::memset(&r, ' ', sizeof r);
  r.cusid = c.id;
  std::memcpy(r.name, c.name.data(), std::min<size_t>(20, c.name.size()));
  std::memcpy(r.suburb, c.suburb.data(), std::min<size_t>(20, c.suburb.size()));
  std::memcpy(r.phone, c.phone.data(), std::min<size_t>(20, c.phone.size()));
  r.startdate = 80000 + c.id;
  std::memcpy(d.record(), &r, sizeof r);
}

// File operations and the view engine read rows into the declaration's record buffer, so after
// NEXT or PREVIOUS on the view the current row's id is read from here.
CustomerRecord& Rec(DeclaredFile& d) {
  return *reinterpret_cast<CustomerRecord*>(d.record());
}

// Forty customers with distinct names, suburbs cycling through five, phones
// in an order unrelated to ids and names; goods for every third customer
// (two each), none for the others.
class ViewTest : public ::testing::Test {
 protected:
  // Each test gets a newly named customer file, so no test sees another's rows or deletions.
  void SetUp() override {
    path_ = FreshPath("view_test", "CUST" + std::to_string(counter_++));
    // Drops the last four characters of the customer path and appends G.BRV, so a path ending
    // CUST0.BRV gives CUST0G.BRV. Any old goods file is unlinked before CREATE.
    goods_path_ = path_.substr(0, path_.size() - 4) + "G.BRV";
    ::unlink(goods_path_.c_str());
    cus_ = DeclareCustomer(path_);
    ASSERT_EQ(RunOp(*cus_, kOpCREATE), 0);
    ASSERT_EQ(RunOp(*cus_, kOpOPEN, 0x42), 0);
    ASSERT_EQ(RunOp(*cus_, kOpSTREAM), 0);
    static const char* const kSuburbs[] = {"Seaford", "Northgate", "Southbank", "Eastwood", "Hillside"};
    // Names differ by their two-digit number; for id 1 the letters are 'A'+7 and 'a'+3, giving "Hd
    // name 01". Phones use (i * 37) % 101, which is distinct for ids 1..40 because 101 is prime:
    // ids 1, 2, 3 get 555-0037, 555-0074, 555-0010. Suburbs follow i % 5, so ids 5, 10, ... are
    // Seaford and 1, 6, 11, ... Northgate.
    for (int i = 1; i <= 40; ++i) {
      char name[32], phone[32];
      std::snprintf(name, sizeof name, "%c%c name %02d", 'A' + (i * 7) % 26, 'a' + (i * 3) % 26, i);
      std::snprintf(phone, sizeof phone, "555-%04d", (i * 37) % 101);
      Cust c{i, name, kSuburbs[i % 5], phone};
      rows_.push_back(c);
      Put(*cus_, c);
      ASSERT_EQ(RunOp(*cus_, kOpADD), 0);
    }
    ASSERT_EQ(RunOp(*cus_, kOpFLUSH), 0);
    goods_ = NewGoodsFile(brv::BrevaneDriver());
    goods_->file().name = DeclText::Constant(goods_path_);
    ASSERT_EQ(RunOp(*goods_, kOpCREATE), 0);
    ASSERT_EQ(RunOp(*goods_, kOpOPEN, 0x42), 0);
    ASSERT_EQ(RunOp(*goods_, kOpSTREAM), 0);
    // Customers 3, 6, ..., 39, thirteen in all, get goods "item <id>a" and "item <id>b", making
    // twenty-six goods records. The rest have none.
    for (int i = 3; i <= 40; i += 3)
      for (int k = 0; k < 2; ++k) {
        GoodsRecord g;
        std::memset(&g, ' ', sizeof g);
        g.cusid = i;
        std::string text = "item " + std::to_string(i) + (k ? "b" : "a");
        std::memcpy(g.goods, text.data(), text.size());
        std::memcpy(goods_->record(), &g, sizeof g);
        ASSERT_EQ(RunOp(*goods_, kOpADD), 0);
      }
    ASSERT_EQ(RunOp(*goods_, kOpFLUSH), 0);
    // Only the primary file is set here; tests add order, filter and joins to view_ before OPEN.
    view_.primary = &cus_->file();
  }
  // CLOSE on a closed view goes to ClosedViewEntry, so the entry is put back to the engine first
  // and the close reaches the engine whatever state the test left. Result codes here are ignored.
  void TearDown() override {
    view_.entry = ViewEngineEntry;
    ViewCall(kOpCLOSE, view_);
    RunOp(*goods_, kOpCLOSE);
    RunOp(*cus_, kOpCLOSE);
  }

  // Returns LastFileError() rather than ViewCall's own result, because that result carries values
  // such as the RECORDS count. `out` receives text an operation hands back, such as a position.
  int Call(int op, int32_t number = 0, const std::string& text = {}, std::string* out = nullptr) {
    OpArgs a;
    a.number = number;
    a.text = text;
    ViewCall(op, view_, a);
    if (out) *out = a.out;
    return LastFileError();
  }
  // The property number travels in number and the index in length (a position component or a file
  // number). On set the text is passed in; on get the answer replaces *text.
  int Prop(bool set, int32_t property, std::string* text, uint32_t index = 0) {
    OpArgs a;
    a.number = property;
    a.length = index;
    if (set) a.text = *text;
    ViewCall(set ? kOpSET_PROPERTY : kOpGET_PROPERTY, view_, a);
    if (!set) *text = a.out;
    return LastFileError();
  }
  // Reads rows with `op` until the view ends; each row as "id" or "id/goods".
  std::vector<std::string> ReadAll(int op = kOpNEXT, size_t limit = 1000) {
    std::vector<std::string> out;
    // Stops at the limit or at the first non-zero error, whether the normal end (33) or a failure.
    // A failure therefore shows up as missing rows in the caller's comparison.
    while (out.size() < limit && Call(op) == 0) {
      std::string row = std::to_string(Rec(*cus_).cusid);
      // With a join the goods record buffer holds the joined record; for a customer without goods
      // that buffer is blank, giving "id/".
      if (!view_.joins.empty())
        row += "/" + Field(reinterpret_cast<GoodsRecord*>(goods_->record())->goods, 20);
      out.push_back(row);
    }
    return out;
  }
  // Takes the rows by value so callers can pass a temporary list; the order of `rows` is kept.
  std::vector<std::string> Ids(std::vector<Cust> rows) {
    std::vector<std::string> out;
    for (auto& c : rows) out.push_back(std::to_string(c.id));
    return out;
  }

  // Shared by all ViewTest tests, so each SetUp picks a new file name.
  static int counter_;
  std::string path_, goods_path_;
  std::unique_ptr<DeclaredFile> cus_, goods_;
  std::vector<Cust> rows_;
  // The declaration under test; tests set its order, filter, projection and joins before OPEN and
  // change order and filter later through properties.
  ViewDecl view_;
};
int ViewTest::counter_ = 0;

TEST_F(ViewTest, OperationsOnAViewNeverOpenedOrClosedPost37AndUnknownOnes80) {
  // Before OPEN the view answers 37, the error the trace names File Not Open. After OPEN, NEXT
  // gives 33 until SETview is run.
  EXPECT_EQ(Call(kOpNEXT), 37);
  EXPECT_EQ(Call(kOpSETview), 37);
  EXPECT_EQ(Call(kOpOPEN), 0);
  EXPECT_EQ(Call(kOpNEXT), 33);  // no sequence set yet
  // A second OPEN on an open view gives 52, and STREAM, which the view does not handle, gives 80.
  EXPECT_EQ(Call(kOpOPEN), 52);
  EXPECT_EQ(Call(kOpSTREAM), 80);
  EXPECT_EQ(Call(kOpCLOSE), 0);
  // CLOSE swaps the entry for ClosedViewEntry, which answers 37 to NEXT and hands OPEN back to
  // ViewEngineEntry.
  EXPECT_EQ(view_.entry, &ClosedViewEntry);
  EXPECT_EQ(Call(kOpNEXT), 37);
  EXPECT_EQ(Call(kOpOPEN), 0);
  EXPECT_EQ(view_.entry, &ViewEngineEntry);
  EXPECT_EQ(Call(kOpSETview), 0);
  EXPECT_EQ(ReadAll().size(), 40u);
}

TEST_F(ViewTest, OpenNeedsTheOpenPrimaryFileAndTakesItsWriteAndExclusiveBits) {
  // With the primary file closed, OPEN fails with 37.
  RunOp(*cus_, kOpCLOSE);
  EXPECT_EQ(Call(kOpOPEN), 37);
  ASSERT_EQ(RunOp(*cus_, kOpOPEN, 0x40), 0);  // read only
  ASSERT_EQ(Call(kOpOPEN), 0);
  ASSERT_EQ(Call(kOpSETview), 0);
  ASSERT_EQ(Call(kOpNEXT), 0);
  EXPECT_EQ(Call(kOpDELETE), 5);  // the view has no write access
  ASSERT_EQ(Call(kOpCLOSE), 0);
  RunOp(*cus_, kOpCLOSE);
  // Opened with 0x22 the primary file lets the view delete. The row leaves the file itself, so a
  // fresh SETview reads only 39 rows.
  ASSERT_EQ(RunOp(*cus_, kOpOPEN, 0x22), 0);
  ASSERT_EQ(Call(kOpOPEN), 0);
  ASSERT_EQ(Call(kOpSETview), 0);
  ASSERT_EQ(Call(kOpNEXT), 0);
  int32_t id = Rec(*cus_).cusid;
  EXPECT_EQ(Call(kOpDELETE), 0);
  ASSERT_EQ(Call(kOpSETview), 0);
  auto ids = ReadAll();
  EXPECT_EQ(ids.size(), 39u);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), std::to_string(id)), 0);
}

TEST(ViewOrderText, SplitsComponentsWithSignsBlanksAndNestedCommas) {
  std::vector<OrderComponent> c;
  size_t at = 0;
  // A leading sign sets descending and is dropped along with the surrounding blanks.
  ASSERT_TRUE(ParseOrder(" -CUS:NAME, +CUS:CUSID", &c, &at));
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].expression, "CUS:NAME");
  EXPECT_TRUE(c[0].descending);
  EXPECT_EQ(c[1].expression, "CUS:CUSID");
  EXPECT_FALSE(c[1].descending);
  // Commas inside parentheses or quotes do not split, so the quoted ',' stays in the first
  // component. The second component's offset counts from the start of the whole text past the tab,
  // the first component, ", " and "- ": 31 is where CUS:PHONE begins.
  ASSERT_TRUE(ParseOrder("\tSUB(CUS:NAME, 1, 2) & ',' , - CUS:PHONE", &c, &at));
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].expression, "SUB(CUS:NAME, 1, 2) & ','");
  EXPECT_EQ(c[1].expression, "CUS:PHONE");
  EXPECT_TRUE(c[1].descending);
  EXPECT_EQ(c[1].offset, 31u);
  // A blank text is valid and gives no components.
  ASSERT_TRUE(ParseOrder("  ", &c, &at));
  EXPECT_TRUE(c.empty());
  struct Bad {
    const char* text;
    size_t offset;
  } bad[] = {{"CUS:NAME,", 9}, {"CUS:NAME,,CUS:CUSID", 9}, {" - ", 3}, {"SUB(CUS:NAME,1", 14}, {"A)", 1}};
  for (const auto& b : bad) {
    EXPECT_FALSE(ParseOrder(b.text, &c, &at)) << b.text;
    EXPECT_EQ(at, b.offset) << b.text;
  }
}

// Orders walked by key forwards and backwards, and sorted orders, against a
// model sorted the same way.
TEST_F(ViewTest, OrdersByKeyAndBySortingGiveTheModelOrderBothWays) {
  // Sorts a copy of the model; stable_sort keeps id order among any ties.
  auto by = [&](auto less) {
    auto rows = rows_;
    std::stable_sort(rows.begin(), rows.end(), less);
    return Ids(rows);
  };
  struct Case {
    const char* order;
    std::vector<std::string> expected;
  } cases[] = {
      {"CUS:NAME", by([](const Cust& a, const Cust& b) { return a.name < b.name; })},
      {" -CUS:NAME", by([](const Cust& a, const Cust& b) { return a.name > b.name; })},
      {"-CUS:CUSID", by([](const Cust& a, const Cust& b) { return a.id > b.id; })},
      {"-CUS:PHONE", by([](const Cust& a, const Cust& b) { return a.phone > b.phone; })},
      {"CUS:SUBURB, -CUS:CUSID",
       by([](const Cust& a, const Cust& b) { return a.suburb != b.suburb ? a.suburb < b.suburb : a.id > b.id; })},
      {"CUS:CUSID % 7, CUS:NAME",
       by([](const Cust& a, const Cust& b) { return a.id % 7 != b.id % 7 ? a.id % 7 < b.id % 7 : a.name < b.name; })},
      {"", Ids(rows_)},
  };
  // The order is changed through the property while the view stays open, so each case also checks
  // that a new order takes effect at the next SETview.
  ASSERT_EQ(Call(kOpOPEN), 0);
  for (const auto& c : cases) {
    std::string order = c.order;
    ASSERT_EQ(Prop(true, kViewOrder, &order), 0) << c.order;
    ASSERT_EQ(Call(kOpSETview), 0);
    EXPECT_EQ(ReadAll(), c.expected) << c.order;
    ASSERT_EQ(Call(kOpSETview), 0);
    // PREVIOUS right after SETview starts from the last row, so the reversed list must equal the
    // forward one.
    auto backward = ReadAll(kOpPREVIOUS);
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(backward, c.expected) << c.order;
    // NEXT, NEXT, PREVIOUS returns to the first row.
    ASSERT_EQ(Call(kOpSETview), 0);
    ASSERT_EQ(Call(kOpNEXT), 0);
    ASSERT_EQ(Call(kOpNEXT), 0);
    // PREVIOUS after two NEXTs returns the row before the current one, the first, not the current
    // row again.
    ASSERT_EQ(Call(kOpPREVIOUS), 0);
    EXPECT_EQ(std::to_string(Rec(*cus_).cusid), c.expected[0]) << c.order;
  }
}

TEST_F(ViewTest, FilterSeesTheBoundFieldsAndThePropertyReplacesOrRemovesIt) {
  // Seaford and Southbank are the suburbs starting with S (ids with i % 5 of 0 and 2). Only those
  // above id 10 pass, sorted by name.
  view_.filter = "SUB(CUS:SUBURB,1,1) = 'S' AND CUS:CUSID > 10";
  view_.order = "CUS:NAME";
  std::vector<Cust> want;
  for (auto& c : rows_)
    if (c.suburb[0] == 'S' && c.id > 10) want.push_back(c);
  std::sort(want.begin(), want.end(), [](const Cust& a, const Cust& b) { return a.name < b.name; });
  ASSERT_EQ(Call(kOpOPEN), 0);
  ASSERT_EQ(Call(kOpSETview), 0);
  EXPECT_EQ(ReadAll(), Ids(want));
  OpArgs records;
  // RECORDS returns the number of rows the filter passes as ViewCall's own result, not through
  // LastFileError.
  EXPECT_EQ(ViewCall(kOpRECORDSfile, view_, records), int32_t(want.size()));

  std::string text;
  ASSERT_EQ(Prop(false, kViewFilter, &text), 0);
  EXPECT_EQ(text, view_.filter);
  // Setting an empty filter removes it, and getting it then returns "".
  text = "";
  ASSERT_EQ(Prop(true, kViewFilter, &text), 0);
  ASSERT_EQ(Prop(false, kViewFilter, &text), 0);
  EXPECT_EQ(text, "");
  ASSERT_EQ(Call(kOpSETview), 0);
  EXPECT_EQ(ReadAll().size(), 40u);
  EXPECT_EQ(ViewCall(kOpRECORDSfile, view_, records), 40);

  // A filter that does not compile is reported and leaves the view unfiltered.
  text = "CUS:NAME = ";
  // 800 is a text that does not parse, 801 a name that is not bound. After both, the filter reads
  // back as "" and all 40 rows come.
  EXPECT_EQ(Prop(true, kViewFilter, &text), 800);
  text = "NOSUCH:FIELD = 1";
  EXPECT_EQ(Prop(true, kViewFilter, &text), 801);
  ASSERT_EQ(Prop(false, kViewFilter, &text), 0);
  EXPECT_EQ(text, "");
  ASSERT_EQ(Call(kOpSETview), 0);
  EXPECT_EQ(ReadAll().size(), 40u);
}

TEST_F(ViewTest, CheckViewTextsNamesWhatFailedAndWhere) {
  struct Case {
    const char* filter;
    const char* order;
    int error;
    const char* what;
    size_t offset;
  } cases[] = {
      {"CUS:CUSID > 3", "-CUS:NAME", 0, "", 0},
      {"CUS:CUSID > > 3", "", 800, "filter", 12},
      {"CUS:NAMEX = 'a'", "", 801, "filter", 0},
      {"", "CUS:NAME, -(CUS:CUSID", 800, "order", 21},
      {"", "CUS:NAME, -BOGUS", 801, "order", 11},
      {"", "CUS:NAME,,", 800, "order", 9},
  };
  for (const auto& c : cases) {
    // Each case reports the error, which text failed ("filter" or "order"), and an offset within
    // that text. 12 is the second '>', 21 the end after an unclosed '(', 11 the start of BOGUS
    // past its sign, and 9 the second comma.
    ViewTextError e = CheckViewTexts(view_, c.filter, c.order);
    EXPECT_EQ(e.error, c.error) << c.filter << " | " << c.order;
    EXPECT_EQ(e.what, c.what) << c.filter << " | " << c.order;
    EXPECT_EQ(e.offset, c.offset) << c.filter << " | " << c.order;
  }
}

TEST_F(ViewTest, JoinCustomerToGoodsOuterAndInner) {
  ViewJoinDecl join;
  // The goods file is read by GOD:ByID, with the key value taken from CUS:CUSID of each customer
  // row.
  join.file = &goods_->file();
  join.key = goods_->Key("GOD:ByID");
  join.fields = {"CUS:CUSID"};
  view_.joins.push_back(join);
  view_.order = "CUS:CUSID";
  ASSERT_EQ(Call(kOpOPEN), 0);
  ASSERT_EQ(Call(kOpSETview), 0);
  // Outer by default: a customer with goods gives one row per goods record in key order, and one
  // without gives a single row with blank goods.
  auto outer = ReadAll();
  std::vector<std::string> want;
  for (int i = 1; i <= 40; ++i) {
    if (i % 3 == 0) {
      want.push_back(std::to_string(i) + "/item " + std::to_string(i) + "a");
      want.push_back(std::to_string(i) + "/item " + std::to_string(i) + "b");
    } else {
      want.push_back(std::to_string(i) + "/");
    }
  }
  EXPECT_EQ(outer, want);
  // Backwards gives the same rows reversed.
  ASSERT_EQ(Call(kOpSETview), 0);
  auto back = ReadAll(kOpPREVIOUS);
  std::reverse(back.begin(), back.end());
  EXPECT_EQ(back, want);
  // A position inside a customer's goods comes back to that very row.
  ASSERT_EQ(Call(kOpSETview), 0);
  for (int i = 0; i < 6; ++i) ASSERT_EQ(Call(kOpNEXT), 0);  // 3/b? rows: 1,2,3a,3b,4,5
  std::string pos;
  ASSERT_EQ(Call(kOpPOSITIONfile, 0, {}, &pos), 0);
  ASSERT_EQ(Call(kOpNEXT), 0);
  // RESET puts the cursor back at the saved row, so NEXT returns customer 5 again even after NEXT
  // moved past it. An empty position text gives 35.
  ASSERT_EQ(Call(kOpRESETfile, 0, pos), 0);
  ASSERT_EQ(Call(kOpNEXT), 0);
  EXPECT_EQ(Rec(*cus_).cusid, 5);
  ASSERT_EQ(Call(kOpRESETfile, 0, {}), 35);

  ASSERT_EQ(Call(kOpCLOSE), 0);
  // The inner join drops customers with no goods. The filter names a goods field, so it is tested
  // on each joined row and drops only item 9b.
  view_.joins[0].inner = true;
  view_.filter = "GOD:GOODS <> 'item 9b'";
  ASSERT_EQ(Call(kOpOPEN), 0);
  ASSERT_EQ(Call(kOpSETview), 0);
  std::vector<std::string> inner;
  for (auto& r : want)
    if (r.back() != '/' && r != "9/item 9b") inner.push_back(r);
  EXPECT_EQ(ReadAll(), inner);
  OpArgs records;
  // RECORDS agrees with the rows read: the 26 goods rows less item 9b, 25.
  EXPECT_EQ(ViewCall(kOpRECORDSfile, view_, records), int32_t(inner.size()));
}

// Filters that confine the rows to one range of a key read only that range;
// the rows must be exactly those of the same filter read without a range
// (written with a top-level OR, which no range can serve), in both
// directions, for key walks, sorted orders, ranges too big to be worth it,
// and text in either case.
TEST_F(ViewTest, KeyRangesGiveTheSameRowsAsReadingEverything) {
  // Extra ids 41..44 carry suburbs differing from the stored ones in case or length, so a key
  // range must take exactly the rows of the full read at its edges.
  const char* const kExtra[] = {"seaview", "sEAFORD", "Se", "s"};
  for (int i = 0; i < 4; ++i) {
    Put(*cus_, Cust{41 + i, "Extra " + std::to_string(i), kExtra[i], "555-0000"});
    ASSERT_EQ(RunOp(*cus_, kOpADD), 0);
  }
  const char* const kFilters[] = {
      "SUB(CUS:SUBURB,1,2) = 'Se'",                   // a fifth of the rows: ranged
      "SUB(CUS:SUBURB,1,2) = 'se' AND CUS:CUSID > 5",  // lower case, with another test
      "CUS:SUBURB = 'Seaford'",
      "SUB(CUS:SUBURB,1,1) = 'S'",                    // two fifths: too big, read whole
      "UPPER(SUB(CUS:SUBURB,1,1)) = 'S'",
  };
  // Every filter is combined with key walks, sorted expressions and no order.
  const char* const kOrders[] = {"CUS:NAME", "CUS:SUBURB", "-CUS:SUBURB, CUS:CUSID", "SUB(CUS:PHONE,5,4)", ""};
  ASSERT_EQ(Call(kOpOPEN), 0);
  for (const char* filter : kFilters) {
    for (const char* order : kOrders) {
      SCOPED_TRACE(std::string(filter) + " | " + order);
      std::string o = order;
      ASSERT_EQ(Prop(true, kViewOrder, &o), 0);
      // The wrapped filter passes the same rows, so whatever case rule the comparison follows, the
      // ranged and unranged readings must agree.
      std::string plain = std::string("(") + filter + ") OR 1 = 0";
      ASSERT_EQ(Prop(true, kViewFilter, &plain), 0);
      ASSERT_EQ(Call(kOpSETview), 0);
      auto expected = ReadAll();
      std::string f = filter;
      ASSERT_EQ(Prop(true, kViewFilter, &f), 0);
      ASSERT_EQ(Call(kOpSETview), 0);
      EXPECT_EQ(ReadAll(), expected);
      ASSERT_EQ(Call(kOpSETview), 0);
      auto back = ReadAll(kOpPREVIOUS);
      std::reverse(back.begin(), back.end());
      EXPECT_EQ(back, expected);
      // The position check needs a third row to read after the restored one.
      if (expected.size() < 3) continue;
      // A position inside the range comes back to its row.
      ASSERT_EQ(Call(kOpSETview), 0);
      ASSERT_EQ(Call(kOpNEXT), 0);
      ASSERT_EQ(Call(kOpNEXT), 0);
      std::string pos;
      ASSERT_EQ(Call(kOpPOSITIONfile, 0, {}, &pos), 0);
      ASSERT_EQ(Call(kOpSETview), 0);
      // With a position taken at the second row, RESET after a fresh SETview makes NEXT return
      // that second row and then the third.
      ASSERT_EQ(Call(kOpRESETfile, 0, pos), 0);
      ASSERT_EQ(Call(kOpNEXT), 0);
      EXPECT_EQ(std::to_string(Rec(*cus_).cusid), expected[1]);
      EXPECT_EQ(Call(kOpNEXT), 0);
      EXPECT_EQ(std::to_string(Rec(*cus_).cusid), expected[2]);
    }
  }
}

// Positions come back from programs and files: whatever text arrives, the
// view answers 35 or reads a row, never anything worse.
TEST_F(ViewTest, DamagedOrForeignPositionsAreRefusedOrReadSafely) {
  // Three positions come from three kinds of order: a sorted expression, a walk of the phone key
  // and a walk by name. Only the last order is current when they are given back.
  view_.order = "-SUB(CUS:PHONE,1,20)";
  ASSERT_EQ(Call(kOpOPEN), 0);
  ASSERT_EQ(Call(kOpSETview), 0);
  ASSERT_EQ(Call(kOpNEXT), 0);
  std::string sorted_pos;
  ASSERT_EQ(Call(kOpPOSITIONfile, 0, {}, &sorted_pos), 0);
  std::string order = "-CUS:PHONE";  // walks CUS:ByPhone
  ASSERT_EQ(Prop(true, kViewOrder, &order), 0);
  ASSERT_EQ(Call(kOpSETview), 0);
  ASSERT_EQ(Call(kOpNEXT), 0);
  std::string phone_pos;
  ASSERT_EQ(Call(kOpPOSITIONfile, 0, {}, &phone_pos), 0);
  order = "CUS:NAME";
  ASSERT_EQ(Prop(true, kViewOrder, &order), 0);
  ASSERT_EQ(Call(kOpSETview), 0);
  ASSERT_EQ(Call(kOpNEXT), 0);
  std::string key_pos;
  ASSERT_EQ(Call(kOpPOSITIONfile, 0, {}, &key_pos), 0);
  // Positions made under another order are refused with 35 even though they were valid there.
  EXPECT_EQ(Call(kOpRESETfile, 0, sorted_pos), 35);  // made by other orders
  EXPECT_EQ(Call(kOpRESETfile, 0, phone_pos), 35);
  // Hand-made texts: empty, blanks, short prefixes, a prefix followed by binary bytes, and key_pos
  // cut by one byte or to six.
  std::vector<std::string> texts = {"", "   ", "V", "VK", std::string("VK\x05\x00\x00", 5), "VS\xFF",
                                    key_pos.substr(0, key_pos.size() - 1), key_pos.substr(0, 6)};
  // The fixed seed makes the 200 damaged copies the same on every run. Each overwrites one byte
  // with a random byte, and about a third are also cut to a random shorter length, possibly empty.
  std::mt19937 rng(7);
  for (int i = 0; i < 200; ++i) {
    std::string t = key_pos;
    t[rng() % t.size()] = char(rng());
    if (rng() % 3 == 0) t.resize(rng() % t.size());
    texts.push_back(t);
  }
  for (const std::string& t : texts) {
    int reset = Call(kOpRESETfile, 0, t);
    // A text that happens to stay valid may be accepted, and after an accepted RESET the next read
    // may meet the end (33).
    EXPECT_TRUE(reset == 0 || reset == 35) << reset;
    if (reset == 0) {
      int next = Call(kOpNEXT);
      EXPECT_TRUE(next == 0 || next == 33) << next;
    }
    // REGET, which reads the position's own row, must meet the same texts with 0 or 35.
    int reget = Call(kOpREGETfile, 0, t);
    EXPECT_TRUE(reget == 0 || reget == 35) << reget;
  }
}

TEST_F(ViewTest, SetViewStartsAtTheSavedValuesInEitherDirection) {
  // With order CUS:NAME, SETview with number 1 takes the start value of the first component from
  // the name field of the record buffer.
  view_.order = "CUS:NAME";
  std::vector<Cust> sorted = rows_;
  std::sort(sorted.begin(), sorted.end(), [](const Cust& a, const Cust& b) { return a.name < b.name; });
  ASSERT_EQ(Call(kOpOPEN), 0);
  // "M" falls inside the names, "A" before the smallest name "Aa name 26", "Zz" after the largest
  // "Zh name 37", and sorted[7] is an exact name. Forward, "A" reads Aa name 26 and "Zz" gives 33;
  // backward, "A" gives 33 and "Zz" reads Zh name 37; the exact name is read both ways.
  for (const char* start : {"M", "A", "Zz", sorted[7].name.c_str()}) {
    // The field is blanked first, so the start value is padded with blanks as the stored names
    // are.
    std::memset(Rec(*cus_).name, ' ', 20);
    std::memcpy(Rec(*cus_).name, start, std::strlen(start));
    ASSERT_EQ(Call(kOpSETview, 1), 0);
    auto it = std::find_if(sorted.begin(), sorted.end(), [&](const Cust& c) { return c.name >= start; });
    if (it == sorted.end()) {
      EXPECT_EQ(Call(kOpNEXT), 33) << start;
    } else {
      ASSERT_EQ(Call(kOpNEXT), 0) << start;
      EXPECT_EQ(Rec(*cus_).cusid, it->id) << start;
    }
    std::memset(Rec(*cus_).name, ' ', 20);
    std::memcpy(Rec(*cus_).name, start, std::strlen(start));
    ASSERT_EQ(Call(kOpSETview, 1), 0);
    // Backward the start is inclusive too: PREVIOUS returns the last name at or below it.
    auto back = std::find_if(sorted.rbegin(), sorted.rend(), [&](const Cust& c) { return c.name <= start; });
    if (back == sorted.rend()) {
      EXPECT_EQ(Call(kOpPREVIOUS), 33) << start;
    } else {
      ASSERT_EQ(Call(kOpPREVIOUS), 0) << start;
      EXPECT_EQ(Rec(*cus_).cusid, back->id) << start;
    }
  }
  // A count beyond the components fixes all of them; the saved values read back.
  std::string order = "CUS:SUBURB, -CUS:CUSID";
  ASSERT_EQ(Prop(true, kViewOrder, &order), 0);
  std::memcpy(Rec(*cus_).suburb, "Northgate           ", 20);
  Rec(*cus_).cusid = 20;
  // The saved values come from suburb and cusid in the record buffer. Read back, the suburb loses
  // its padding and the id becomes text.
  ASSERT_EQ(Call(kOpSETview, 9), 0);
  std::string v;
  ASSERT_EQ(Prop(false, kViewPosition, &v, 1), 0);
  EXPECT_EQ(v, "Northgate");
  ASSERT_EQ(Prop(false, kViewPosition, &v, 2), 0);
  EXPECT_EQ(v, "20");
  // Index 3 is past the two components and gives 80.
  EXPECT_EQ(Prop(false, kViewPosition, &v, 3), 80);
  ASSERT_EQ(Call(kOpNEXT), 0);
  EXPECT_EQ(Rec(*cus_).cusid, 16);  // Northgate ids are 1, 6, 11, ...: the first at or below 20 going down
  // A saved value set through the property.
  v = "Southbank";
  ASSERT_EQ(Prop(true, kViewPosition, &v, 1), 0);
  ASSERT_EQ(Call(kOpSETview, 0), 0);
  ASSERT_EQ(Prop(false, kViewPosition, &v, 1), 0);
  EXPECT_EQ(v, "");  // SET with 0 drops every saved value
}

// Another program (a second declaration of the file) inserts and deletes
// records while the view is open: positions still find their row or the next.
TEST_F(ViewTest, PositionsSurviveOtherProgramsInsertsAndDeletes) {
  for (const char* order : {"CUS:NAME", "-CUS:PHONE", ""}) {
    SCOPED_TRACE(order);
    // Each round closes the view through the engine entry, which also covers the never-opened view
    // of the first round; the result is ignored.
    view_.entry = ViewEngineEntry;
    ViewCall(kOpCLOSE, view_);
    view_.order = order;
    ASSERT_EQ(Call(kOpOPEN), 0);
    ASSERT_EQ(Call(kOpSETview), 0);
    auto all = ReadAll();
    ASSERT_EQ(all.size(), size_t(40 - (order == std::string("") ? 0 : 0)) - 0);
    ASSERT_EQ(Call(kOpSETview), 0);
    // Ten NEXTs make all[9] current; pos saves it and pos_next saves the following row.
    for (int i = 0; i < 10; ++i) ASSERT_EQ(Call(kOpNEXT), 0);
    std::string pos, pos_next;
    ASSERT_EQ(Call(kOpPOSITIONfile, 0, {}, &pos), 0);
    ASSERT_EQ(Call(kOpNEXT), 0);
    ASSERT_EQ(Call(kOpPOSITIONfile, 0, {}, &pos_next), 0);
    EXPECT_NE(pos, pos_next);
    // A STRING field pads the position with blanks: still understood.
    std::string padded = pos + std::string(1024 - pos.size(), ' ');
    // REGET reads the saved row itself, here all[9].
    ASSERT_EQ(Call(kOpREGETfile, 0, padded), 0);
    EXPECT_EQ(std::to_string(Rec(*cus_).cusid), all[9]);

    // A second declaration of the same path deletes all[9] by its id through CUS:ByID, as another
    // program would.
    auto other = DeclareCustomer(path_);
    ASSERT_EQ(RunOp(*other, kOpOPEN, 0x42), 0);
    Rec(*other).cusid = std::stoi(all[9]);
    ASSERT_EQ(RunOp(*other, kOpGETfilekey, 0x42, 0, other->Key("CUS:ByID")), 0);
    ASSERT_EQ(RunOp(*other, kOpDELETE), 0);
    RunOp(*other, kOpCLOSE);

    // REGET fails with 35 because the row is gone. RESET still places the cursor where that row
    // stood, so NEXT gives the following row all[10] and PREVIOUS the one before, all[8].
    EXPECT_EQ(Call(kOpREGETfile, 0, pos), 35);
    ASSERT_EQ(Call(kOpRESETfile, 0, pos), 0);
    ASSERT_EQ(Call(kOpNEXT), 0);
    EXPECT_EQ(std::to_string(Rec(*cus_).cusid), all[10]);
    ASSERT_EQ(Call(kOpRESETfile, 0, pos), 0);
    ASSERT_EQ(Call(kOpPREVIOUS), 0);
    EXPECT_EQ(std::to_string(Rec(*cus_).cusid), all[8]);
    // Put it back for the next order.
    auto again = DeclareCustomer(path_);
    ASSERT_EQ(RunOp(*again, kOpOPEN, 0x42), 0);
    // rows_ holds id i at index i - 1, so the deleted customer comes back with its original
    // fields.
    Put(*again, rows_[size_t(std::stoi(all[9]) - 1)]);
    ASSERT_EQ(RunOp(*again, kOpADD), 0);
    RunOp(*again, kOpCLOSE);
  }
  // Walked by key, a row another program inserts ahead is met without FLUSH.
  view_.entry = ViewEngineEntry;
  ViewCall(kOpCLOSE, view_);
  view_.order = "CUS:NAME";
  ASSERT_EQ(Call(kOpOPEN), 0);
  ASSERT_EQ(Call(kOpSETview), 0);
  ASSERT_EQ(Call(kOpNEXT), 0);
  auto other = DeclareCustomer(path_);
  ASSERT_EQ(RunOp(*other, kOpOPEN, 0x42), 0);
  // "Zzz inserted" sorts after every name, the largest being "Zh name 37", so the key walk meets
  // it last: the 39 rows after the first plus id 99 make 40.
  Put(*other, Cust{99, "Zzz inserted", "Seaford", "555-9999"});
  ASSERT_EQ(RunOp(*other, kOpADD), 0);
  RunOp(*other, kOpCLOSE);
  auto rest = ReadAll();
  ASSERT_FALSE(rest.empty());
  EXPECT_EQ(rest.back(), "99");
  EXPECT_EQ(rest.size(), 40u);
}

TEST_F(ViewTest, ResetViewFileStartsAtThePrimaryFilesCurrentRecord) {
  view_.order = "-CUS:PHONE";
  ASSERT_EQ(Call(kOpOPEN), 0);
  ASSERT_EQ(Call(kOpSETview), 0);
  auto all = ReadAll();
  // The primary file is read at all[17] by id through CUS:ByID. RESETviewfile then starts the view
  // at that record in the view's own descending phone order.
  Rec(*cus_).cusid = std::stoi(all[17]);
  ASSERT_EQ(RunOp(*cus_, kOpGETfilekey, 0, 0, cus_->Key("CUS:ByID")), 0);
  ASSERT_EQ(Call(kOpRESETviewfile), 0);
  ASSERT_EQ(Call(kOpNEXT), 0);
  EXPECT_EQ(std::to_string(Rec(*cus_).cusid), all[17]);
  ASSERT_EQ(Call(kOpNEXT), 0);
  EXPECT_EQ(std::to_string(Rec(*cus_).cusid), all[18]);
  // SKIP -2 steps back over all[18] and all[17], so the following NEXT reads all[17] again.
  ASSERT_EQ(Call(kOpSKIP, -2), 0);
  ASSERT_EQ(Call(kOpNEXT), 0);
  EXPECT_EQ(std::to_string(Rec(*cus_).cusid), all[17]);
}

TEST_F(ViewTest, AViewWithoutOrderFollowsTheProgramsSetOnThePrimaryFile) {
  ASSERT_EQ(Call(kOpOPEN), 0);
  // SETkey is run on the primary file after the view opened; the order-less view reads in that
  // sequence, here by name.
  ASSERT_EQ(RunOp(*cus_, kOpSETkey, 0, 0, cus_->Key("CUS:ByName")), 0);
  std::vector<Cust> sorted = rows_;
  std::sort(sorted.begin(), sorted.end(), [](const Cust& a, const Cust& b) { return a.name < b.name; });
  EXPECT_EQ(ReadAll(kOpNEXT, 3), Ids({sorted[0], sorted[1], sorted[2]}));
  // The view's reads leave the kStateSetReset bit of the file's state word clear.
  EXPECT_EQ(cus_->file().state->word & kStateSetReset, 0u);
}

TEST_F(ViewTest, TwoThreadsKeepSeparateCursorsOnOneDeclaration) {
  // The declared order is by name. Thread a keeps it, thread b replaces it with -CUS:CUSID for its
  // own cursor, and each must read its own full order.
  view_.order = "CUS:NAME";
  std::vector<Cust> sorted = rows_;
  std::sort(sorted.begin(), sorted.end(), [](const Cust& a, const Cust& b) { return a.name < b.name; });
  auto by_name = Ids(sorted);
  auto by_id = Ids(rows_);
  std::reverse(by_id.begin(), by_id.end());
  std::vector<std::string> seen_a, seen_b;
  // The two threads take turns, so each read finds the file's sequence moved
  // by the other cursor.
  std::mutex m;
  std::condition_variable cv;
  // Counts the steps handed over. Thread 0 acts on even values and thread 1 on odd ones, so the
  // threads strictly alternate and each takes 42 steps: open, 40 reads, close.
  int turn = 0;
  auto run = [&](int me, const char* order, std::vector<std::string>* seen) {
    auto wait = [&] {
      std::unique_lock<std::mutex> lock(m);
      cv.wait(lock, [&] { return turn % 2 == me; });
    };
    auto pass = [&] {
      std::lock_guard<std::mutex> lock(m);
      ++turn;
      cv.notify_all();
    };
    wait();
    Call(kOpOPEN);
    if (*order) {
      std::string o = order;
      Prop(true, kViewOrder, &o);
    }
    Call(kOpSETview);
    pass();
    for (int i = 0; i < 40; ++i) {
      wait();
      if (Call(kOpNEXT) == 0) seen->push_back(std::to_string(Rec(*cus_).cusid));
      pass();
    }
    wait();
    Call(kOpCLOSE);
    pass();
  };
  // Thread 0 moves first because turn starts at 0.
  std::thread a(run, 0, "", &seen_a);
  std::thread b(run, 1, "-CUS:CUSID", &seen_b);
  a.join();
  b.join();
  EXPECT_EQ(seen_a, by_name);
  EXPECT_EQ(seen_b, by_id);
}

TEST_F(ViewTest, TraceLinesAndProjectedDumps) {
  // The trace settings come from win.ini in the directory named by SUMSDEMO_HOME. The variable is
  // cleared after the calls, so later tests run untraced.
  std::string home = brv::test::RunDir("view_test") + "/home";
  ::mkdir(home.c_str(), 0777);
  std::string log = home + "/VIEW.LOG";
  ::unlink(log.c_str());
  std::ofstream(home + "/win.ini") << "[MWVIEW]\nProfile=1\nDetails=1\nTraceFile=" << log << "\n";
  setenv("SUMSDEMO_HOME", home.c_str(), 1);
  // A separate declaration whose two projected fields are dumped after the successful NEXT.
  ViewDecl traced;
  traced.primary = &cus_->file();
  traced.project = {"CUS:CUSID", "CUS:NAME"};
  traced.order = "CUS:CUSID";
  OpArgs a;
  ViewCall(kOpNEXT, traced, a);
  ViewCall(kOpOPEN, traced, a);
  ViewCall(kOpSETview, traced, a);
  ViewCall(kOpNEXT, traced, a);
  ViewCall(kOpCLOSE, traced, a);
  unsetenv("SUMSDEMO_HOME");
  // Read in binary so the CR ending each trace line stays visible; getline splits at LF.
  std::ifstream in(log, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  char id[32];
  std::snprintf(id, sizeof id, "VIEW:%X:CUSTOMER", unsigned(traced.identity()));
  std::string head = std::string("(") + id + " ";
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(text, line)) lines.push_back(line);
  // Eight lines: the failed NEXT, OPEN, SETview, NEXT, its two field lines, a blank line and
  // CLOSE.
  ASSERT_EQ(lines.size(), 8u) << text.str();
  EXPECT_EQ(lines[0].substr(0, 4 + head.size()), "NEXT" + head);
  EXPECT_NE(lines[0].find("Error: File Not Open Time Taken: 0.00 secs\r"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1].find("OPEN" + head), 0u);
  std::string next = lines[3];
  size_t close = next.find(") ");
  ASSERT_NE(close, std::string::npos);
  // The time column starts at 24, or two characters after ") " when the call text runs past 24.
  EXPECT_GE(next.find("Time Taken"), 24u);
  EXPECT_EQ(next.find("Time Taken"), std::max<size_t>(24, close + 2)) << next;
  // Field names are padded to 18 characters. Text fields appear quoted with their full 20-byte
  // blank padding, and id 1's name is "Hd name 01".
  EXPECT_EQ(lines[4], "  CUS:CUSID         : 1\r");
  EXPECT_EQ(lines[5], "  CUS:NAME          : 'Hd name 01          '\r");
  EXPECT_EQ(lines[6], "\r");
  EXPECT_EQ(lines[7].find("CLOSE" + head), 0u);
}

TEST_F(ViewTest, PropertiesNameTheFilesAndRejectUnknownNumbers) {
  ViewJoinDecl join;
  join.file = &goods_->file();
  join.key = goods_->Key("GOD:ByID");
  join.fields = {"CUS:CUSID"};
  view_.joins.push_back(join);
  ASSERT_EQ(Call(kOpOPEN), 0);
  std::string v;
  ASSERT_EQ(Prop(false, kViewFiles, &v), 0);
  // Files counts the primary and the one join, giving 2. File numbers start at 1, so 2 is the
  // goods file and 3 is out of range.
  EXPECT_EQ(v, "2");
  EXPECT_EQ(ViewFile(view_, 2), &goods_->file());
  EXPECT_EQ(ViewFile(view_, 3), nullptr);
  ASSERT_EQ(Prop(false, kViewFile, &v, 2), 0);
  // kViewFile returns the file's address as hex text.
  EXPECT_EQ(std::stoull(v, nullptr, 16), reinterpret_cast<uintptr_t>(&goods_->file()));
  EXPECT_EQ(Prop(false, kViewFile, &v, 3), 80);
  EXPECT_EQ(Prop(false, 0x7000, &v), 80);
  v = "1";
  // The bracket property can be set but not read back; a get gives 80.
  EXPECT_EQ(Prop(true, kViewBracket, &v), 0);
  EXPECT_EQ(Prop(false, kViewBracket, &v), 80);
  // With the bracket switch set the cursor still finds its place.
  ASSERT_EQ(Call(kOpSETview), 0);
  // The join is outer here: 27 customers without goods give one row each and 13 give two, so 27 +
  // 26 = 53.
  EXPECT_EQ(ReadAll().size(), 40u + 13u);
}

}  // namespace
}  // namespace sums::data
