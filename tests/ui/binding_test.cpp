// Controls bound to runtime fields: what an entry stores into a field of each
// type, what a TEXT shows, USE names resolved (or refused) at open, and the
// per-kind descriptors the declaration parser and the properties follow.
#include <gtest/gtest.h>

#include <cstring>

#include "runtime/value.h"
#include "tests/ui/ui_test_support.h"
#include "ui/control_kind.h"

namespace sums::ui {
namespace {

using test::WindowTest;

class Binding : public WindowTest {
 protected:
  // The runtime picture hooks are set for each check and the previous ones are put back
  // afterwards, so other tests keep the hooks they had.
  void SetUp() override {
    WindowTest::SetUp();
    saved_hooks_ = SetPictureHooks(RuntimePictureHooks());
  }
  void TearDown() override {
    SetPictureHooks(saved_hooks_);
    WindowTest::TearDown();
  }
  // Types `text` over the focused entry (the first character typed replaces
  // what it shows) and presses Enter.
  void TypeInto(Window& w, const std::string& text) {
    Type(w, text);
    Key(w, key::Enter);
    RunUntilSentinel();
  }
  PictureHooks saved_hooks_;
};

// Reads the bytes through the field description and returns the value as text. An unsupported type
// fails the expectation but still returns the text of an empty Value.
std::string FieldText(const FieldDescription& d, const std::uint8_t* bytes) {
  Value value;
  EXPECT_NE(ReadField(d, bytes, &value), FieldResult::kUnsupported);
  return value.AsText();
}

// A long keeps only the leading digits of "12.9x", giving 12, and a byte given 300 stores 255. A
// STRING of 6 is padded with blanks when stored, but the entry shows it without them. A CSTRING of
// 4 keeps 3 characters, and a PSTRING of 5 with picture @s3 keeps 3.
TEST_F(Binding, EntryStoresThroughTheFieldConversions) {
  struct Case {
    FieldDescription field;
    const char* picture;  // "" for none
    const char* typed;
    const char* stored;  // the field read back as text
    const char* shown;   // what the entry shows afterwards
  };
  const std::vector<Case> cases = {
      {DescribeField("N", TypeCode::kLong), "", "1234", "1234", "1234"},
      {DescribeField("N", TypeCode::kLong), "", "12.9x", "12", "12"},
      {DescribeField("N", TypeCode::kLong), "@n-9", "-3,456", "-3456", "   -3,456"},
      {DescribeField("N", TypeCode::kByte), "", "300", "255", "255"},  // nearest value, never wrapped
      {DescribeField("N", TypeCode::kReal), "", "2.5", "2.5", "2.5"},
      {DescribeField("N", TypeCode::kDecimal, 5, 2), "", "12,345", "12.35", "12.35"},
      {DescribeField("N", TypeCode::kString, 6), "", "abcdefgh", "abcdef", "abcdef"},
      {DescribeField("N", TypeCode::kString, 6), "", "ab", "ab    ", "ab"},
      {DescribeField("N", TypeCode::kCString, 4), "", "abcdef", "abc", "abc"},
      {DescribeField("N", TypeCode::kPString, 5), "@s3", "wxyz", "wxy", "wxy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(TypeName(c.field.type)) + " typed " + c.typed);
    std::uint8_t bytes[16] = {};
    // Every case starts from the field's empty value; 16 bytes covers the largest field used here.
    ASSERT_EQ(WriteField(c.field, bytes, Value::Text("")), FieldResult::kOk);
    Bindings bindings;
    ASSERT_TRUE(bindings.Bind("value", c.field, bytes));
    // USE(Value) finds the binding "value", so USE names are matched without regard to case. COUNT
    // and count, and NAME and Name, below match the same way.
    std::string decl = "WINDOW \"B\" AT(0,0,100,40)\n  ENTRY AT(2,2,60,10) USE(Value)";
    if (*c.picture) decl += std::string(" PICTURE(\"") + c.picture + "\")";
    auto w = OpenWindow(Parse(decl), bindings);
    ASSERT_TRUE(w) << OpenProblem();
    RunUntilSentinel();
    TypeInto(*w, c.typed);
    EXPECT_EQ(FieldText(c.field, bytes), c.stored);
    // Control 1 is the only entry, the first control declared.
    EXPECT_EQ(w->ControlText(1), c.shown);
    w->Close();
  }
}

// A bound TEXT shows its variable, not its own text. Controls keep the text from the last display
// until Display() refreshes them. Display(2) refreshes control 2 only, so control 1 still shows -7
// after count becomes 5. The button's USE(?Unbound) has no binding, yet the window still opens.
TEST_F(Binding, TextAndEntryShowTheVariableAtOpenAndOnDisplay) {
  std::int32_t count = 42;
  char name[10];
  std::memcpy(name, "Ada       ", 10);
  Bindings bindings;
  ASSERT_TRUE(bindings.BindLong("COUNT", &count));
  ASSERT_TRUE(bindings.BindString("Name", name, sizeof name));
  auto w = OpenWindow(Parse(R"(WINDOW "T" AT(0,0,100,60)
  TEXT "unused" AT(2,2,40,10) USE(count) PICTURE("@n-5")
  ENTRY AT(2,14,60,10) USE(NAME)
  TEXT "Plain label" AT(2,26,60,10)
  BUTTON "Go" AT(2,40,30,12) USE(?Unbound))"),
                      bindings);
  ASSERT_TRUE(w) << OpenProblem();
  EXPECT_EQ(w->ControlText(1), "   42");
  EXPECT_EQ(w->ControlText(2), "Ada");
  EXPECT_EQ(w->ControlText(3), "Plain label");
  count = -7;
  std::memcpy(name, "Grace     ", 10);
  EXPECT_EQ(w->ControlText(1), "   42");  // shown as last displayed
  Display();
  EXPECT_EQ(w->ControlText(1), "   -7");
  EXPECT_EQ(w->ControlText(2), "Grace");
  count = 5;
  Display(2);  // one control only
  EXPECT_EQ(w->ControlText(1), "   -7");
}

// An unbound USE fails the open with error 529, no current window, and a problem text that names
// the control and its line. TEXT and ENTRY need a bound field and LIST needs a bound list, but an
// IMAGE's USE is not checked.
TEST_F(Binding, AnUnboundUseFailsTheOpen) {
  char text[4] = "abc";
  auto q = std::make_shared<test::GridSource>(2, 2);
  struct Case {
    const char* declaration;
    const char* problem;  // part of OpenProblem(); "" when the open succeeds
  };
  const std::vector<Case> cases = {
      {"ENTRY AT(0,0,10,10) USE(missing)", "control 1 (ENTRY, line 2): USE(missing) is not bound"},
      {"TEXT \"x\" AT(0,0,10,10) USE(rows)", "USE(rows) is not bound"},            // a list is not a field
      {"LIST AT(0,0,10,10) USE(text) FORMAT(\"10L\")", "USE(text) is not bound"},  // nor a field a list
      {"ENTRY AT(0,0,10,10) USE(TEXT)", ""},
      {"LIST AT(0,0,10,10) USE(Rows) FORMAT(\"10L\")", ""},
      {"IMAGE \"x.png\" AT(0,0,10,10) USE(anything)", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.declaration);
    Bindings bindings;
    bindings.BindCString("text", text, sizeof text);
    bindings.BindList("rows", q);
    ClearWindowError();
    auto w = OpenWindow(Parse(std::string("WINDOW \"U\" AT(0,0,50,50)\n") + c.declaration), bindings);
    if (*c.problem) {
      EXPECT_FALSE(w);
      EXPECT_EQ(LastWindowError(), 529);
      EXPECT_NE(OpenProblem().find(c.problem), std::string::npos) << OpenProblem();
      EXPECT_FALSE(CurrentWindow());
    } else {
      ASSERT_TRUE(w) << OpenProblem();
      EXPECT_EQ(OpenProblem(), "");
      w->Close();
    }
  }
}

// A queue type, a null address and a string length of 0 are all refused, and a refused bind adds
// nothing to fields.
TEST_F(Binding, BindRefusesWhatTheConversionsCannotStore) {
  std::uint8_t bytes[8];
  Bindings bindings;
  EXPECT_FALSE(bindings.Bind("q", DescribeField("Q", TypeCode::kQueue, 4), bytes));
  EXPECT_FALSE(bindings.Bind("n", DescribeField("N", TypeCode::kLong), nullptr));
  EXPECT_FALSE(bindings.BindString("s", reinterpret_cast<char*>(bytes), 0));
  EXPECT_TRUE(bindings.fields.empty());
}

TEST_F(Binding, KindsAreCheckedByTheirDescriptors) {
  struct Case {
    const char* line;
    const char* error;  // "" when accepted
  };
  const std::vector<Case> cases = {
      {"BUTTON \"x\" AT(0,0,1,1) DEFAULT", ""},
      {"TEXT \"x\" AT(0,0,1,1) DEFAULT", "line 2: unknown attribute DEFAULT for TEXT"},
      {"ENTRY AT(0,0,1,1)", "line 2: ENTRY needs USE(variable)"},
      {"LIST AT(0,0,1,1) FORMAT(\"1L\")", "line 2: LIST needs USE(queue)"},
      {"LIST AT(0,0,1,1) USE(q) BROWSE VSCROLL", ""},
      {"BUTTON \"x\" AT(0,0,1,1) BROWSE", "line 2: unknown attribute BROWSE for BUTTON"},
      {"TEXT \"x\" AT(0,0,1,1) USE(v) PICTURE(\"@n3\")", ""},
      {"BOX AT(0,0,1,1) PICTURE(\"@n3\")", "line 2: unknown attribute PICTURE for BOX"},
  };
  for (const auto& c : cases) {
    WindowDecl decl;
    std::string error;
    const bool ok = ParseWindowDeclaration(std::string("WINDOW \"K\" AT(0,0,9,9)\n") + c.line, &decl, &error);
    EXPECT_EQ(ok, !*c.error) << c.line;
    if (!ok) {
      EXPECT_EQ(error, c.error);
    }
  }
  // Properties: the common ones for every kind, list properties for lists only.
  std::int32_t n = 0;
  Bindings bindings;
  bindings.BindLong("n", &n);
  bindings.BindList("q", std::make_shared<test::GridSource>(3, 1));
  auto w = OpenWindow(Parse(R"(WINDOW "P" AT(0,0,100,100)
  BUTTON "b" AT(0,0,20,10)
  ENTRY AT(0,12,20,10) USE(n)
  LIST AT(0,24,60,40) USE(q) FORMAT("20L")
  BOX "g" AT(0,70,60,20))"),
                      bindings);
  ASSERT_TRUE(w);
  // Field numbers follow the order of declaration, starting at 1.
  const int expected_types[] = {kTypeButton, kTypeEntry, kTypeList, kTypeBox};
  for (int field = 1; field <= 4; ++field) {
    EXPECT_EQ(GetPropertyNumber(field, prop::Type), expected_types[field - 1]);
    std::string value;
    EXPECT_TRUE(GetProperty(field, prop::Hide, &value));
    EXPECT_EQ(GetProperty(field, prop::VisibleRows, &value), field == 3) << field;
    EXPECT_EQ(SetProperty(field, prop::Selection, "1"), field == 3) << field;
  }
  EXPECT_FALSE(SetProperty(3, prop::VisibleRows, "9"));  // read-only
}

}  // namespace
}  // namespace sums::ui
