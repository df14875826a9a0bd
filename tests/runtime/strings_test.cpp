/*
 * Checks the sums::strings text functions on plain strings and their *Top forms, which take
 * operands from a StringStack and leave any result there. It also checks the charset settings that
 * change comparison order, digraph expansion and case mapping. The fixture resets those settings
 * after every test, because SetWindowsOrder, SetDigraphs and SetAsciiCase change the charset
 * settings the strings functions use. Random tests compare InString with InStringPlainScan.
 */
#include "runtime/strings.h"

#include <gtest/gtest.h>

#include <random>

#include "runtime/charset.h"
#include "runtime/ole.h"
#include "runtime/string_stack.h"
#include "tests/test_support.h"

namespace {

namespace st = sums::strings;
namespace cs = sums::charset;

class StringsTest : public ::testing::Test {
 protected:
  // Without this reset, a test that changes charset settings would alter how later tests compare
  // and map case.
  void TearDown() override { cs::ResetDefaults(); }
};

TEST_F(StringsTest, SubLeftRightCenterAll) {
  struct SubCase {
    const char* text;
    int32_t start, length;
    const char* want;
  } subs[] = {
      {"abcdef", 2, 3, "bcd"},  {"abcdef", -2, 2, "ef"}, {"abcdef", 0, 2, "ab"},     {"abc", 5, 2, ""},
      {"abcdef", 4, -1, "def"}, {"abcdef", -9, 2, "ab"}, {"abcdef", 6, 9, "f"},      {"abcdef", 7, 1, ""},
      {"abcdef", 3, 0, ""},     {"", 1, 1, ""},          {"abcdef", 2, -5, "bcdef"},
  };
  // Sub's start is 1-based; 0 behaves like 1, a negative start counts from the end (-2 gives
  // "ef"), and a start before the text clamps to its beginning. A negative length runs to the end,
  // and a length past the end is clipped, as in 6, 9 giving "f".
  for (const auto& c : subs)
    EXPECT_EQ(st::Sub(c.text, c.start, c.length), c.want) << c.text << " " << c.start << " " << c.length;

  struct PadCase {
    std::string (*fn)(std::string_view, int32_t);
    const char* name;
    const char* text;
    int32_t length;
    const char* want;
  } pads[] = {
      {st::Left, "LEFT", "  ab", 4, "ab  "},
      {st::Left, "LEFT", "  abcdef", 3, "abc"},
      {st::Left, "LEFT", " ab", -1, "ab "},
      {st::Left, "LEFT", "ab", -7, ""},
      {st::Right, "RIGHT", "ab  ", 4, "  ab"},
      {st::Right, "RIGHT", "abcdef", 3, "def"},
      {st::Right, "RIGHT", "ab ", -1, " ab"},
      {st::Center, "CENTER", "ab", 5, "  ab "},
      {st::Center, "CENTER", "abcdef", 3, "cde"},
      {st::Center, "CENTER", "abcde", 3, "bcd"},
      {st::Center, "CENTER", " ab  ", -1, "  ab "},
      {st::Center, "CENTER", "abcd", 6, " abcd "},
      {st::All, "ALL", "ab", 5, "ababa"},
      {st::All, "ALL", "*", 3, "***"},
      {st::All, "ALL", "", 3, ""},
      {st::All, "ALL", "abc", 0, ""},
      {st::All, "ALL", "abc", 6, "abcabc"},
      {st::All, "ALL", "xy", -1, "xy"},
  };
  // Left and Right move the text to that side and then pad or cut to length; -1 keeps the text's
  // own length. Center puts an odd extra blank on the left ("  ab "), and when cutting it keeps
  // the middle ("abcdef" to 3 gives "cde"). All repeats the pattern, cut to length.
  for (const auto& c : pads)
    EXPECT_EQ(c.fn(c.text, c.length), c.want) << c.name << "('" << c.text << "', " << c.length << ")";

  EXPECT_EQ(st::Clip("ab  "), "ab");
  EXPECT_EQ(st::Clip("   "), "");
  // Only trailing blanks are removed; a tab counts as text.
  EXPECT_EQ(st::Clip(" a\t "), " a\t");
}

TEST_F(StringsTest, InStringRules) {
  struct Case {
    const char* search;
    const char* text;
    int32_t step, start, want;
  } cases[] = {
      {"cd", "abcdef", 1, 1, 3}, {"cd", "abcdef", 2, 1, 2}, {"x", "abc", 1, 1, 0},   {"", "abc", 1, 1, 0},
      {"cd", "abcdef", 1, 0, 0}, {"cd", "abcdef", 1, 4, 0}, {"ab", "abab", 1, 2, 3}, {"abcd", "abc", 1, 1, 0},
      {"cd", "abcdef", 3, 1, 0},  // offsets 0 and 3 only
      {"de", "abcdef", 3, 1, 2},  // slot 2 of three-character slots
      {"ef", "abcdef", 0, 1, 3},  // step 0: the search length
      {"b", "abcabc", 1, 3, 5},  {"B", "abc", 1, 1, 0},     {"a", "abca", -1, 4, 4}, {"ab", "abab", -2, 3, 2},
      {"ab", "ab", 1, -3, 0},
  };
  // The result is a 1-based position, or a slot number when step is above 1; step 0 means the
  // search length. A negative step scans backward from start. Start 0 or past the only match, an
  // empty search and a case mismatch all give 0. Each case is also checked against
  // InStringPlainScan.
  for (const auto& c : cases) {
    EXPECT_EQ(st::InString(c.search, c.text, c.step, c.start), c.want)
        << "INSTRING('" << c.search << "', '" << c.text << "', " << c.step << ", " << c.start << ")";
    EXPECT_EQ(st::InStringPlainScan(c.search, c.text, c.step, c.start), c.want) << c.search << "/" << c.text;
  }
}

// The byte-scan and skip-table paths must agree with the plain scan. Texts use
// a small alphabet so that partial matches are frequent.
TEST_F(StringsTest, InStringFastPathsMatchPlainScan) {
  const uint32_t seed = ::sums::test::TestSeed("INSTRING fast paths");
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  auto random_text = [&rng](size_t n, int alphabet) {
    std::string s(n, 'a');
    for (auto& ch : s) ch = static_cast<char>('a' + rng() % alphabet);
    return s;
  };
  for (int round = 0; round < 3000; ++round) {
    // An alphabet of 1 to 4 letters makes repeats and near-matches common.
    int alphabet = 1 + static_cast<int>(rng() % 4);
    // Half the texts are 257 to 956 bytes and half are under 300, so both short and long texts are
    // searched.
    std::string text = random_text(rng() % 2 ? 257 + rng() % 700 : rng() % 300, alphabet);
    std::string search;
    if (!text.empty() && rng() % 2) {
      size_t from = rng() % text.size();
      // Cut from the text itself, so it often occurs; near the end it may be shorter than asked.
      search = text.substr(from, 1 + rng() % 300);  // often a real occurrence
    } else {
      search = random_text(1 + rng() % (rng() % 4 == 0 ? 300 : 8), alphabet);
    }
    // Start 0 to size+1 includes both out-of-range ends.
    int32_t start = static_cast<int32_t>(rng() % (text.size() + 2));
    ASSERT_EQ(st::InString(search, text, 1, start), st::InStringPlainScan(search, text, 1, start))
        << "search '" << search << "' start " << start << " text '" << text << "'";
  }
}

TEST_F(StringsTest, CompareIgnoresTrailingBlanksAndUsesWeights) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {
      {"abc", "abc   ", 0},
      {"ab", "abc", -1},
      {"", "   ", 0},
      {"abc", "abd", -1},
      {"b", "abc", 1},
      {"ab\x01", "ab", -1},
      {"abcdefghij", "abcdefghik", -1},
      {"\xE9", "f", 1},  // byte order by default
  };
  auto sign = [](int v) { return (v > 0) - (v < 0); };
  for (const auto& c : cases) {
    EXPECT_EQ(sign(st::Compare(c.a, c.b)), c.sign) << "'" << c.a << "' vs '" << c.b << "'";
    EXPECT_EQ(sign(st::Compare(c.b, c.a)), -c.sign) << "'" << c.b << "' vs '" << c.a << "'";
  }
  EXPECT_EQ(st::Compare("abc", "abd"), -1);  // the difference of the weights

  // From here the weights follow the Windows order: lowercase sorts before uppercase, and trailing
  // blanks are still ignored.
  cs::SetWindowsOrder();
  EXPECT_LT(st::Compare("\xE9t\xE9", "f"), 0);  // accented e sorts with e
  EXPECT_LT(st::Compare("apple", "Apple"), 0);
  EXPECT_LT(st::Compare("Apple", "banana"), 0);
  EXPECT_EQ(st::Compare("Zoo  ", "Zoo"), 0);
}

TEST_F(StringsTest, DigraphsExpandFromTheFirstDifference) {
  // Each string maps its first byte to the two letters after it, so that byte compares as those
  // two letters.
  ASSERT_TRUE(cs::SetDigraphs({"\xDFss",
                               "\xE6"
                               "ae"}));
  auto sign = [](int v) { return (v > 0) - (v < 0); };
  struct Case {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {
      {"Stra\xDF"
       "e",
       "Strasse", 0},
      {"\xDF"
       "a",
       "ssb", -1},
      {"s\xDF", "ssa", 1},
      {"\xDF", "st", -1},
      {"\xDF", "ss  ", 0},
      {"\xE6on", "aeon", 0},
      {"\xE6", "af", -1},
  };
  // Expansion starts where the texts first differ, so "\xDF" against "st" compares the expanded
  // "ss" with "st" and gives -1.
  for (const auto& c : cases) {
    EXPECT_EQ(sign(st::Compare(c.a, c.b)), c.sign) << "'" << c.a << "' vs '" << c.b << "'";
    EXPECT_EQ(sign(st::Compare(c.b, c.a)), -c.sign) << "'" << c.b << "' vs '" << c.a << "'";
  }
}

TEST_F(StringsTest, CaseNumericAndTruth) {
  // By default Upper and Lower also map bytes above 0x7F; after SetAsciiCase only ASCII letters
  // change.
  EXPECT_EQ(st::Upper("abc \xE9\xFF\xDF"), "ABC \xC9\x9F\xDF");
  EXPECT_EQ(st::Lower("ABC \xC9"), "abc \xE9");
  cs::SetAsciiCase();
  EXPECT_EQ(st::Upper("\xE9x"), "\xE9X");

  struct Case {
    const char* text;
    bool numeric;
  } cases[] = {
      {"12", true},   {"  -12.50  ", true}, {"+7", true},   {"3.5E2", true}, {"1e", false},  {".5", true},
      {"1.", true},   {".", false},         {"", false},    {"   ", false},  {"abc", false}, {"12a", false},
      {"1e+5", true}, {"0x10", false},      {"inf", false}, {"nan", false},  {"1,5", false}, {"- 1", false},
  };
  // Numeric allows surrounding blanks, a sign, a point at either end and an exponent with digits.
  // It rejects a bare exponent, a comma, hex, inf or nan, and a sign separated from its digits.
  for (const auto& c : cases) EXPECT_EQ(st::Numeric(c.text), c.numeric) << "'" << c.text << "'";

  // Only empty or all-blank text is false; "0" is true.
  EXPECT_FALSE(st::IsTrue("   "));
  EXPECT_FALSE(st::IsTrue(""));
  EXPECT_TRUE(st::IsTrue("x"));
  EXPECT_TRUE(st::IsTrue("0"));
  EXPECT_EQ(st::Concat("ab", "cd"), "abcd");
}

TEST_F(StringsTest, StackForms) {
  sums::StringStack stack;
  const char text[] = "  hello world  ";
  stack.PushBorrowed(text, 15);
  // SubTop narrows the borrowed entry in place, so the top still points into the caller's text.
  st::SubTop(stack, 3, 5);
  int32_t length = 0;
  const char* top = stack.TopText(&length);
  EXPECT_EQ(std::string(top, length), "hello");
  EXPECT_EQ(top, text + 2);  // narrowed in place, nothing copied
  st::CenterTop(stack, 9);
  top = stack.TopText(&length);
  EXPECT_EQ(std::string(top, length), "  hello  ");
  // LenTop pops the entry, which empties the stack.
  EXPECT_EQ(st::LenTop(stack), 9);
  EXPECT_EQ(stack.Count(), 0);

  stack.PushCopy("abcdef", 6);
  stack.PushCopy("cd", 2);
  // INSTRING(search, text): the search is pushed first.
  stack.Rotate(1);
  // After the swap the text is on top and the search below it. InStringTop pops both and returns
  // 3.
  EXPECT_EQ(st::InStringTop(stack, 1, 1), 3);
  EXPECT_EQ(stack.Count(), 0);

  // A long owned text narrowed in place is still released correctly.
  std::string long_text(100, 'x');
  stack.PushCopy(long_text.data(), 100);
  st::SubTop(stack, 50, 10);
  EXPECT_EQ(st::LenTop(stack), 10);

  stack.PushCopy("ab ", 3);
  stack.PushCopy("ab", 2);
  // CompareTop pops both operands; trailing blanks are ignored, so "ab " equals "ab".
  EXPECT_EQ(st::CompareTop(stack), 0);

  stack.PushCopy("ab", 2);
  stack.PushCopy("cd", 2);
  st::ConcatTop(stack);
  top = stack.TopText(&length);
  EXPECT_EQ(std::string(top, length), "abcd");
  stack.Discard();

  // A wide operand makes the result a wide string.
  stack.PushCopy("ab", 2);
  sums::ole::WideString wide = sums::ole::WideAlloc(u"\u00e9!", 2);
  stack.PushWideOwned(wide);
  // Because one operand is wide, the joined result is a wide owned entry, and TopText still
  // converts it to bytes.
  st::ConcatTop(stack);
  ASSERT_EQ(stack.Peek(0)->kind, sums::kStackWideOwned);
  auto* joined = static_cast<const char16_t*>(stack.Peek(0)->data);
  EXPECT_EQ(std::u16string(joined, sums::ole::WideLength(joined)), u"ab\u00e9!");
  top = stack.TopText(&length);
  EXPECT_EQ(std::string(top, length), "ab\xE9!");
  stack.Discard();

  stack.PushWide(nullptr);
  // IsTrueTop pops its operand, which is why the stack is empty at the end. A null wide string
  // counts as empty and is false.
  EXPECT_FALSE(st::IsTrueTop(stack));
  stack.PushCopy("  ", 2);
  EXPECT_FALSE(st::IsTrueTop(stack));
  stack.PushCopy("0", 1);
  EXPECT_TRUE(st::IsTrueTop(stack));
  stack.PushCopy("abc", 3);
  st::UpperTop(stack);
  top = stack.TopText(&length);
  EXPECT_EQ(std::string(top, length), "ABC");
  stack.Discard();
  EXPECT_EQ(stack.Count(), 0);
}

}  // namespace
