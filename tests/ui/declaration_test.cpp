// Window declarations: field numbering, rejection of what cannot be right
// when declared, and fallbacks for what can only fail when opened.
#include <gtest/gtest.h>

#include "tests/ui/ui_test_support.h"

namespace sums::ui {
namespace {

// Toolbar controls are numbered -1, -2, … and body controls 1, 2, … in the order they are
// declared. NUMBER(n) fixes a control's number outside both counts.
TEST(WindowDeclaration, FieldsFollowDeclarationOrderToolbarNegative) {
  WindowDecl decl;
  std::string error;
  ASSERT_TRUE(ParseWindowDeclaration(R"(
! the frame
WINDOW 'It''s a frame' AT(10,20,300,200) FONT("Arial",10,BOLD) FRAME WALLPAPER("w.png") ALRT(0x70,0x271)
TOOLBAR
  BUTTON "One" AT(0,0,20,14) TIP("first") ICON("one.ico")
  BUTTON "Two" AT(22,0,20,14)
  BUTTON "Top" AT(44,0,14,14) NUMBER(2005) SHARED
  BUTTON "Three" AT(60,0,20,14)
END
  TEXT "Name:" AT(4,4,30,10)
  ENTRY AT(40,4,80,10) USE(name) PICTURE("@s20")
  LIST AT(4,20,200,100) USE(rows) FORMAT("20C|_@s5@") VSCROLL
  BUTTON "&OK" AT(4,130,40,14) DEFAULT SKIP
  IMAGE "logo.png" AT(210,20,40,40) HIDE
  BOX AT(0,0,10,10) DISABLE
)",
                                     &decl, &error))
      << error;
  // The doubled quote inside the single-quoted title comes back as one quote.
  EXPECT_EQ(decl.title, "It's a frame");
  EXPECT_TRUE(decl.frame);
  EXPECT_EQ(decl.font, (FontSpec{"Arial", 10, true, false}));
  // ALRT keeps its key codes in the order they were written.
  EXPECT_EQ(decl.alert_keys, (std::vector<KeyCode>{0x70, 0x271}));
  std::vector<int> fields;
  for (const auto& c : decl.controls) fields.push_back(c.field);
  // A fixed number takes no place in the count: "Three" is still -3.
  EXPECT_EQ(fields, (std::vector<int>{-1, -2, 2005, -3, 1, 2, 3, 4, 5, 6}));
  EXPECT_TRUE(decl.FindField(2005)->shared);
  EXPECT_FALSE(decl.FindField(-3)->shared);
  EXPECT_EQ(decl.FindField(-1)->tip, "first");
  EXPECT_TRUE(decl.FindField(-2)->toolbar);
  EXPECT_EQ(decl.FindField(2)->picture, "@s20");
  EXPECT_EQ(decl.FindField(3)->format, "20C|_@s5@");
  EXPECT_TRUE(decl.FindField(4)->is_default);
  EXPECT_TRUE(decl.FindField(4)->skip);
  EXPECT_TRUE(decl.FindField(5)->hidden);
  // Null comes back for a number no control has: 7, past the six body controls, and 0.
  EXPECT_EQ(decl.FindField(7), nullptr);
  EXPECT_EQ(decl.FindField(0), nullptr);
}

TEST(WindowDeclaration, RejectsWhatCannotBeRight) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "line 0: no WINDOW"},
      {"BUTTON \"x\" AT(0,0,1,1)", "line 1: the declaration must start with WINDOW"},
      {"WINDOW \"w\"", "line 1: WINDOW needs AT(x,y,width,height)"},
      {"WINDOW \"w\" AT(0,0,1)", "line 1: AT needs four numbers"},
      {"WINDOW \"w\" AT(0,0,1,x)", "line 1: AT has a bad number 'x'"},
      {"WINDOW \"w\" AT(0,0,-1,1)", "line 1: AT has a negative size"},
      {"WINDOW \"w\" AT(0,0,1,1) COLOUR(3)", "line 1: unknown attribute COLOUR for WINDOW"},
      {"WINDOW \"w\" AT(0,0,1,1)\nSLIDER AT(0,0,1,1)", "line 2: unknown kind of control SLIDER"},
      {"WINDOW \"w\" AT(0,0,1,1)\nTEXT \"a\" AT(0,0,1,1) DEFAULT",
       "line 2: unknown attribute DEFAULT for TEXT"},
      {"WINDOW \"w\" AT(0,0,1,1)\nENTRY AT(0,0,1,1) FORMAT(\"20L\")",
       "line 2: unknown attribute FORMAT for ENTRY"},
      {"WINDOW \"w\" AT(0,0,1,1)\nLIST AT(0,0,1,1)", "line 2: LIST needs USE(queue)"},
      {"WINDOW \"w\" AT(0,0,1,1)\nBUTTON \"a", "line 2: unterminated text"},
      {"WINDOW \"w\" AT(0,0,1,1)\nBUTTON \"a\" AT(0,0,1,1", "line 2: missing ')' after AT"},
      {"WINDOW \"w\" AT(0,0,1,1)\nBUTTON \"a\" AT(0,0,1,1) HIDE(1)", "line 2: HIDE takes no value"},
      {"WINDOW \"w\" AT(0,0,1,1)\nBUTTON \"a\" AT(0,0,1,1) FONT(\"x\",0)", "line 2: FONT has a bad size '0'"},
      {"WINDOW \"w\" AT(0,0,1,1)\nBUTTON \"a\" AT(0,0,1,1) FONT(\"x\",9,WIDE)",
       "line 2: FONT has an unknown style 'WIDE'"},
      {"WINDOW \"w\" AT(0,0,1,1)\nBUTTON \"a\" AT(0,0,1,1) ALRT(zz)", "line 2: ALRT has a bad key code 'zz'"},
      {"WINDOW \"w\" AT(0,0,1,1)\nTOOLBAR", "line 2: TOOLBAR without END"},
      {"WINDOW \"w\" AT(0,0,1,1)\nEND", "line 2: END without TOOLBAR"},
      {"WINDOW \"w\" AT(0,0,1,1)\nWINDOW \"v\" AT(0,0,1,1)", "line 2: a second WINDOW"},
      {"WINDOW \"w\" AT(0,0,1,1)\nBUTTON \"a\" AT(0,0,1,1) $", "line 2: unexpected character '$'"},
      {"WINDOW \"w\" AT(0,0,1,1)\nBUTTON \"a\" AT(0,0,1,1) NUMBER(0)",
       "line 2: NUMBER needs a control number from -32768 to 32767, not 0"},
      {"WINDOW \"w\" AT(0,0,1,1)\nBUTTON \"a\" AT(0,0,1,1) NUMBER(40000)",
       "line 2: NUMBER needs a control number from -32768 to 32767, not 0"},
      {"WINDOW \"w\" AT(0,0,1,1)\nBUTTON \"a\" AT(0,0,1,1) NUMBER(x)",
       "line 2: NUMBER needs a control number from -32768 to 32767, not 0"},
      // A fixed number may not take a number another control has.
      {"WINDOW \"w\" AT(0,0,1,1)\nBUTTON \"a\" AT(0,0,1,1)\nBUTTON \"b\" AT(0,0,1,1) NUMBER(1)",
       "line 3: control number 1 is already used (line 2)"},
      {"WINDOW \"w\" AT(0,0,1,1)\nBUTTON \"a\" AT(0,0,1,1) NUMBER(2)\nBUTTON \"b\" AT(0,0,1,1)\n"
       "BUTTON \"c\" AT(0,0,1,1)",
       "line 4: control number 2 is already used (line 2)"},
      {"WINDOW \"w\" AT(0,0,1,1) FRAME\nBUTTON \"a\" AT(0,0,1,1) NUMBER(9) SHARED",
       "line 2: SHARED is for toolbar controls"},
      {"WINDOW \"w\" AT(0,0,1,1)\nTOOLBAR\nBUTTON \"a\" AT(0,0,1,1) NUMBER(9) SHARED\nEND",
       "line 3: SHARED toolbar controls belong to an application FRAME"},
      {"WINDOW \"w\" AT(0,0,1,1) FRAME\nTOOLBAR\nBUTTON \"a\" AT(0,0,1,1) SHARED\nEND",
       "line 3: a SHARED control needs NUMBER(n)"},
  };
  // A refused declaration must leave the output alone, which the preset title checks.
  for (const auto& c : cases) {
    WindowDecl decl;
    decl.title = "untouched";
    std::string error;
    EXPECT_FALSE(ParseWindowDeclaration(c.text, &decl, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
    // Had the parse written into `decl` before failing, the title would no longer be "untouched".
    EXPECT_EQ(decl.title, "untouched");
  }
}

// A declaration is registered under its module name only if it parses, and the name is kept in
// `module`. The bare "WINDOW" text fails, so that lookup finds nothing.
TEST(WindowDeclaration, RegistryFindsByModule) {
  std::string error;
  ASSERT_TRUE(DeclareWindow("demo$decl01", "WINDOW \"Registered\" AT(0,0,50,50)", &error)) << error;
  EXPECT_FALSE(DeclareWindow("demo$decl02", "WINDOW", &error));
  WindowDecl decl;
  ASSERT_TRUE(FindWindowDeclaration("demo$decl01", &decl));
  EXPECT_EQ(decl.title, "Registered");
  EXPECT_EQ(decl.module, "demo$decl01");
  EXPECT_FALSE(FindWindowDeclaration("demo$decl02", &decl));
}

class DeclarationFallbacks : public test::WindowTest {};

// SetPictureHooks returns the hooks it replaces. The test hook refuses "@bad" and wraps any other
// value in angle brackets.
TEST_F(DeclarationFallbacks, BadResourcesStillOpen) {
  // A missing image, an unknown font, a broken list format and a picture the
  // engine refuses: the window opens and shows what it can.
  const PictureHooks runtime_hooks =
      SetPictureHooks({[](const std::string& picture, const std::string& value, std::string* out) {
                         if (picture == "@bad") return false;
                         *out = "<" + value + ">";
                         return true;
                       },
                       nullptr});
  // A space-padded STRING(5) holding "x"; both entries show it without the padding.
  char name[5] = {'x', ' ', ' ', ' ', ' '};
  Bindings bindings;
  bindings.BindString("name", name, sizeof name);
  bindings.BindList("rows", std::make_shared<test::GridSource>(3, 3));
  auto w = OpenWindow(Parse(R"(
WINDOW "Bad" AT(0,0,100,100) FONT("No Such Family",12)
  IMAGE "/nonexistent/missing.png" AT(0,0,10,10)
  ENTRY AT(0,20,40,10) USE(name) PICTURE("@bad")
  ENTRY AT(0,40,40,10) USE(name) PICTURE("@s5")
  LIST AT(0,60,90,30) USE(rows) FORMAT("[[20Q'unterminated|E(,,zz)@@#9999999999#~")
  BUTTON "x" AT(0,0,1,1) FONT("Wingdings of Nowhere",7)
)"),
                      bindings);
  // The hooks are restored before the ASSERT, so a failed open cannot leave the test hook in place
  // for later tests.
  SetPictureHooks(runtime_hooks);
  ASSERT_TRUE(w);
  // Field 2 is the entry with the refused picture, so it shows the raw value. Field 3 goes through
  // the hook, which turns "x" into "<x>".
  EXPECT_EQ(w->ControlText(2), "x");
  EXPECT_EQ(w->ControlText(3), "<x>");
  // The loop must run to the posted Notify over a window opened with a missing image, unknown
  // fonts and a broken list format.
  PostEvent(event::Notify);
  Accept([] { return CurrentEvent() == event::Notify ? LoopAction::Break : LoopAction::Continue; });
}

}  // namespace
}  // namespace sums::ui
