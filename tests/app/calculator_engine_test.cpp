// Key-sequence tables for the calculator engine.
#include "app/calculator_engine.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "runtime/error.h"

namespace sums::app {
namespace {

// Feeds blank-separated key words; returns false on an unknown word.
bool Feed(CalculatorEngine& engine, const std::string& keys) {
  std::istringstream in(keys);
  std::string word;
  while (in >> word) {
    std::string_view code;
    if (!KeyCodeForWord(word, &code)) return false;
    engine.PressKey(code, word);
  }
  return true;
}

struct Sequence {
  const char* keys;
  const char* display;
};

void RunTable(const std::vector<Sequence>& table) {
  for (const auto& s : table) {
    CalculatorEngine engine;
    ASSERT_TRUE(Feed(engine, s.keys)) << s.keys;
    EXPECT_EQ(engine.display(), s.display) << "keys: " << s.keys;
  }
}

TEST(CalculatorEngine, Arithmetic) {
  RunTable({
      {"2 + 3 =", "5"},
      {"2 + 3 * 4 =", "20"},  // left to right, no precedence
      {"5 - 5 =", "0"},
      {"3 * 0 =", "0"},
      {"0 / 5 =", "0"},
      {"8 / 0 =", "E"},
      {"1 / 3 =", "0.3333333333333"},
      {"2 / 3 =", "0.6666666666666"},  // cut, not rounded
      {"1 . 5 * 1 . 5 =", "2.25"},
      {"0 . 1 + 0 . 2 =", "0.3"},  // exact decimals
      {"1 0 - 2 0 =", "-10"},
      {"2 + 3 * ", "5"},     // the pending sum is computed when * is pressed
      {"8 / 0 + 1 =", "1"},  // "E" is taken as 0
      // A result of magnitude below 1e-14 shows 0; the divisor was not zero.
      {". 0 0 0 0 0 0 0 0 0 0 0 0 1 / 1 0 0 0 0 =", "0"},
  });
}

TEST(CalculatorEngine, NegativeEntry) {
  RunTable({
      {"- 5 * 2 =", "-10"},
      {"5 * - 3 =", "-15"},
      {"- 5 - - 3 =", "-2"},
      {"- 4 Sqr", "E"},
      // The negative right operand still completes the pending operation
      // when another operator follows it.
      {"5 * - 3 + 1 =", "-14"},
      {"2 + - =", "2"},
  });
}

TEST(CalculatorEngine, FunctionKeys) {
  RunTable({
      {"9 Sqr", "3"},
      {"0 Sqr", "E"},
      {"2 Sqr", "1.4142135623731"},  // REAL, 14 significant digits
      {"0 1/x", "E"},
      {"4 1/x", "0.25"},
      {"3 1/x", "0.3333333333333"},
      {"1 2 x^2", "144"},
      {"- 3 x^2", "9"},
      {"2 0 0 * 1 0 Pct", "20"},
      {"2 0 0 * 1 0 Pct =", "4000"},  // 200 x 20
      {"5 0 Pct", "0.5"},
      // A percent too large for digits shows with its exponent, and the
      // next operation reads it as that number.
      {"9 9 9 9 9 9 9 9 9 9 9 9 9 9 9 * 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 Pct", "1.2345678901E27"},
      // (999999999999999 at 14 significant digits is 1.0E15.)
      {"9 9 9 9 9 9 9 9 9 9 9 9 9 9 9 * 1 0 0 Pct / 1 0 0 0 0 0 0 0 0 0 =", "1000000"},
      {"Pct", "0"},
      // Tiny percents are written out, never in exponent form.
      {"0 . 0 0 1 Pct", "0.00001"},
      {"0 . 0 0 1 Pct * 2 =", "0.00002"},
      // A square too large for the display leaves it as it was.
      {"9 9 9 9 9 9 9 9 9 9 9 9 9 9 9 x^2", "999999999999999"},
  });
}

TEST(CalculatorEngine, EntryAndRange) {
  RunTable({
      {". ", "0."},
      {"0 0 7", "7"},
      {"8 / 0 = 5", "5"},                                      // a digit replaces "E"
      {"1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6", "123456789012345"},  // 16th is lost
      {"9 9 9 9 9 9 9 9 9 9 9 9 9 9 9 + 1 =", "1"},            // out of range: unchanged
      {"9 9 9 9 9 9 9 9 9 9 9 9 9 9 9 + 0 =", "999999999999999"},
      {"- 9 9 9 9 9 9 9 9 9 9 9 9 9 9 - 1 =", "1"},
      {"C", "0"},
      {"2 + 3 = 4", "4"},  // a digit after = starts a new number
  });
}

TEST(CalculatorEngine, EqualsWithNothingPending) {
  RunTable({
      {"=", "0"},
      {"7 =", "7"},
      {"2 + 3 = =", "5"},
      // After "=", a new number and an operator must not bring back the old
      // result.
      {"2 + 3 = 7 + 1 =", "8"},
      {"8 / 0 = =", "E"},
  });
  CalculatorEngine engine;
  ASSERT_TRUE(Feed(engine, "7 = 1"));
  EXPECT_EQ(engine.display(), "1");
  EXPECT_EQ(engine.expression(), "");
}

TEST(CalculatorEngine, Memory) {
  CalculatorEngine engine;
  ASSERT_TRUE(Feed(engine, "M"));
  EXPECT_EQ(engine.display(), "0");  // empty memory recalls 0
  ASSERT_TRUE(Feed(engine, "7 +M"));
  EXPECT_EQ(engine.memory_flag(), "M");
  ASSERT_TRUE(Feed(engine, "C M"));
  EXPECT_EQ(engine.display(), "7");
  ASSERT_TRUE(Feed(engine, "2 . 5 +M M"));  // memory add sums
  EXPECT_EQ(engine.display(), "9.5");
  ASSERT_TRUE(Feed(engine, "CM"));
  EXPECT_EQ(engine.memory_flag(), "");
  ASSERT_TRUE(Feed(engine, "M"));
  EXPECT_EQ(engine.display(), "0");
  // Clear leaves the pending operation: 4 + C 2 = is 4 + 2.
  CalculatorEngine second;
  ASSERT_TRUE(Feed(second, "4 + 3 C 2 ="));
  EXPECT_EQ(second.display(), "6");
}

TEST(CalculatorEngine, StateFieldsAndKeyCodes) {
  CalculatorEngine engine;
  engine.SetStartValue("   ");
  EXPECT_EQ(engine.display(), "0");
  engine.SetStartValue("12.5 and more text");  // cut to the display's 15
  EXPECT_EQ(engine.display(), "12.5 and more t");
  engine.SetStartValue("12.5");
  engine.PressKey(kKeyMultiply, "*");
  EXPECT_EQ(engine.expression(), "12.5 *");
  engine.PressKey("2");
  EXPECT_EQ(engine.previous(), "12.5");
  engine.PressKey(kKeyAdd, "+");
  EXPECT_EQ(engine.expression(), "25 +");
  EXPECT_EQ(engine.result(), "25");
  EXPECT_EQ(engine.last_key(), "+");
  engine.PressKey(kKeySubtract);  // negative entry after an operator
  EXPECT_EQ(engine.display(), "-");
  engine.PressKey("1");
  engine.PressKey(kKeyEquals);
  EXPECT_EQ(engine.display(), "24");
  EXPECT_EQ(engine.operator_position(), 6);  // the "*" of "12.5 * 2"
  // Subtraction is "_" inside the expression; division is the Symbol slash.
  engine.PressKey(kKeySubtract);
  EXPECT_EQ(engine.expression(), "24 _");
  engine.PressKey(kKeyDivide);
  EXPECT_EQ(engine.expression(), "24 /");
  engine.PressKey("\xD6");  // square root by its code
  EXPECT_EQ(engine.display(), "4.8989794855664");
  // Unknown codes change nothing but become the last key.
  engine.PressKey("Q");
  EXPECT_EQ(engine.display(), "4.8989794855664");
  EXPECT_EQ(engine.last_key(), "Q");

  std::string_view code;
  EXPECT_TRUE(KeyCodeForWord("CM", &code));
  EXPECT_EQ(code,
            "\xCC"
            "M");
  EXPECT_TRUE(KeyCodeForWord("seven", &code));
  EXPECT_EQ(code, "7");
  EXPECT_FALSE(KeyCodeForWord("x", &code));
}

TEST(CalculatorEngine, StaleErrorDoesNotShowE) {
  SetError(404);  // left over from something else on this thread
  CalculatorEngine engine;
  ASSERT_TRUE(Feed(engine, "3 x^2"));
  EXPECT_EQ(engine.display(), "9");
  SetError(404);
  ASSERT_TRUE(Feed(engine, "C 4 1/x"));
  EXPECT_EQ(engine.display(), "0.25");
  ClearError();
}

TEST(CalculatorHelpers, RealTextAndNumericTest) {
  struct Case {
    double v;
    const char* text;
  };
  const Case cases[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {20.0, "20"},
      {0.5, "0.5"},
      {-12.25, "-12.25"},
      {1e-5, "0.00001"},
      {1.0 / 3, "0.33333333333333"},
      {123456789012346.0, "123456789012350"},  // 14 significant digits
      {1e20, "1.0E20"},
      {-2.5e17, "-2.5E17"},
      // Exponent forms fit the display whole.
      {1.2345678901234e27, "1.2345678901E27"},
      {-9.9999999999999e27, "-1.0E28"},
      {100.0, "100"},
  };
  for (const auto& c : cases) EXPECT_EQ(CalculatorRealToText(c.v), c.text) << c.v;

  EXPECT_TRUE(CalculatorIsNumeric("12.5  "));
  EXPECT_TRUE(CalculatorIsNumeric("-0."));
  EXPECT_TRUE(CalculatorIsNumeric("1e5"));
  EXPECT_FALSE(CalculatorIsNumeric("-"));
  EXPECT_FALSE(CalculatorIsNumeric("E"));
  EXPECT_FALSE(CalculatorIsNumeric(""));
  EXPECT_FALSE(CalculatorIsNumeric("12x"));
  EXPECT_DOUBLE_EQ(CalculatorTextToReal("3E2  "), 300);
  EXPECT_DOUBLE_EQ(CalculatorTextToReal("12,5"), 12);
}

}  // namespace
}  // namespace sums::app
