/*
 * Checks the type-code names and field sizes, text-to-number parsing by TextToReal and TextToLong,
 * number formatting by RealToText and LongToText, and the ole wide-string and variant helpers. The
 * parse tables pin down where scanning stops, the 39-character limit, saturation and the handling
 * of inf, nan and hex text. The ole tests check byte round trips, bounded output buffers and
 * conversion of each variant type to text.
 */
#include "runtime/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "runtime/ole.h"
#include "runtime/types.h"

namespace sums {
namespace {

double Real(const std::string& text) {
  // The length is passed explicitly, so the string needs no terminator.
  return TextToReal(text.data(), static_cast<int32_t>(text.size()));
}

TEST(TypeCodeTest, NamesOfAllCodes) {
  const struct {
    int code;
    const char* name;
  } cases[] = {{0, "END"},       {1, "BYTE"},     {6, "LONG"},     {10, "DECIMAL"}, {11, "PDECIMAL"},
               {13, "BFLOAT4"},  {16, "TEMPUFO"}, {17, "(17)"},    {18, "STRING"},  {22, "GROUP"},
               {28, "STACKSTR"}, {30, "STDNUM"},  {31, "UNKNOWN"}, {-1, "UNKNOWN"}, {255, "UNKNOWN"}};
  // Both negative and too-large codes give "UNKNOWN", while 17 prints as "(17)".
  for (const auto& c : cases) EXPECT_STREQ(TypeName(c.code), c.name) << c.code;
  EXPECT_STREQ(TypeName(TypeCode::kPString), "PSTRING");
  // A LONG field's size comes from its type (4, ignoring the 99 given), while a STRING takes the
  // size passed.
  EXPECT_EQ(DescribeField("CUS:CUSID", TypeCode::kLong, 99).size, 4u);
  EXPECT_EQ(DescribeField("CUS:NAME", TypeCode::kString, 20).size, 20u);
}

TEST(TextToRealTest, Table) {
  const struct {
    const char* text;
    double value;
  } cases[] = {
      {"+7", 7},
      {"3E2", 300},
      {"12,5", 12},
      {"  -12.50", -12.5},
      {"abc", 0},
      {"", 0},
      {"1.5e-3", 0.0015},
      {"12.", 12},
      {".5", 0.5},
      {"-.5e1", -5},
      {"1e", 1},
      {"1e+", 1},
      {"2e3x", 2000},
      {"0x1A", 0},
      {"inf", 0},
      {"nan", 0},
      {"- 5", 0},
      {"\t 42   ", 42},
      {"007", 7},
      {"1e400", INFINITY},
      {"-1e400", -INFINITY},
      {"1e-400", 0},
      {"0.0000e999999999999", 0},
  };
  // Scanning stops at the first byte that cannot continue a number: "12,5" gives 12, and an
  // incomplete exponent is dropped ("1e" gives 1). Overflow becomes infinity, underflow becomes 0,
  // and a zero mantissa with a huge exponent stays 0.
  for (const auto& c : cases) EXPECT_EQ(Real(c.text), c.value) << '"' << c.text << '"';
  // Only the first 39 characters (after clipping) take part.
  EXPECT_EQ(Real(std::string(38, '1') + "99"), Real(std::string(38, '1') + "9"));
  // Leading blanks count toward the 39, so the '5' falls outside and the result is 0.
  EXPECT_EQ(Real(std::string(39, ' ') + "5"), 0);
  EXPECT_EQ(TextToReal(nullptr, 5), 0);
  // No terminator is needed or read past.
  EXPECT_EQ(TextToReal("123456", 3), 123);
}

TEST(TextToLongTest, TruncatesAndLimits) {
  const struct {
    const char* text;
    int32_t value;
  } cases[] = {{"12.9", 12},
               {"-12.9", -12},
               {"2147483647", 2147483647},
               {"2147483648", 2147483647},
               {"-9e99", std::numeric_limits<int32_t>::min()},
               {"x", 0},
               {"1e400", 2147483647}};
  for (const auto& c : cases) {
    // Truncates toward zero and saturates at the 32-bit limits, even when the text overflows to
    // infinity.
    EXPECT_EQ(TextToLong(c.text, static_cast<int32_t>(std::strlen(c.text))), c.value) << c.text;
  }
  EXPECT_EQ(RealToLong(std::nan("")), 0);
}

TEST(NumberToTextTest, RoundTrips) {
  char text[kNumberTextSize];
  const double values[] = {0.1, -12.5, 1e-7, 123456.789, 9.99e99, -3.0e-200, 1.0 / 7, 314159.26535898};
  for (double value : values) {
    int32_t length = RealToText(value, text);
    // 14 significant digits survive the trip.
    EXPECT_NEAR(TextToReal(text, length), value, std::fabs(value) * 1e-13) << text;
  }
  // Fifteen digits switch to exponent form, while fourteen stay plain. Small values stay plain
  // down to 0.0001 and switch at 1e-05.
  EXPECT_EQ(std::string(text, RealToText(1e14, text)), "1e+14");
  EXPECT_EQ(std::string(text, RealToText(99999999999999.0, text)), "99999999999999");
  EXPECT_EQ(std::string(text, RealToText(0.0001, text)), "0.0001");
  EXPECT_EQ(std::string(text, RealToText(0.00001, text)), "1e-05");
  EXPECT_EQ(std::string(text, LongToText(-9223372036854775807LL - 1, text)), "-9223372036854775808");
}

TEST(OleTest, WideStringsAndVariants) {
  EXPECT_EQ(ole::WideFromBytes("", 0), nullptr);
  EXPECT_EQ(ole::WideLength(nullptr), 0u);
  // All 256 byte values survive a round trip.
  char bytes[256];
  for (int i = 0; i < 256; ++i) bytes[i] = static_cast<char>(i);
  ole::WideString wide = ole::WideFromBytes(bytes, 256);
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(ole::WideLength(wide), 256u);
  EXPECT_EQ(wide[256], 0);        // NUL after the text
  EXPECT_EQ(wide[0x80], 0x20AC);  // the euro sign
  char back[256];
  EXPECT_EQ(ole::WideToBytes(wide, 256, back, 256), 256);
  EXPECT_EQ(std::memcmp(bytes, back, 256), 0);
  // A short output buffer is never overrun.
  char small[4] = {0, 0, 0, 'G'};
  // Ten characters starting at code 65 are converted but only three fit; the return is still the
  // full 10, and the 'G' stays untouched.
  EXPECT_EQ(ole::WideToBytes(wide + 65, 10, small, 3), 10);
  EXPECT_EQ(std::string(small, 4), "ABCG");
  ole::WideFree(wide);
  EXPECT_EQ(ole::WideToByte(u'\u4E2D'), '?');

  ole::Variant source;
  source.type = ole::VariantType::kString;
  source.string_value = ole::WideFromBytes("copy me", 7);
  ole::Variant copy;
  // The copy must own its own string, because the source is cleared before the copy is read.
  ASSERT_TRUE(ole::VariantCopy(&copy, &source));
  ole::VariantClear(&source);
  EXPECT_EQ(source.type, ole::VariantType::kEmpty);
  ole::WideString text = nullptr;
  ASSERT_TRUE(ole::VariantToWide(copy, &text));
  char out[7];
  ole::WideToBytes(text, ole::WideLength(text), out, 7);
  EXPECT_EQ(std::string(out, 7), "copy me");
  ole::WideFree(text);
  ole::VariantClear(&copy);

  const struct {
    ole::Variant variant;
    bool ok;
    std::string text;
  } cases[] = {
      {[] {
         ole::Variant v;
         v.type = ole::VariantType::kLong;
         v.long_value = -42;
         return v;
       }(),
       true, "-42"},
      {[] {
         ole::Variant v;
         v.type = ole::VariantType::kReal;
         v.real_value = 0.25;
         return v;
       }(),
       true, "0.25"},
      {[] {
         ole::Variant v;
         v.type = ole::VariantType::kBool;
         v.bool_value = false;
         return v;
       }(),
       true, "False"},
      {ole::Variant(), true, ""},
      {[] {
         ole::Variant v;
         v.type = ole::VariantType::kNull;
         return v;
       }(),
       false, ""},
  };
  // A NULL variant fails, while an empty variant succeeds with empty text. The text is read back
  // through WideToBytes to compare with the expected bytes.
  for (const auto& c : cases) {
    ole::WideString w = nullptr;
    EXPECT_EQ(ole::VariantToWide(c.variant, &w), c.ok) << c.text;
    std::string got(ole::WideLength(w), '\0');
    ole::WideToBytes(w, ole::WideLength(w), got.data(), static_cast<int32_t>(got.size()));
    EXPECT_EQ(got, c.text);
    ole::WideFree(w);
  }
}

}  // namespace
}  // namespace sums
