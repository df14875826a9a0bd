// Every built-in function of the evaluator against the runtime function it
// stands for, over arguments at the edges: negative, zero, out of range,
// blank and omitted. The expected texts are computed by calling the runtime
// functions directly, so a slip between the argument handling of the
// evaluator and the function (a clamp, a substituted default, a changed
// failure value) shows as a mismatch naming the expression.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/profile.h"
#include "runtime/dates.h"
#include "runtime/error.h"
#include "runtime/evaluator.h"
#include "runtime/heap.h"
#include "runtime/picture.h"
#include "runtime/strings.h"
#include "runtime/value.h"

namespace sums::eval {
namespace {

// LongToText returns the length it wrote, so the expected text is exactly what the runtime
// produces.
std::string LongText(int64_t value) {
  char digits[32];
  return std::string(digits, LongToText(value, digits));
}

// Goes through double, the type RealToText takes, so the expectation matches what the evaluator
// prints for a REAL.
std::string RealText(long double value) {
  char digits[64];
  return std::string(digits, RealToText(static_cast<double>(value), digits));
}

// Makes a string constant, doubling each apostrophe inside it.
std::string Quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

struct Case {
  std::string name;  // the built-in under test
  std::string expression;
  std::string expected;
};

// The name a case tests: the expression up to its "(".
std::string NameOf(const std::string& expression) { return expression.substr(0, expression.find('(')); }

void Add(std::vector<Case>& cases, std::string expression, std::string expected) {
  std::string name = NameOf(expression);
  cases.push_back({name, std::move(expression), std::move(expected)});
}

// Most expectations come from calling the targeted runtime function. Only the evaluator's own
// rules are written out. The profile is the file the fixture has just written.
std::vector<Case> BuildCases(const std::string& profile) {
  std::vector<Case> c;
  // Arithmetic in extended precision.
  struct Real {
    const char* text;
    double value;
  };
  const Real reals[] = {{"-2.5", -2.5}, {"0", 0.0}, {"0.5", 0.5}, {"2", 2.0}, {"1.0e300", 1e300}};
  struct Unary {
    const char* name;
    long double (*function)(long double);
  };
  // Each std function resolves to its long double overload through the pointer type. Arguments
  // such as 2 for ACOS or -2.5 for LOG10 check that failure results pass through unchanged.
  const Unary unary[] = {{"ABS", std::fabs}, {"ACOS", std::acos}, {"ASIN", std::asin}, {"ATAN", std::atan},
                         {"COS", std::cos},  {"SIN", std::sin},   {"TAN", std::tan},   {"SQRT", std::sqrt},
                         {"LOGE", std::log}, {"LOG10", std::log10}};
  for (const auto& u : unary)
    for (const auto& x : reals) Add(c, std::string(u.name) + "(" + x.text + ")", RealText(u.function(x.value)));
  // INT truncates toward zero before conversion, so -3.7 expects the conversion of -3.0.
  Add(c, "INT(-3.7)", LongText(RealToLong(-3.0)));
  Add(c, "INT(0)", "0");
  Add(c, "INT(1000000000000)", LongText(RealToLong(1e12)));
  Add(c, "INT(-2.5e10)", LongText(RealToLong(-2.5e10)));
  // ROUND takes halves away from zero. A second argument of .01 keeps two places.
  Add(c, "ROUND(-2.5)", "-3");
  Add(c, "ROUND(2.345, .01)", "2.35");
  Add(c, "ROUND(7, 0)", "7");

  // Dates: DATE() is -1 where no valid date results; the parts of an invalid
  // date are 0.
  const int64_t date_parts[][3] = {{1, 1, 1800}, {0, 1, 2001}, {1, 0, 2001}, {1, 1, 10000}, {-1, 1, 2001},
                                   {13, 1, 2000}, {2, 30, 2001}, {12, 31, 9999}, {1, 1, 1801}, {2, 29, 0}};
  // DateFromParts computes each expectation from the same parts, so zero, negative and overflowing
  // parts must reach it unclamped.
  for (const auto& d : date_parts)
    Add(c, "DATE(" + LongText(d[0]) + ", " + LongText(d[1]) + ", " + LongText(d[2]) + ")",
        LongText(DateFromParts(d[0], d[1], d[2])));
  // Numbers just outside both ends of the range check that the part functions give the runtime's
  // failure value through the evaluator too.
  const int64_t dates[] = {-1, 0, 3, kMinDate, 73000, kMaxDate, kMaxDate + 1};
  for (int64_t d : dates) {
    Add(c, "DAY(" + LongText(d) + ")", LongText(DayOf(d)));
    Add(c, "MONTH(" + LongText(d) + ")", LongText(MonthOf(d)));
    Add(c, "YEAR(" + LongText(d) + ")", LongText(YearOf(d)));
  }
  Add(c, "AGE(73000, 80000)", Age(73000, 80000));
  Add(c, "AGE(80000, 73000)", Age(80000, 73000));
  Add(c, "AGE(-1, 73000)", Age(-1, 73000));
  // A single argument is compared with Age's own default for the base date.
  Add(c, "AGE(0)", Age(0));
  Add(c, "AGE(" + LongText(Today() - 400) + ")", Age(Today() - 400));

  // Text functions: an explicit length of -1 is the text's own length, and a
  // length below zero in SUB takes the rest of the text.
  const char* texts[] = {"abcdef", "  ab  ", "", "x"};
  const int32_t lengths[] = {-5, -1, 0, 1, 3, 9};
  for (const char* t : texts) {
    const std::string q = Quoted(t);
    // Negative, zero and over-long lengths and starts go straight through, so any clamping in the
    // evaluator shows up as a mismatch.
    for (int32_t n : lengths) {
      const std::string arg = q + ", " + LongText(n) + ")";
      Add(c, "LEFT(" + arg, strings::Left(t, n));
      Add(c, "RIGHT(" + arg, strings::Right(t, n));
      Add(c, "CENTER(" + arg, strings::Center(t, n));
      Add(c, "ALL(" + arg, strings::All(t, n));
      for (int32_t start : {-2, 0, 2, 7})
        Add(c, "SUB(" + q + ", " + LongText(start) + ", " + LongText(n) + ")",
            std::string(strings::Sub(t, start, n)));
    }
    Add(c, "LEFT(" + q + ")", strings::Left(t));
    Add(c, "RIGHT(" + q + ")", strings::Right(t));
    Add(c, "CENTER(" + q + ")", strings::Center(t));
    // ALL without a length expects 255 characters.
    Add(c, "ALL(" + q + ")", strings::All(t, 255));
    Add(c, "SUB(" + q + ", 2)", std::string(strings::Sub(t, 2, 1)));
    Add(c, "CLIP(" + q + ")", std::string(strings::Clip(t)));
    Add(c, "LEN(" + q + ")", LongText(static_cast<int64_t>(std::string_view(t).size())));
    Add(c, "UPPER(" + q + ")", strings::Upper(t));
    Add(c, "LOWER(" + q + ")", strings::Lower(t));
    Add(c, "NUMERIC(" + q + ")", strings::Numeric(t) ? "1" : "0");
    // Gives the unsigned code of the first character, or 0 for an empty text.
    Add(c, "VAL(" + q + ")", LongText(*t ? static_cast<unsigned char>(*t) : 0));
  }
  Add(c, "DATE(1, 1, 1800)", "-1");
  Add(c, "DATE(1, 1, 10000)", "-1");
  Add(c, "SUB('abcdef', 2, -1)", "bcdef");
  Add(c, "LEFT('ab', -1)", "ab");
  Add(c, "NUMERIC(' 1e5 ')", strings::Numeric(" 1e5 ") ? "1" : "0");
  // Bytes above 127 check that the evaluator uses the runtime's case mapping.
  Add(c, "UPPER('" "\xE9" "b')", strings::Upper("\xE9" "b"));
  Add(c, "LOWER('" "\xC9" "B')", strings::Lower("\xC9" "B"));
  struct Search {
    const char* search;
    const char* text;
    int32_t step, start;
  };
  const Search searches[] = {{"cd", "abcdef", 1, 1}, {"cd", "abcdef", 2, 1}, {"cd", "abcdef", 0, 1},
                             {"cd", "abcdef", -1, 6}, {"cd", "abcdef", 1, 0},  {"cd", "abcdef", 1, -3},
                             {"cd", "abcdef", 1, 9},  {"", "abc", 1, 1},       {"abcd", "abc", 1, 1}};
  for (const auto& s : searches)
    Add(c,
        "INSTRING(" + Quoted(s.search) + ", " + Quoted(s.text) + ", " + LongText(s.step) + ", " +
            LongText(s.start) + ")",
        LongText(strings::InString(s.search, s.text, s.step, s.start)));
  // Omitted step and start expect step 1 and start 1.
  Add(c, "INSTRING('cd', 'abcdef')", LongText(strings::InString("cd", "abcdef", 1, 1)));
  Add(c, "INSTRING('cd', 'abcdcd', 1)", LongText(strings::InString("cd", "abcdcd", 1, 1)));
  // CHR keeps the low byte of its code: -1 gives byte 255, and 322 gives 66, which is B.
  for (int64_t code : {-1, 65, 255, 256 + 66}) Add(c, "CHR(" + LongText(code) + ")", std::string(1, static_cast<char>(code & 0xFF)));

  // Pictures.
  struct Picturing {
    const char* value;
    const char* picture;
  };
  const Picturing pictures[] = {{"1234.5", "@n10.2"}, {"-1234.5", "@n-14"}, {"0", "@n-14"},
                                {"73000", "@d2"},     {"-1", "@d2"},       {"123", "@s2"}};
  for (const auto& p : pictures) {
    // A constant with a full stop is a REAL, one without a LONG.
    const bool real = std::string_view(p.value).find('.') != std::string_view::npos;
    const std::string expected = real ? Format(CompilePicture(p.picture), std::atof(p.value))
                                      : Format(CompilePicture(p.picture), static_cast<int64_t>(std::atoll(p.value)));
    Add(c, "FORMAT(" + std::string(p.value) + ", " + p.picture + ")", expected);
  }
  Add(c, "FORMAT('abc', @s5)", Format(CompilePicture("@s5"), std::string_view("abc")));
  Add(c, "DEFORMAT('1,234.50', @n10.2)", Deformat(CompilePicture("@n10.2"), "1,234.50"));
  Add(c, "DEFORMAT('12/31/1999', @d2)", Deformat(CompilePicture("@d2"), "12/31/1999"));
  Add(c, "DEFORMAT('', @n10.2)", Deformat(CompilePicture("@n10.2"), ""));

  // Profile entries: a given file, the default text and the user's profile.
  Add(c, "GETINI('demo', 'key', 'none', " + Quoted(profile) + ")",
      platform::GetProfileString(profile, "demo", "key", "none"));
  Add(c, "GETINI('demo', 'missing', 'none', " + Quoted(profile) + ")",
      platform::GetProfileString(profile, "demo", "missing", "none"));
  // An empty default comes back empty when the key is missing.
  Add(c, "GETINI('demo', 'missing', '', " + Quoted(profile) + ")", "");
  // Without a file argument, GETINI reads kUserProfileName.
  Add(c, "GETINI('sumsdemo-test-none', 'missing', 'dflt')",
      platform::GetProfileString(platform::kUserProfileName, "sumsdemo-test-none", "missing", "dflt"));
  Add(c, "GETINI('sumsdemo-test-none', 'missing')",
      platform::GetProfileString(platform::kUserProfileName, "sumsdemo-test-none", "missing", ""));

  // Bits, choices and lists: rules of the evaluator itself.
  Add(c, "BAND(-1, 5)", LongText(-1 & 5));
  Add(c, "BOR(-8, 0)", LongText(-8 | 0));
  Add(c, "BXOR(-1, 0)", LongText(-1 ^ 0));
  // A positive count shifts left and a negative one shifts right keeping the sign, in 32 bits. So
  // 1 moved 31 places is INT32_MIN, and -1 moved right any distance stays -1.
  Add(c, "BSHIFT(-16, -2)", "-4");
  Add(c, "BSHIFT(1, 31)", LongText(INT32_MIN));
  Add(c, "BSHIFT(-1, -40)", "-1");
  Add(c, "BSHIFT(5, 0)", "5");
  // A choice outside 1..3 picks the last item.
  Add(c, "CHOOSE(-1, 'a', 'b', 'c')", "c");
  Add(c, "CHOOSE(1, 'a', 'b', 'c')", "a");
  Add(c, "CHOOSE(3, 'a', 'b', 'c')", "c");
  // INLIST returns the 1-based position of the match. Numbers compare by value, so 2 equals 2.0,
  // and '' matches ' '.
  Add(c, "INLIST(2, 1, 2.0, 3)", "2");
  Add(c, "INLIST('', 'a', ' ')", "2");
  Add(c, "INRANGE(-1, -1, 0)", "1");
  Add(c, "INRANGE('b', 'a', 'c')", "1");
  // Reversed bounds are not swapped, so nothing lies in 10..1.
  Add(c, "INRANGE(5, 10, 1)", "0");
  Add(c, "MATCH('abc', 'a?c')", "1");
  Add(c, "MATCH('', '*')", "1");
  Add(c, "MATCH('ABC', 'abc', 3)", "1");
  Add(c, "MATCH('abc', 'abc', -1)", "0");
  Add(c, "NULL('')", "0");
  // Equal bounds must return that bound.
  Add(c, "RANDOM(5, 5)", "5");
  Add(c, "RANDOM(1)", "1");
  Add(c, "RANDOM(-3, -3)", "-3");
  return c;
}

class EvaluatorBuiltinsTest : public ::testing::Test {
 protected:
  // Bindings and the error are reset so earlier tests cannot change evaluation. A fresh profile
  // with one section and key is then written to the temporary directory.
  void SetUp() override {
    eval::ResetBindings();
    ClearError();
    profile_ = ::testing::TempDir() + "evaluator_builtins.ini";
    std::ofstream(profile_) << "[demo]\nkey = value\n";
  }
  void TearDown() override { std::remove(profile_.c_str()); }
  std::string profile_;
};

TEST_F(EvaluatorBuiltinsTest, EachBuiltinAgreesWithItsRuntimeFunction) {
  const std::vector<Case> cases = BuildCases(profile_);
  std::set<std::string> names;
  for (const auto& c : cases) {
    names.insert(c.name);
    std::string out;
    // Stops at the first expression that fails to evaluate, reporting the posted error code.
    ASSERT_TRUE(EvaluateToText(c.expression, &out)) << c.expression << " failed with " << ErrorCode();
    EXPECT_EQ(out, c.expected) << c.expression;
  }
  // The clock-driven functions and MEMORY change between two readings; they
  // are compared within what can pass between the evaluation and the call.
  std::string out;
  ASSERT_TRUE(EvaluateToText("TODAY()", &out));
  EXPECT_LE(std::abs(std::atoi(out.c_str()) - Today()), 1);
  ASSERT_TRUE(EvaluateToText("CLOCK()", &out));
  // A gap of up to 100 either way is accepted, as is one close to a whole day when midnight passes
  // between the two readings.
  const int clock_difference = std::abs(std::atoi(out.c_str()) - Clock());
  EXPECT_TRUE(clock_difference <= 100 || clock_difference >= kMaxTime - 100) << out;
  ASSERT_TRUE(EvaluateToText("MEMORY(1)", &out));
  const HeapStatistics stats = GetHeapStatistics();
  // MEMORY(1) counts each arena as 128 KiB, plus the large-block bytes in use and retained.
  EXPECT_EQ(out, LongText(RealToLong(static_cast<double>(stats.arenas) * 128 * 1024 +
                                     static_cast<double>(stats.large_bytes) +
                                     static_cast<double>(stats.retained_large_bytes))));
  ASSERT_TRUE(EvaluateToText("MEMORY()", &out));
  EXPECT_GE(std::atof(out.c_str()), 0.0);
  names.insert({"TODAY", "CLOCK", "MEMORY"});
  // The distinct-name count catches a built-in left without cases.
  EXPECT_EQ(names.size(), 46u) << "every built-in has cases";
}

TEST_F(EvaluatorBuiltinsTest, FunctionsNeedTheirParentheses) {
  // A function name without parentheses, alone or inside an expression, fails with error 800.
  for (const char* text : {"TODAY", "CLOCK", "ABS", "TODAY + 1", "MEMORY", "1 + CLOCK"}) {
    std::string out = "unchanged";
    EXPECT_FALSE(EvaluateToText(text, &out)) << text;
    EXPECT_EQ(ErrorCode(), 800) << text;
  }
}

}  // namespace
}  // namespace sums::eval
