/*
 * Tests picture compilation, FORMAT and DEFORMAT for numeric (@n), pattern (@p), scientific (@e),
 * date (@d), time (@t), string (@s) and key-in (@k) pictures. Pictures are compiled with
 * CompilePicture, or used through FormatWith, DeformatWith and CachedPicture. Results are compared
 * either as displayed text or as the canonical value text that DEFORMAT returns. The fixture sends
 * the profile and environment file to nonexistent paths so InitLocale loads only built-in
 * defaults, and fixes the current year at 2001 so results that depend on the year repeat from run
 * to run. TearDown undoes both steps.
 */
#include "runtime/picture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "runtime/dates.h"
#include "runtime/decimal.h"
#include "runtime/locale.h"

namespace {

using namespace sums;

// Pictures 7, 8, 17 and 18 come from the user's profile: point the profile
// at an empty scratch directory so the defaults apply.
class PictureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("SUMSDEMO_HOME");
    old_home_ = old ? old : "";
    had_home_ = old != nullptr;
    setenv("SUMSDEMO_HOME", "/nonexistent/sums-picture-test", 1);
    SetEnvironmentFileForTesting("/nonexistent/sums-picture-test.ENV");
    InitLocale();
    SetCurrentYearForTesting(2001);
  }
  void TearDown() override {
    // Passing 0 ends the year override.
    SetCurrentYearForTesting(0);
    if (had_home_)
      setenv("SUMSDEMO_HOME", old_home_.c_str(), 1);
    else
      unsetenv("SUMSDEMO_HOME");
    SetEnvironmentFileForTesting("");
    // Reloading after the override is cleared means later suites see the normal locale.
    InitLocale();
  }
  std::string old_home_;
  bool had_home_ = false;
};

struct FormatCase {
  const char* picture;
  const char* value;
  const char* want;
};

TEST_F(PictureTest, FormatsNumbers) {
  // A '-' before the width reserves a sign position. Without one, a negative value shows no sign,
  // as "@n14" and "@n8.2" with -2.345 show. Values that do not fit become all '#'. Halves round
  // away from zero, so 2.345 becomes 2.35. The fill characters '*', '0' and '_' are shown here
  // without grouping, while "12_" groups with spaces. A backquote swaps the decimal and grouping
  // marks. 'v' places an implied point that is not printed, and ~text~ adds literal currency text.
  // Input text is read leniently: "1.5e3" is 1500, and "abc" is 0.
  const FormatCase cases[] = {
      {"@n-14", "1234567", "     1,234,567"},
      {"@n-14", "-1234567", "    -1,234,567"},       // the sign stands next to the digits
      {"@n-14", "1234567890123", " 1234567890123"},  // 13 digits take the grouping positions
      {"@n-14", "12345678901234", "##############"},
      {"@n14", "-5", "             5"},  // no sign position: no sign
      {"@n12.2B", "0", "            "},
      {"@n12.2", "0", "        0.00"},
      {"@n12.2", "-0.001", "        0.00"},  // rounds to zero: no sign
      {"@n$10.2", "5", "$     5.00"},
      {"@n-10.2", "-0.5", "     -0.50"},
      {"@n(12.2)", "-1234.5", "  (1,234.50)"},
      {"@n(12.2)", "1234.5", "   1,234.50 "},
      {"@n10.2-", "-1234.5", " 1,234.50-"},
      {"@n*12.2", "1234.5", "*****1234.50"},
      {"@n*12.`2", "1234.5", "****1.234,50"},
      {"@n*12`2", "1234.5", "*****1234,50"},
      {"@n012.2", "1234.5", "000001234.50"},
      {"@n012.`2", "1234.5", "0.001.234,50"},
      {"@n_12.2", "1234.5", "     1234.50"},
      {"@n12_.2", "1234.5", "    1 234.50"},
      {"@n12v2", "1234.5", "     1,23450"},
      {"@n~EUR~10.2", "1234.5", "EUR1234.50"},
      {"@n10.2~ kr~", "-2", "   2.00 kr"},
      {"@n8.2", "2.345", "    2.35"},
      {"@n8.2", "2.344", "    2.34"},
      {"@n8.2", "-2.345", "    2.35"},
      {"@n6", "999.5", " 1,000"},
      {"@n5", "99999.5", "#####"},
      {"@n12", "1.5e3", "       1,500"},
      {"@n12.3", "  7e-3", "       0.007"},
      {"@n4", "abc", "   0"},
      {"@p(###)###-####p", "5551234567", "(555)123-4567"},
      {"@p<#/##p", "305", " 3/05"},
      {"@p##p", "123", "##"},
      {"@p###pB", "0", "   "},
      {"@e12", "123456.789", " 1.2346E+005"},
      {"@e12.3", "-0.000123", " -1.230E-004"},
      {"@e10.2", "9.999", " 1.00E+001"},
      {"@e10.2", "0", " 0.00E+000"},
      {"@e10.2", "1e2000", "##########"},
  };
  for (const auto& c : cases) {
    Picture p = CompilePicture(c.picture);
    ASSERT_TRUE(p.valid()) << c.picture;
    // The string_view overload takes the value as decimal text.
    EXPECT_EQ(Format(p, std::string_view(c.value)), c.want) << c.picture << " " << c.value;
  }
}

TEST_F(PictureTest, NumberValueTypesAgree) {
  // Integer, double and Decimal values share one layout. For example, -1234567.125 rounds to .13
  // whether it comes as a double or as a Decimal.
  Picture p = CompilePicture("@n-20.2");
  EXPECT_EQ(Format(p, int64_t{-1234567}), "       -1,234,567.00");
  // INT64_MIN with grouping and ".00" needs more than 20 positions, so it overflows to '#'. The
  // 30-wide picture below has room for it.
  EXPECT_EQ(Format(p, INT64_MIN), std::string(20, '#'));  // 19 digits do not fit
  EXPECT_EQ(Format(p, -1234567.125), "       -1,234,567.13");
  EXPECT_EQ(Format(p, Decimal::FromText("-1234567.125")), "       -1,234,567.13");
  EXPECT_EQ(Format(CompilePicture("@n-30"), INT64_MIN), "    -9,223,372,036,854,775,808");
  EXPECT_EQ(Format(p, 1e300), std::string(20, '#'));
  // A NaN formats as zero rather than as overflow.
  EXPECT_EQ(Format(p, 0.0 / 0.0), "                0.00");
}

TEST_F(PictureTest, FormatsDatesAndTimes) {
  const int32_t oct5 = DateFromParts(10, 5, 2001), jan5 = DateFromParts(1, 5, 2001);
  const int32_t t = TimeFromParts(13, 7, 45, 99), early = TimeFromParts(0, 7, 5, 0);
  struct Case {
    const char* picture;
    int64_t value;
    const char* want;
  } cases[] = {
      {"@d1", oct5, "10/05/01"},
      {"@d1", jan5, " 1/05/01"},
      {"@d1-", oct5, "10-05-01"},
      {"@d01", jan5, "01/05/01"},
      {"@d*1", jan5, "*1/*5/*1"},
      {"@d2.", oct5, "10.05.2001"},
      {"@d3", oct5, "OCT  5,2001"},
      {"@d4", oct5, "October  5, 2001"},
      {"@d5", oct5, " 5/10/01"},
      {"@d6_", oct5, " 5 10 2001"},
      {"@d7", oct5, " 5 OCT 01"},
      {"@d8", oct5, " 5 OCT 2001"},
      {"@d9", oct5, "01/10/05"},
      {"@d10", oct5, "2001/10/05"},
      {"@d11", oct5, "011005"},
      {"@d12", oct5, "20011005"},
      {"@d13", oct5, "10/01"},
      {"@d14", oct5, "10/2001"},
      {"@d15", oct5, "01/10"},
      {"@d16`", oct5, "2001,10"},
      {"@d17", oct5, "10/05/01"},
      {"@d18", oct5, "October 05, 2001"},
      {"@d1", 0, "  /  /  "},
      {"@d1B", 0, "        "},
      {"@d4", 0, "               ,     "},
      {"@t1", t, "13:07"},
      {"@t2", early, " 007"},
      {"@t3", t, " 1:07PM"},
      {"@t3", early, "12:07AM"},
      {"@t4", t, "13:07:45"},
      {"@t5", t, "130745"},
      {"@t6", TimeFromParts(12, 0, 0), "12:00:00PM"},
      {"@t04", early, "00:07:05"},
      {"@t4.", t, "13.07.45"},
      {"@t7", t, "01:07 PM"},
      {"@t8", early, "12:07:05 AM"},
      {"@t1", 0, "  :  "},
      {"@t1B", 0, "     "},
      {"@t1", kMaxTime + 1, "  :  "},
  };
  for (const auto& c : cases) {
    Picture p = CompilePicture(c.picture);
    ASSERT_TRUE(p.valid()) << c.picture;
    EXPECT_EQ(Format(p, c.value), c.want) << c.picture << " " << c.value;
  }
  // Month-name letters end with the name, so a short name gives shorter text.
  EXPECT_EQ(Format(CompilePicture("@d4"), int64_t{DateFromParts(5, 1, 2001)}), "May  1, 2001");
}

TEST_F(PictureTest, FormatsTextAndKeyIn) {
  // @s truncates to its width and @S pads, while an empty picture gives text 255 characters wide.
  EXPECT_EQ(FormatWith("@s5", "abcdefg"), "abcde");
  EXPECT_EQ(FormatWith("@S8", "ab"), "ab      ");
  EXPECT_EQ(FormatWith("", "ab").size(), 255u);
  // FORMAT passes key-in text through as given, without inserting the picture's '-'.
  EXPECT_EQ(FormatWith("@k##-@@k", "12xyz"), "12xyz");
  // A backslash makes the next character literal, so "\k" is one position rather than the end of
  // the picture, and the four positions are \k, #, | and ^.
  EXPECT_EQ(CompilePicture("@k\\k#|^k").count, 4);
}

TEST_F(PictureTest, CompiledLayouts) {
  Picture phone = CompilePicture("@p(###)###-####p");
  // The 13 positions are 10 digits plus the three literals '(', ')' and '-'.
  ASSERT_EQ(phone.count, 13);
  std::string literals;
  int digits = 0;
  for (int i = 0; i < phone.count; ++i) {
    if (phone.positions[i].role == kRoleDigit) ++digits;
    if (phone.positions[i].role == kRoleLiteral) literals += phone.positions[i].ch;
  }
  EXPECT_EQ(digits, 10);
  EXPECT_EQ(literals, "()-");

  Picture n = CompilePicture("@n-14");
  int digit_positions = 0, grouping = 0;
  for (int i = 0; i < n.count; ++i) {
    digit_positions += n.positions[i].role == kRoleDigit || n.positions[i].role == kRoleBlankDigit;
    grouping += n.positions[i].role == kRoleGrouping;
  }
  // The width of 14 splits into 10 digit positions, 3 grouping positions and the sign position,
  // which comes first.
  EXPECT_EQ(digit_positions, 10);
  EXPECT_EQ(grouping, 3);
  EXPECT_EQ(n.positions[0].role, kRoleSign);

  Picture d = CompilePicture("@d1>10");
  EXPECT_EQ(d.window, 89);
  EXPECT_EQ(CompilePicture("@d1<0").window, 80);
  EXPECT_EQ(CompilePicture("@d1>0").window, 80);  // 99 - 19
}

TEST_F(PictureTest, InvalidPicturesAreEmpty) {
  for (const char* bad :
       {"@x5",   "@n300", "@n0",  "@n-5-", "@n(5",    "@n5)", "@n$5$", "@n2.2", "@nv2",   "@n5q",  "@s0",
        "@s256", "@s5x",  "@d0",  "@d19",  "@d1<100", "@d1/", "@t9",   "@t0",   "@e6",    "@e255", "@e8.5",
        "@pabc", "@p##",  "@kab", "@k\\k", "@",       "@n~5", "@n~~5", "@d",    "@n5.2.2"}) {
    Picture p = CompilePicture(bad);
    EXPECT_FALSE(p.valid()) << bad;
    EXPECT_EQ(Format(p, std::string_view("12")), "") << bad;
    EXPECT_EQ(Deformat(p, "12"), "") << bad;
  }
  EXPECT_FALSE(CompilePicture("@s" + std::string(253, '9')).valid());  // width far out of range
  EXPECT_FALSE(CompilePicture("@p" + std::string(300, '#') + "p").valid());
  EXPECT_TRUE(CompilePicture("@n254").valid());
  // Trailing spaces after the width are accepted, and 255 is still in range for @s, though 256 is
  // not.
  EXPECT_TRUE(CompilePicture("@s255   ").valid());
}

TEST_F(PictureTest, Deformats) {
  struct Case {
    const char* picture;
    const char* text;
    std::string want;  // owned: some expectations are computed
  } cases[] = {
      {"@n-14", "    -1,234,567", "-1234567"},
      {"@n(12.2)", "  (1,234.50)", "-1234.50"},
      {"@n10.2-", " 1,234.50-", "-1234.50"},
      {"@n012.`2", "0.001.234,50", "1234.50"},
      {"@n12v2", "     1,23450", "1234.50"},
      {"@n12v2", "5", "0.05"},
      {"@n10.2", "", "0"},
      {"@n10.2", "  $ 12x.5", "12.5"},
      {"@n-10", "-0", "0"},
      {"@e12.3", " -1.230E-004", "-1.230e-004"},
      {"@p(###)###-####p", "(555)123-4567", "5551234567"},
      {"@s20", "abc-12.5e-3xyz", "-12.5e-3"},
      {"@s20", "1.2.3-4e+5e6", "1.234e+56"},
      {"@k##-@@k", "12-ab", "12ab"},
      {"@d1", "1/5/01", "73057"},
      {"@d1", "10/05/01", "73330"},
      {"@d1", " 1/05/01", "73057"},
      {"@d1", "1 5 1", "73057"},
      {"@d2", "10/5/1950", std::to_string(DateFromParts(10, 5, 1950))},
      {"@d1>10", "1/1/10", std::to_string(DateFromParts(1, 1, 2010))},
      {"@d1>10", "1/1/12", std::to_string(DateFromParts(1, 1, 1912))},
      {"@d3", "oct  5,2001", "73330"},
      {"@d4", "October  5, 2001", "73330"},
      {"@d7", "5 oct 01", "73330"},
      {"@d14", "10/2001", std::to_string(DateFromParts(10, 1, 2001))},
      {"@d18", "October 05, 2001", "73330"},
      {"@d1", "garbage", "0"},
      {"@d1", "", "0"},
      {"@d1", "0/5/01", "0"},
      {"@t1", "13:07", std::to_string(TimeFromParts(13, 7, 0))},
      {"@t3", " 1:07PM", std::to_string(TimeFromParts(13, 7, 0))},
      {"@t3", "12:07AM", std::to_string(TimeFromParts(0, 7, 0))},
      {"@t3", "12:07PM", std::to_string(TimeFromParts(12, 7, 0))},
      {"@t8", "01:07:45 PM", std::to_string(TimeFromParts(13, 7, 45))},
      {"@t4", "9:5:3", std::to_string(TimeFromParts(9, 5, 3))},
      {"@t1", "25:00", "0"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DeformatWith(c.picture, c.text), c.want) << c.picture << " '" << c.text << "'";
}

// FORMAT then DEFORMAT gives the value back, for every date picture over a
// spread of days and for numeric pictures over random values.
TEST_F(PictureTest, RoundTrips) {
  const int pictures[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 17, 18};
  for (int n : pictures) {
    Picture p = CompilePicture("@d" + std::to_string(n));
    // Two-digit-year pictures can only give back dates in the century they resolve to, so they run
    // over 1922..2020. The others cover kMinDate..kMaxDate. A step of 97 days moves through many
    // days of the month and every year in the range.
    const bool two_digit = n == 1 || n == 5 || n == 7 || n == 9 || n == 11 || n == 17;
    int32_t from = two_digit ? DateFromParts(1, 1, 1922) : kMinDate;
    int32_t to = two_digit ? DateFromParts(12, 31, 2020) : kMaxDate;
    for (int32_t d = from; d <= to; d += 97) {
      std::string text = Format(p, int64_t{d});
      ASSERT_EQ(Deformat(p, text), std::to_string(d)) << "@d" << n << " '" << text << "'";
    }
  }
  for (const char* pic : {"@t4", "@t6", "@t8", "@t5"}) {
    Picture p = CompilePicture(pic);
    for (int32_t t = 1; t <= kMaxTime; t += 997 * 100) {
      // t - 1 is a multiple of 99700 here, so whole equals t. The rounding only matters if the
      // step changes.
      int32_t whole = (t - 1) / 100 * 100 + 1;  // pictures show whole seconds
      ASSERT_EQ(Deformat(p, Format(p, int64_t{whole})), std::to_string(whole)) << pic;
    }
  }
  std::mt19937_64 rng(12345);
  const char* numeric[] = {"@n-20.2",   "@n(20.3)", "@n20.2-",  "@n-*20.2",
                           "@n-020.`2", "@n-20v2",  "@n$-20.4", "@n-_20.1"};
  for (const char* pic : numeric) {
    Picture p = CompilePicture(pic);
    ASSERT_TRUE(p.valid()) << pic;
    for (int i = 0; i < 2000; ++i) {
      // A value with exactly the picture's decimals, written as DEFORMAT
      // writes it.
      int64_t m = static_cast<int64_t>(rng() % 2000000000000ULL) - 1000000000000LL;
      // The first ten values are -5..4, exercising zero and sign handling.
      if (i < 10) m = i - 5;  // around zero
      std::string digits = std::to_string(m < 0 ? -m : m);
      while (digits.size() < p.decimals + 1u) digits.insert(0, "0");
      std::string want = (m < 0 ? "-" : "") + digits.substr(0, digits.size() - p.decimals) + "." +
                         digits.substr(digits.size() - p.decimals);
      std::string shown = Format(p, std::string_view(want));
      ASSERT_EQ(Deformat(p, shown), want) << pic << " '" << shown << "'";
    }
  }
}

TEST_F(PictureTest, CacheFollowsTheLocale) {
  const int32_t oct5 = DateFromParts(10, 5, 2001);
  EXPECT_EQ(Format(CachedPicture("@d17"), int64_t{oct5}), "10/05/01");
  // Only ten month names are supplied. The tenth, "Octobre", is the one the October date uses.
  ASSERT_TRUE(
      ApplyLocaleSetting("MIRMONTH", "Janvier,Fevrier,Mars,Avril,Mai,Juin,Juillet,Aout,Septembre,Octobre"));
  EXPECT_EQ(Format(CachedPicture("@d4"), int64_t{oct5}), "Octobre  5, 2001");
  // Month abbreviations were not changed, so "OCT" still reads back as the same date.
  EXPECT_EQ(DeformatWith("@d3", "OCT  5,2001"), "73330");
}

}  // namespace
