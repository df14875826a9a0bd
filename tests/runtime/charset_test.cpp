#include "runtime/charset.h"

#include <gtest/gtest.h>

#include "runtime/ole.h"
#include "ui/native/sdl/sdl_backend.h"

#include <set>

namespace cs = sums::charset;

namespace {

class CharsetTest : public ::testing::Test {
 protected:
  void TearDown() override { cs::ResetDefaults(); }
};

uint8_t W(char c) {
  return cs::Weight(static_cast<uint8_t>(c));
}

bool IsPermutation() {
  std::set<int> seen;
  for (int c = 0; c < 256; ++c) seen.insert(cs::Weight(static_cast<uint8_t>(c)));
  return seen.size() == 256;
}

TEST_F(CharsetTest, DefaultsWorkWithoutEnvironmentFile) {
  EXPECT_TRUE(cs::IdentityOrder());
  EXPECT_FALSE(cs::HasDigraphs());
  struct Case {
    uint8_t low, up;
  } pairs[] = {{'a', 'A'}, {'z', 'Z'}, {0xE9, 0xC9}, {0xFE, 0xDE}, {0x9A, 0x8A}, {0xFF, 0x9F}};
  for (auto p : pairs) {
    EXPECT_EQ(cs::ToUpper(p.low), p.up) << int(p.low);
    EXPECT_EQ(cs::ToLower(p.up), p.low) << int(p.up);
    EXPECT_TRUE(cs::IsLower(p.low) && cs::IsUpper(p.up));
  }
  // Not letters, or letters without a partner, map to themselves.
  for (uint8_t c : {uint8_t('1'), uint8_t('@'), uint8_t(0xD7), uint8_t(0xF7), uint8_t(0xDF)})
    EXPECT_EQ(cs::ToUpper(c), c);
  EXPECT_TRUE(cs::IsAlpha(0xDF));
  EXPECT_FALSE(cs::IsAlpha(0xD7));
  EXPECT_TRUE(cs::IsDigit('7'));
  EXPECT_FALSE(cs::IsDigit('a'));
}

TEST_F(CharsetTest, CollatingSequencePlacesListedRunAtItsLowestCharacter) {
  cs::SetCollatingSequence("bBaA");
  EXPECT_FALSE(cs::IdentityOrder());
  EXPECT_TRUE(IsPermutation());
  // The run starts where 'A' (the lowest listed) stood.
  EXPECT_EQ(W('b'), 'A');
  EXPECT_LT(W('b'), W('B'));
  EXPECT_LT(W('B'), W('a'));
  EXPECT_LT(W('a'), W('A'));
  // Unlisted characters keep their byte order around the run.
  EXPECT_LT(W('@'), W('b'));
  EXPECT_GT(W('C'), W('A'));
  EXPECT_LT(W('C'), W('D'));
  EXPECT_EQ(W('z'), 'z');
  EXPECT_EQ(W('0'), '0');

  cs::SetCollatingSequence("");
  EXPECT_TRUE(cs::IdentityOrder());
}

TEST_F(CharsetTest, WindowsOrderIsDictionaryLike) {
  cs::SetWindowsOrder();
  EXPECT_TRUE(IsPermutation());
  EXPECT_EQ(cs::Weight(0), 0);
  EXPECT_EQ(cs::Weight(1), 1);
  EXPECT_EQ(cs::Weight(255), 255);
  EXPECT_LT(W(' '), W('!'));
  EXPECT_LT(W('~'), W('0'));
  EXPECT_LT(W('9'), W('a'));
  EXPECT_LT(W('a'), W('A'));
  EXPECT_LT(W('A'), W('b'));
  EXPECT_LT(W('e'), cs::Weight(0xE9));  // é after e
  EXPECT_LT(cs::Weight(0xC9), W('f'));  // É before f
  EXPECT_LT(W('z'), W('Z'));
  // Every character from 2 to 254 is listed exactly once.
  std::string order = cs::WindowsOrderString();
  std::set<unsigned char> chars(order.begin(), order.end());
  EXPECT_EQ(order.size(), 253u);
  EXPECT_EQ(chars.size(), 253u);
  EXPECT_EQ(*chars.begin(), 2);
  EXPECT_EQ(*chars.rbegin(), 254);
}

TEST_F(CharsetTest, CasePairsStartFromAsciiAndTakeHighCharactersOnly) {
  ASSERT_TRUE(cs::SetCasePairs("\xC9Q", "\xE9q"));
  EXPECT_EQ(cs::ToUpper(0xE9), 0xC9);
  EXPECT_EQ(cs::ToUpper('a'), 'A');
  EXPECT_EQ(cs::ToUpper(0xE0), 0xE0);  // no longer paired
  EXPECT_FALSE(cs::IsAlpha(0xE0));

  cs::SetAsciiCase();
  EXPECT_EQ(cs::ToUpper(0xE9), 0xE9);
  EXPECT_TRUE(cs::IsDigit('3'));

  cs::SetWindowsCase();
  ASSERT_FALSE(cs::SetCasePairs("\xC9\xC8", "\xE9"));  // rejected: tables unchanged
  EXPECT_EQ(cs::ToUpper(0xE0), 0xC0);
}

TEST_F(CharsetTest, DigraphsValidatedAsAWhole) {
  ASSERT_TRUE(cs::SetDigraphs({"\xDFss",
                               "\xE6"
                               "ae"}));
  uint8_t a = 0, b = 0;
  ASSERT_TRUE(cs::Digraph(0xDF, &a, &b));
  EXPECT_EQ(a, 's');
  EXPECT_EQ(b, 's');
  EXPECT_FALSE(cs::Digraph('s', &a, &b));

  EXPECT_FALSE(cs::SetDigraphs({"\xDFs"}));
  EXPECT_FALSE(cs::SetDigraphs(std::vector<std::string>(17, "abc")));
  EXPECT_TRUE(cs::HasDigraphs());  // the rejected lists changed nothing
  EXPECT_TRUE(cs::SetDigraphs({}));
  EXPECT_FALSE(cs::HasDigraphs());
}

// The one Windows-1252 table and UTF-8 coding, through each of its uses:
// the wide strings of the string stack, and the window layer's text for
// drawing and typed input. (The collation's use is tested with it.)
TEST(CharsetCodePage, EveryByteRoundTripsThroughEachUse) {
  std::string all(256, '\0');
  for (int b = 0; b < 256; ++b) all[b] = static_cast<char>(b);

  // Wide strings: byte -> UTF-16 unit -> byte, and the same code points.
  sums::ole::WideString wide = sums::ole::WideFromBytes(all.data(), 256);
  ASSERT_NE(wide, nullptr);
  std::string back(256, '\0');
  EXPECT_EQ(sums::ole::WideToBytes(wide, 256, back.data(), 256), 256);
  EXPECT_EQ(back, all);
  for (int b = 0; b < 256; ++b)
    EXPECT_EQ(static_cast<char32_t>(wide[b]), cs::Cp1252ToCodePoint(static_cast<unsigned char>(b))) << b;
  sums::ole::WideFree(wide);

  // Typed input: the UTF-8 of every byte reads back as that byte; a
  // character outside the code page becomes "?".
  std::string utf8;
  for (int b = 0; b < 256; ++b) cs::AppendUtf8(utf8, cs::Cp1252ToCodePoint(static_cast<unsigned char>(b)));
  EXPECT_EQ(sums::ui::Utf8ToText(utf8), all);
  EXPECT_EQ(sums::ui::Utf8ToText("\xE4\xB8\xAD\xF0\x9F\x98\x80x"), "??x");
  EXPECT_EQ(sums::ui::Utf8ToText("\xC3"), "?") << "a cut-short sequence";

  // Drawing: every byte from the blank up shows as its own character, except
  // the five the code page leaves unassigned (controls, drawn as nothing);
  // controls below the blank are not drawn and a tab shows as a blank.
  std::string drawable, shown;
  for (int b = 0x20; b < 256; ++b) {
    if (b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D) continue;
    drawable += static_cast<char>(b);
  }
  EXPECT_EQ(sums::ui::Utf8ToText(sums::ui::TextToUtf8(all, false)), drawable.insert(0, " "));
  EXPECT_EQ(sums::ui::TextToUtf8("\x80", false), "\xE2\x82\xAC");  // the euro sign
}

}  // namespace
