/*
 * Tests the expression evaluator through its global state. Names are bound to caller-owned memory
 * with Bind, BindProcedure or inside scopes. Text is either evaluated at once (EvaluateToText,
 * Evaluate) or compiled into a tree that is later evaluated, written back or turned into SQL. A
 * failure leaves a numbered error for ErrorCode and ErrorText to report. Bindings, scopes and the
 * error state outlive a single test, so the fixture resets them around each one.
 */
#include "runtime/evaluator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "runtime/error.h"
#include "runtime/string_stack.h"

namespace sums::eval {
namespace {

class EvaluatorTest : public ::testing::Test {
 protected:
  // Every test starts with no bindings and no pending error, whatever an earlier test left behind.
  void SetUp() override {
    ResetBindings();
    ClearError();
  }
  void TearDown() override {
    while (ScopeDepth() > 0) PopScope();
    ResetBindings();
  }

  // A failure is recorded as a test failure that names the expression, error code and message. The
  // output, emptied on failure, is still returned so the caller's comparison reports as well.
  static std::string Eval(const std::string& text) {
    std::string out;
    EXPECT_TRUE(EvaluateToText(text, &out)) << text << " failed with " << ErrorCode() << " " << ErrorText();
    return out;
  }
};

TEST_F(EvaluatorTest, ValuesOfExpressions) {
  struct Case {
    const char* text;
    const char* value;
  };
  // Several cases pin down precedence. "2 ^ 3 ^ 2" is 64, so ^ groups from the left: (2^3)^2 =
  // 8^2. "-2 ^ 2" is 4, so unary minus binds tighter than ^. "NOT 1 = 2" is 1, so NOT applies to
  // the whole comparison. "1 = 1 OR 1 = 2 AND 1 = 2" is 1 only because AND binds tighter than OR.
  const Case cases[] = {
      {"1 + 2 * 3", "7"},
      {"2 ^ 3 ^ 2", "64"},
      {"-2 ^ 2", "4"},
      {"- - 3", "3"},
      {"+-+4", "-4"},
      {"NOT 1 = 2", "1"},
      {"~ ~ (1 = 2)", "0"},
      {"1 = 1 OR 1 = 2 AND 1 = 2", "1"},
      {"1 XOR 1", "0"},
      {"'a' & 'b'", "ab"},
      {"''''", "'"},
      {"'it''s'", "it's"},
      {"7 / 2", "3.5"},
      {"7 % 4", "3"},
      {"5 / 0", "0"},
      {".5 + 1.25e1", "13"},
      {"(1 + 2) * 3", "9"},
      {"3 =< 3", "1"},
      {"4 => 5", "0"},
      {"1 ~= 2", "1"},
      {"2 ~> 1", "0"},
      {"'abc' < 'abd'", "1"},
      {"'abc  ' = 'abc'", "1"},
      {"10 > 9", "1"},
      {"'10' > 9", "1"},
      {"1 & 2", "12"},
      {"3000000000", "3000000000"},
      {"CHOOSE(5, 'a', 'b', 'c')", "c"},
      {"CHOOSE(2, 'a', 'b', 'c')", "b"},
      {"CHOOSE(0, 'a', 'b')", "b"},
      {"FORMAT(1234.5, @n10.2)", "  1,234.50"},
      {"SUB('abcdef', 2, 3)", "bcd"},
      {"SUB('abcdef', 3)", "c"},
      {"LEN('abc  ')", "5"},
      {"CLIP('abc  ') & '|'", "abc|"},
      {"UPPER('abc')", "ABC"},
      {"LOWER('ABC')", "abc"},
      {"LEFT('  ab', 4) & '|'", "ab  |"},
      {"RIGHT('ab  ', 4)", "  ab"},
      {"CENTER('ab', 6)", "  ab  "},
      {"ALL('ab', 5)", "ababa"},
      {"LEN(ALL('x'))", "255"},
      {"INSTRING('cd', 'abcdef')", "3"},
      {"INSTRING('zz', 'abcdef', 1, 1)", "0"},
      {"ABS(-2.5)", "2.5"},
      {"SQRT(16)", "4"},
      {"INT(-3.7)", "-3"},
      {"ROUND(2.345, .01)", "2.35"},
      {"ROUND(2.5)", "3"},
      {"BAND(12, 10)", "8"},
      {"BOR(12, 10)", "14"},
      {"BXOR(12, 10)", "6"},
      {"BSHIFT(1, 4)", "16"},
      {"BSHIFT(-16, -2)", "-4"},
      {"BSHIFT(1, 40)", "0"},
      {"CHR(65)", "A"},
      {"VAL('A')", "65"},
      {"NUMERIC('12.5')", "1"},
      {"NUMERIC('12x')", "0"},
      {"INLIST('b', 'a', 'b', 'c')", "2"},
      {"INLIST('z', 'a', 'b')", "0"},
      {"INRANGE(5, 1, 10)", "1"},
      {"INRANGE(11, 1, 10)", "0"},
      {"MATCH('hello world', 'h*o w?rld')", "1"},
      {"MATCH('HELLO', 'h*', 1)", "1"},
      {"MATCH('HELLO', 'h*')", "0"},
      {"MATCH('abc', 'abc  ', 2)", "1"},
      {"NULL(1)", "0"},
      {"DATE(1, 1, 1801)", "4"},
      {"DAY(DATE(2, 29, 2000))", "29"},
      {"MONTH(DATE(2, 29, 2000))", "2"},
      {"YEAR(DATE(2, 29, 2000))", "2000"},
      {"FORMAT(DATE(12, 31, 1999), @d2)", "12/31/1999"},
  };
  // The table also shows these rules: dividing by zero gives 0, and trailing blanks do not count
  // when strings are compared. '10' > 9 compares as numbers, since as text '1' sorts before '9'. &
  // joins numbers as text, and CHOOSE with an index outside its choices takes the last one.
  for (const auto& c : cases) EXPECT_EQ(Eval(c.text), c.value) << c.text;
}

TEST_F(EvaluatorTest, RealComparisonHasRelativeTolerance) {
  // B is 1.0 plus one unit in the last place of a double, so A and B compare equal and neither is
  // less. C differs from A by a relative 1e-4, which is outside the tolerance.
  double a = 1.0, b = 1.0 + std::ldexp(1.0, -52), c = 1.0001, z = 0.0, tiny = std::ldexp(1.0, -60);
  Bind("A", &a, TypeCode::kReal, 8);
  Bind("B", &b, TypeCode::kReal, 8);
  Bind("C", &c, TypeCode::kReal, 8);
  Bind("Z", &z, TypeCode::kReal, 8);
  Bind("TINY", &tiny, TypeCode::kReal, 8);
  EXPECT_EQ(Eval("A = B"), "1");
  EXPECT_EQ(Eval("A < B"), "0");
  EXPECT_EQ(Eval("A = C"), "0");
  EXPECT_EQ(Eval("A < C"), "1");
  EXPECT_EQ(Eval("Z = TINY"), "1");  // zero counts with the exponent of 1.0
}

TEST_F(EvaluatorTest, ErrorsAreNumbered) {
  const char* invalid[] = {"1 +", "(1", "1)", "1 2", "'open", "#", "1.", "SUB('a')", "CLIP('a', 'b')",
                           "[1]", "", "CHOOSE(1)", "@p##"};
  // Every malformed text, the empty one included, fails with the single code 800 and its fixed
  // message, and the output string is emptied.
  for (const char* text : invalid) {
    std::string out = "unchanged";
    EXPECT_FALSE(EvaluateToText(text, &out)) << text;
    EXPECT_EQ(ErrorCode(), 800) << text;
    EXPECT_EQ(ErrorText(), "Invalid expression for EVALUATE") << text;
    EXPECT_EQ(out, "");
  }
  std::string out;
  EXPECT_FALSE(EvaluateToText("X + 1", &out));
  EXPECT_EQ(ErrorCode(), 801);
  EXPECT_EQ(ErrorText(), "No BIND on variable (X)");

  // Success clears the error state.
  EXPECT_TRUE(EvaluateToText("1", &out));
  EXPECT_EQ(ErrorCode(), 0);
}

TEST_F(EvaluatorTest, DeepNestingIsRefusedNotOverflowed) {
  // A hundred thousand opening brackets are refused with 800 instead of overflowing the stack. As
  // many unary minus signs are accepted and cancel in pairs to give 1. A flat chain of 50,001
  // added terms is also refused. ALL asked for two thousand million characters yields only
  // 1,048,576.
  std::string text(100000, '(');
  std::string out;
  EXPECT_FALSE(EvaluateToText(text + "1" + std::string(100000, ')'), &out));
  EXPECT_EQ(ErrorCode(), 800);
  std::string minus(100000, '-');
  EXPECT_EQ(Eval(minus + "1"), "1");
  std::string chain = "1";
  for (int i = 0; i < 50000; ++i) chain += "+1";
  EXPECT_FALSE(EvaluateToText(chain, &out));
  EXPECT_EQ(ErrorCode(), 800);
  EXPECT_EQ(Eval("LEN(ALL('ab', 2000000000))"), "1048576");
}

TEST_F(EvaluatorTest, BoundVariablesAreReadAtEvaluation) {
  // The filter reads the fields through their addresses each time it runs, so changing name and id
  // between calls changes the result without compiling again. A binding made in lower case is
  // found by the upper-case name in the text.
  char name[35];
  int32_t id = 0;
  std::memset(name, ' ', sizeof name);
  ASSERT_TRUE(Bind("CUS:NAME", name, TypeCode::kString, sizeof name));
  ASSERT_TRUE(Bind("cus:cusid", &id, TypeCode::kLong, 4));
  auto filter = Compile("SUB(CUS:NAME, 1, 1) = 'S' AND CUS:CUSID > 100");
  ASSERT_NE(filter, nullptr);
  EXPECT_EQ(filter->type(), ResultType::kTruth);
  std::memcpy(name, "Smith", 5);
  id = 101;
  EXPECT_TRUE(filter->EvaluateTruth());
  id = 100;
  EXPECT_FALSE(filter->EvaluateTruth());
  std::memcpy(name, "Jones", 5);
  id = 500;
  EXPECT_FALSE(filter->EvaluateTruth());

  // Fields of other types are converted through their type.
  unsigned char packed[4] = {0x12, 0x34, 0x5C};  // PDECIMAL 123.45 (places 2)
  // The last argument gives the places, so AMOUNT reads as 123.45 and AMOUNT * 2 = 246.9.
  ASSERT_TRUE(Bind("AMOUNT", packed, TypeCode::kPDecimal, 3, 2));
  EXPECT_EQ(Eval("AMOUNT * 2"), "246.9");
  // The name is taken up to the first character that cannot be in a name.
  ASSERT_TRUE(Bind("Total$ extra", &id, TypeCode::kLong, 4));
  EXPECT_EQ(Eval("TOTAL$ + 1"), "501");
  EXPECT_FALSE(Bind("SUB", &id, TypeCode::kLong, 4));
  EXPECT_FALSE(Bind(" ", &id, TypeCode::kLong, 4));
}

TEST_F(EvaluatorTest, ProceduresGetTheirArgumentsOnTheStringStack) {
  // Arguments arrive pushed left to right, so the last one is on top and the result is built
  // backwards. The numeric 2 is read as text. The callback discards all count entries and pushes
  // one result, which leaves the shared stack empty afterwards.
  ASSERT_TRUE(BindProcedure("JOIN", [](StringStack& stack, int count) {
    std::string joined;
    for (int i = 0; i < count; ++i) {
      int32_t length = 0;
      const char* text = stack.TopText(&length);
      joined = std::string(text, length) + (i ? "," : "") + joined;  // last argument first
      stack.Discard();
    }
    stack.PushCopy(joined.data(), static_cast<int32_t>(joined.size()));
  }));
  EXPECT_EQ(Eval("JOIN('a', 2, 'c')"), "a,2,c");
  EXPECT_EQ(TheStringStack().Count(), 0);
}

TEST_F(EvaluatorTest, ScopesHideAndRestoreBindings) {
  int32_t x = 5;
  Bind("X", &x, TypeCode::kLong, 4);
  // The pushed scope hides the outer X entirely, so X reports 801 until a new X is bound inside.
  // Popping the scope drops the inner binding and brings back the outer one.
  PushScope();
  std::string out;
  EXPECT_FALSE(EvaluateToText("X", &out));
  EXPECT_EQ(ErrorCode(), 801);
  int32_t y = 7;
  Bind("X", &y, TypeCode::kLong, 4);
  EXPECT_EQ(Eval("X"), "7");
  PopScope();
  EXPECT_EQ(Eval("X"), "5");
  EXPECT_EQ(ScopeDepth(), 0);
}

TEST_F(EvaluatorTest, CompiledTreeOutlivesItsBinding) {
  int32_t x = 3;
  Bind("X", &x, TypeCode::kLong, 4);
  // The tree still reads x after ResetBindings removes the name.
  auto tree = Compile("X * 2");
  ASSERT_NE(tree, nullptr);
  ResetBindings();
  EXPECT_EQ(tree->EvaluateText(), "6");
}

TEST(EvaluatorDeathTest, PopScopeWithoutScopeHaltsWith802) {
  EXPECT_EXIT(
      {
        ResetBindings();
        PopScope();
      },
      ::testing::ExitedWithCode(2), "");
}

TEST_F(EvaluatorTest, WriteAndWriteSql) {
  char name[20] = "";
  Bind("CUS:NAME", name, TypeCode::kString, sizeof name);
  struct Case {
    const char* text;
    const char* written;
    const char* sql;
  };
  // Write puts single spaces around operators, upper-cases keywords and writes NOT as ~. WriteSql
  // is empty when the tree holds &, ^ or XOR. A SUB prefix test becomes LIKE only when its length
  // equals the literal's: 2 matches 'Sm', but 3 does not.
  const Case cases[] = {
      {"1+2*3", "1 + 2 * 3", "1 + 2 * 3"},
      {"(1+2)*3", "(1 + 2) * 3", "(1 + 2) * 3"},
      {"1-(2-3)", "1 - (2 - 3)", "1 - (2 - 3)"},
      {"NOT 1=2 or 3<>4", "~1 = 2 OR 3 <> 4", "NOT 1 = 2 OR 3 <> 4"},
      {"NOT (1 OR 0)", "~(1 OR 0)", "NOT (1 OR 0)"},
      {"'it''s' & 'x'", "'it''s' & 'x'", ""},
      {"2^3", "2 ^ 3", ""},
      {"1 xor 0", "1 XOR 0", ""},
      {"SUB(CUS:NAME,1,2)='Sm'", "SUB(CUS:NAME, 1, 2) = 'Sm'", "CUS:NAME LIKE 'Sm%'"},
      {"SUB(CUS:NAME,1,3)='Sm'", "SUB(CUS:NAME, 1, 3) = 'Sm'", "SUB(CUS:NAME, 1, 3) = 'Sm'"},
      {"INSTRING('mit',CUS:NAME,1,1)>0", "INSTRING('mit', CUS:NAME, 1, 1) > 0", "CUS:NAME LIKE '%mit%'"},
      {"NULL(CUS:NAME)=1", "NULL(CUS:NAME) = 1", "CUS:NAME IS NULL "},
      {"NULL(CUS:NAME)=0", "NULL(CUS:NAME) = 0", "CUS:NAME IS NOT NULL "},
      {"-(1+2)", "-(1 + 2)", "-(1 + 2)"},
  };
  for (const auto& c : cases) {
    auto tree = Compile(c.text);
    ASSERT_NE(tree, nullptr) << c.text;
    EXPECT_EQ(tree->Write(), c.written) << c.text;
    EXPECT_EQ(tree->WriteSql(), c.sql) << c.text;
    // What is written compiles back to the same text.
    auto again = Compile(tree->Write());
    ASSERT_NE(again, nullptr) << tree->Write();
    EXPECT_EQ(again->Write(), c.written);
  }
}

TEST_F(EvaluatorTest, EvaluatePushesOntoTheStringStack) {
  StringStack& stack = TheStringStack();
  int before = stack.Count();
  EXPECT_TRUE(Evaluate("'x' & 1", stack));
  int32_t length = 0;
  const char* text = stack.TopText(&length);
  EXPECT_EQ(std::string(text, length), "x1");
  stack.Discard();
  // A failed evaluation still pushes one entry, of length 0, so the caller discards exactly one
  // entry either way.
  EXPECT_FALSE(Evaluate("1 +", stack));
  text = stack.TopText(&length);
  EXPECT_EQ(length, 0);
  stack.Discard();
  EXPECT_EQ(stack.Count(), before);
}

}  // namespace
}  // namespace sums::eval
