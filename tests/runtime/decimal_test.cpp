// Tests of the decimal accumulator: text conversion, arithmetic against an
// independent digit-by-digit reference, rounding and field storage.
#include "runtime/decimal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "runtime/error.h"
#include "tests/test_support.h"

namespace sums {
namespace {

// Parses and formats back, so each case checks both directions at once.
std::string Text(std::string_view s) {
  return Decimal::FromText(s).ToString();
}

// A plus sign, a tab, or a sign followed by a blank gives 0. A comma counts as the decimal point.
// An exponent is honoured only after a full stop, so 3E2 reads 3 but 3.5E2 reads 350. Parsing
// stops at the first character that cannot continue the number, and negative zero prints as 0.
TEST(DecimalText, ParseAndFormat) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"  -12.50", "-12.5"},
      {"12,5", "12.5"},
      {"+7", "0"},
      {"abc", "0"},
      {"", "0"},
      {"-", "0"},
      {"- 5", "0"},
      {"-0.000", "0"},
      {"3.5E2", "350"},
      {"3E2", "3"},
      {"1e5", "1"},
      {"1.e5", "100000"},
      {"1.5e-3", "0.0015"},
      {"1.5e+3x", "1500"},
      {"12.5.6", "12.5"},
      {".5", "0.5"},
      {"5.", "5"},
      {"007.0700", "7.07"},
      {"12abc", "12"},
      {"\t5", "0"},  // only blanks are skipped
      {"-0.5", "-0.5"},
      {"99999999999999999999999999999999.99999999999999999999999999999999",
       "99999999999999999999999999999999.99999999999999999999999999999999"},
      // Past the 32nd fraction digit: dropped, not rounded.
      {"0.000000000000000000000000000000019", "0.00000000000000000000000000000001"},
      {"1.e-40", "0"},
      {"0.00000000000000000000000000000001e32", "1"},
      {"1.e31", "10000000000000000000000000000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(Text(c.in), c.out) << "input '" << c.in << "'";
}

TEST(DecimalText, OnlyFirst99CharactersAreRead) {
  std::string s = "0." + std::string(96, '0') + "1";  // the 1 is the 100th character
  EXPECT_EQ(Text(s), "0");
  std::string t = std::string(97, ' ') + "42";  // "4" is the 98th, "2" the 99th
  EXPECT_EQ(Text(t), "42");
  t = std::string(98, ' ') + "42";
  EXPECT_EQ(Text(t), "4");
}

// More than 32 integer digits, counted after leading zeros, set the flag and clamp to the largest
// value of the number's sign.
TEST(DecimalText, TooManyIntegerDigitsClampAndReport) {
  bool overflow = false;
  Decimal d = Decimal::FromText("-123456789012345678901234567890123", &overflow);
  EXPECT_TRUE(overflow);
  EXPECT_EQ(d, Decimal::Max(true));
  Decimal e = Decimal::FromText("1.e32", &overflow);
  EXPECT_TRUE(overflow);
  EXPECT_EQ(e, Decimal::Max());
  // Leading zeros do not count.
  Decimal f = Decimal::FromText("000000000000000000000000000000000000001", &overflow);
  EXPECT_FALSE(overflow);
  EXPECT_EQ(f.ToString(), "1");
}

// Half of the last kept place rounds away from zero for both signs. Rounding 32 nines plus .5 to
// no places would need a 33rd integer digit, so the value keeps its 32 nines and sets the overflow
// flag.
TEST(DecimalStore, RoundHalfAwayFromZero) {
  struct Case {
    const char* in;
    int places;
    const char* out;
  };
  const Case cases[] = {
      {"2.345", 2, "2.35"},
      {"-2.345", 2, "-2.35"},
      {"2.344", 2, "2.34"},
      {"0.5", 0, "1"},
      {"-0.5", 0, "-1"},
      {"0.49", 0, "0"},
      {"-0.004", 2, "0"},
      {"9.9999", 3, "10"},
      {"1.23456789", 7, "1.2345679"},
      {"1.99999999", 8, "1.99999999"},
      {"0.123456785", 8, "0.12345679"},
      {"5.5", 32, "5.5"},
      {"0.00000000000000000000000000000005", 31, "0.0000000000000000000000000000001"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Decimal::FromText(c.in).Rounded(c.places).ToString(), c.out) << c.in << " to " << c.places;
  bool overflow = false;
  Decimal top = Decimal::FromText("99999999999999999999999999999999.5");
  EXPECT_EQ(top.Rounded(0, &overflow).ToString(), "99999999999999999999999999999999");
  EXPECT_TRUE(overflow);
}

// Prints upper-case hex pairs separated by single blanks. buf holds one blank, two digits and the
// terminator.
std::string Hex(const uint8_t* b, int n) {
  std::string s;
  char buf[4];
  for (int i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", b[i]);
    s += buf;
  }
  return s;
}

// A DECIMAL field keeps its sign in the high nibble of the first byte (F for negative) and a digit
// in every other nibble, so three bytes hold five digits. A PDECIMAL keeps the sign in the low
// nibble of the last byte: D for negative, F for positive. Values are rounded to the field's
// places before storing, and one that rounds to zero is stored unsigned.
TEST(DecimalStore, FieldBytes) {
  struct Case {
    const char* in;
    int bytes, places;
    bool packed;
    const char* hex;
    const char* reads_back;
  };
  const Case cases[] = {
      {"-1.23", 3, 2, false, "F0 01 23", "-1.23"},
      {"1.23", 3, 2, false, "00 01 23", "1.23"},
      {"-123", 3, 0, true, "00 12 3D", "-123"},
      {"123", 3, 0, true, "00 12 3F", "123"},
      {"2.345", 3, 2, false, "00 02 35", "2.35"},
      {"-2.345", 2, 2, true, "23 5D", "-2.35"},
      {"-0.001", 2, 2, false, "00 00", "0"},  // rounds to zero: stored positive
      {"7", 1, 0, false, "07", "7"},
      {"7", 1, 0, true, "7F", "7"},
      {"0.5", 1, 1, true, "5F", "0.5"},
  };
  for (const auto& c : cases) {
    uint8_t field[32];
    Decimal v = Decimal::FromText(c.in);
    bool fits =
        c.packed ? StorePDecimal(v, field, c.bytes, c.places) : StoreDecimal(v, field, c.bytes, c.places);
    EXPECT_TRUE(fits) << c.in;
    EXPECT_EQ(Hex(field, c.bytes), c.hex) << c.in;
    Decimal back;
    EXPECT_TRUE(c.packed ? LoadPDecimal(field, c.bytes, c.places, &back)
                         : LoadDecimal(field, c.bytes, c.places, &back));
    EXPECT_EQ(back.ToString(), c.reads_back) << c.in;
  }
}

TEST(DecimalStore, OverflowInvalidSizesAndBadNibbles) {
  uint8_t field[4] = {0xAA, 0xAA, 0xAA, 0xAA};
  // A value too large for the field still writes the nearest bound with its sign and returns
  // false. Here -1000 becomes -999, and 99.995 in a three-digit, two-place PDECIMAL becomes 9.99.
  EXPECT_FALSE(StoreDecimal(Decimal::FromText("-1000"), field, 2, 0));  // 3 digits hold 999
  EXPECT_EQ(Hex(field, 2), "F9 99");
  EXPECT_FALSE(StorePDecimal(Decimal::FromText("99.995"), field, 2, 2));  // rounds to 100.00
  EXPECT_EQ(Hex(field, 2), "99 9F");
  uint8_t untouched[2] = {0x12, 0x34};
  // These shapes fail without writing: no bytes, more places than the field's digits, or more than
  // 32 bytes.
  EXPECT_FALSE(StoreDecimal(Decimal::FromLong(1), untouched, 0, 0));
  EXPECT_FALSE(StoreDecimal(Decimal::FromLong(1), untouched, 1, 2));  // places beyond the digits
  EXPECT_FALSE(StoreDecimal(Decimal::FromLong(1), untouched, 33, 0));
  EXPECT_EQ(Hex(untouched, 2), "12 34");

  Decimal d;
  const uint8_t bad[2] = {0x0A, 0x1B};  // digit nibbles above 9 read as 0
  // Nibbles A and B read as 0, leaving digits 0, 1, 0, so the value is 10 while the call still
  // reports the bad input.
  EXPECT_FALSE(LoadDecimal(bad, 2, 0, &d));
  EXPECT_EQ(d.ToString(), "10");
  const uint8_t any_high[2] = {0x30, 0x12};  // any non-zero high nibble is negative
  EXPECT_TRUE(LoadDecimal(any_high, 2, 1, &d));
  EXPECT_EQ(d.ToString(), "-1.2");
  const uint8_t only_d[2] = {0x01, 0x2C};  // a PDECIMAL is negative only with sign D
  EXPECT_TRUE(LoadPDecimal(only_d, 2, 0, &d));
  EXPECT_EQ(d.ToString(), "12");
  EXPECT_FALSE(LoadPDecimal(only_d, 0, 0, &d));
  EXPECT_TRUE(d.IsZero());
  // A 32-byte field with 63 digits and no places has more integer digits than
  // the accumulator; beyond 32 the value saturates.
  uint8_t big[32] = {};
  // Byte 0 holds the sign nibble and the first of 63 digits, so this 1 has weight 10^62, far past
  // 32 integer digits.
  big[0] = 0x01;
  EXPECT_FALSE(LoadDecimal(big, 32, 0, &d));
  EXPECT_EQ(d, Decimal::Max());
  big[0] = 0;
  big[16] = 0x12;  // digits 32 and 33 of 63: within range
  // Digit 32 of 63 has weight 10^31, so 0x12 makes 1.2 times 10^31, which is exactly 32 integer
  // digits.
  EXPECT_TRUE(LoadDecimal(big, 32, 0, &d));
  EXPECT_EQ(d.ToString(), "12" + std::string(30, '0'));
}

// ---- Reference arithmetic: plain decimal digit arrays, schoolbook methods ----

// value = (-1)^neg * sum d[i] * 10^(i - 32); up to 130 cells so that products
// and shifted dividends fit without loss.
struct Ref {
  // Cells 0..31 are the fraction and cells 32..63 the integer digits the accumulator can hold. Any
  // digit above that marks an overflow.
  std::array<int, 130> d{};
  bool neg = false;
};

bool RefZero(const Ref& r) {
  return std::all_of(r.d.begin(), r.d.end(), [](int x) { return x == 0; });
}

// Reads only the plain form ToString produces: an optional minus, digits and at most one full
// stop. There are no blanks, exponents or plus signs.
Ref RefFromText(const std::string& s) {  // canonical text only
  Ref r;
  size_t i = 0;
  if (s[0] == '-') {
    r.neg = true;
    i = 1;
  }
  size_t point = s.find('.');
  if (point == std::string::npos) point = s.size();
  for (size_t k = i; k < point; ++k) r.d[32 + (point - 1 - k)] = s[k] - '0';
  for (size_t k = point + 1; k < s.size(); ++k) r.d[32 - (k - point)] = s[k] - '0';
  return r;
}

int RefCompareMag(const Ref& a, const Ref& b) {
  for (int i = 129; i >= 0; --i)
    if (a.d[i] != b.d[i]) return a.d[i] < b.d[i] ? -1 : 1;
  return 0;
}

// A carry out of cell 129 would be dropped, but inputs of at most 64 digits never reach it.
Ref RefAddMag(const Ref& a, const Ref& b) {
  Ref r;
  int c = 0;
  for (int i = 0; i < 130; ++i) {
    int s = a.d[i] + b.d[i] + c;
    r.d[i] = s % 10;
    c = s / 10;
  }
  return r;
}

// The final borrow is dropped; the precondition makes it zero.
Ref RefSubMag(const Ref& a, const Ref& b) {  // |a| >= |b|
  Ref r;
  int borrow = 0;
  for (int i = 0; i < 130; ++i) {
    int s = a.d[i] - b.d[i] - borrow;
    borrow = s < 0;
    r.d[i] = s < 0 ? s + 10 : s;
  }
  return r;
}

// When the magnitudes cancel, the result is zero with a's sign, and RefText prints that without a
// minus.
Ref RefAdd(const Ref& a, const Ref& b) {
  Ref r;
  if (a.neg == b.neg) {
    r = RefAddMag(a, b);
    r.neg = a.neg;
  } else if (RefCompareMag(a, b) >= 0) {
    r = RefSubMag(a, b);
    r.neg = a.neg;
  } else {
    r = RefSubMag(b, a);
    r.neg = b.neg;
  }
  return r;
}

Ref RefMul(const Ref& a, const Ref& b) {
  // Full product scaled by 10^-64, then shifted down 32 cells (truncation).
  std::vector<int> p(260, 0);
  for (int i = 0; i < 130; ++i)
    for (int j = 0; j < 130; ++j) p[i + j] += a.d[i] * b.d[j];
  // Carries are settled in one upward pass. Each p[k] sums at most 130 products of at most 81, so
  // it fits an int.
  for (int k = 0; k + 1 < 260; ++k) {
    p[k + 1] += p[k] / 10;
    p[k] %= 10;
  }
  Ref r;
  // Cell i of a times cell j of b weighs 10^(i+j-64). Reading from cell 32 restores the 10^(i-32)
  // scale and drops the lower cells, which truncates toward zero.
  for (int i = 0; i < 130; ++i) r.d[i] = p[i + 32];
  r.neg = a.neg != b.neg;
  return r;
}

Ref RefDiv(const Ref& a, const Ref& b) {
  // Long division, one quotient digit at a time by repeated subtraction.
  Ref r;
  // A zero divisor gives zero, matching division by zero in KnownResults.
  if (RefZero(a) || RefZero(b)) return r;
  Ref rem;
  Ref bm = b;
  bm.neg = false;
  // Dividend digits as an integer times 10^-32; quotient cell q gets digit of
  // a * 10^32 / b, walking the dividend's cells from the top.
  std::vector<int> num(162, 0);  // a * 10^32 as an integer: cell i of a -> position i + 32 - 32 + 32
  // Placing a.d[i] at num[i + 32] makes num the integer a times 10^64, while bm's cells read as b
  // times 10^32. The integer quotient is then a/b times 10^32, and its digit at pos belongs in
  // cell pos. No digit past the 32nd fraction place is formed, so the result is truncated.
  for (int i = 0; i < 130; ++i)
    if (i + 32 < 162) num[i + 32] = a.d[i];
  // b as an integer: cells as is (b * 10^32).
  for (int pos = 161; pos >= 0; --pos) {
    // rem = rem * 10 + num[pos]
    for (int i = 129; i > 0; --i) rem.d[i] = rem.d[i - 1];
    rem.d[0] = num[pos];
    int q = 0;
    while (RefCompareMag(rem, bm) >= 0) {
      rem = RefSubMag(rem, bm);
      ++q;
    }
    // With a below 10^32 and b at least 10^-32, the quotient stays below 10^64, so no digit at 130
    // or above is ever non-zero.
    if (pos < 130) r.d[pos] = q;
  }
  r.neg = a.neg != b.neg;
  return r;
}

// The expected text of a reference value, or "OVERFLOW" beyond 32 integer digits.
std::string RefText(const Ref& r) {
  // Any digit above the 32nd integer place is a result the accumulator must report as overflow.
  for (int i = 64; i < 130; ++i)
    if (r.d[i]) return "OVERFLOW";
  // hi stops at 32 so at least one integer digit prints, and lo trims trailing fraction zeros. So
  // 1.50 prints as 1.5 and 0.0 as 0.
  int hi = 63;
  while (hi > 32 && r.d[hi] == 0) --hi;
  int lo = 0;
  while (lo < 32 && r.d[lo] == 0) ++lo;
  std::string s;
  if (r.neg && !RefZero(r)) s += '-';
  for (int i = hi; i >= 32; --i) s += static_cast<char>('0' + r.d[i]);
  if (lo < 32) {
    s += '.';
    for (int i = 31; i >= lo; --i) s += static_cast<char>('0' + r.d[i]);
  }
  return s;
}

std::string RandomNumber(std::mt19937_64& rng) {
  // Mostly business-sized values, sometimes extremes of either side.
  int shape = static_cast<int>(rng() % 4);
  int int_digits, frac_digits;
  if (shape == 0) {
    int_digits = static_cast<int>(rng() % 33);
    frac_digits = static_cast<int>(rng() % 33);
  } else if (shape == 1) {
    int_digits = static_cast<int>(rng() % 16);
    frac_digits = static_cast<int>(rng() % 5);
  } else if (shape == 2) {
    int_digits = static_cast<int>(rng() % 3);
    frac_digits = static_cast<int>(rng() % 33);
  } else {
    int_digits = static_cast<int>(rng() % 17);
    frac_digits = static_cast<int>(rng() % 17);
  }
  std::string s;
  if (rng() % 2) s += '-';
  for (int i = 0; i < int_digits; ++i) {
    // Runs of nines and zeros exercise carries and borrows.
    int pick = static_cast<int>(rng() % 10);
    s += static_cast<char>(pick < 2 ? '9' : pick < 3 ? '0' : '0' + rng() % 10);
  }
  // Guarantees at least one digit, so a draw with no digits still gives 0 or -0 rather than an
  // empty or lone sign.
  if (int_digits == 0) s += '0';
  if (frac_digits) {
    s += '.';
    for (int i = 0; i < frac_digits; ++i) {
      int pick = static_cast<int>(rng() % 10);
      s += static_cast<char>(pick < 2 ? '9' : pick < 3 ? '0' : '0' + rng() % 10);
    }
  }
  return s;
}

TEST(DecimalModel, RandomArithmeticMatchesReference) {
  // The seed is in every failure trace so a failing sequence can be replayed, and SoakScale
  // multiplies the round count.
  const uint32_t seed = ::sums::test::TestSeed("decimal model");
  std::mt19937_64 rng(seed);
  const int rounds = 3000 * ::sums::test::SoakScale();
  for (int n = 0; n < rounds; ++n) {
    std::string as = RandomNumber(rng), bs = RandomNumber(rng);
    Decimal a = Decimal::FromText(as), b = Decimal::FromText(bs);
    Ref ra = RefFromText(as), rb = RefFromText(bs);
    SCOPED_TRACE("a=" + as + " b=" + bs + " seed=" + std::to_string(seed));
    // Parsing must agree first, since every later expectation compares against the reference built
    // from the same text.
    ASSERT_EQ(a.ToString(), RefText(ra));
    struct Op {
      const char* name;
      Decimal (*mine)(const Decimal&, const Decimal&, bool*);
      Ref (*ref)(const Ref&, const Ref&);
    };
    const Op ops[] = {
        {"add", &Add, &RefAdd},
        {"sub", &Subtract,
         [](const Ref& x, const Ref& y) {
           Ref ny = y;
           ny.neg = !ny.neg;
           return RefAdd(x, ny);
         }},
        {"mul", &Multiply, &RefMul},
        {"div", &Divide, &RefDiv},
    };
    for (const auto& op : ops) {
      bool overflow = false;
      Decimal got = op.mine(a, b, &overflow);
      Ref want = op.ref(ra, rb);
      std::string want_text = RefText(want);
      // On a reference overflow, the accumulator must set the flag and return the maximum with the
      // reference's sign.
      if (want_text == "OVERFLOW") {
        EXPECT_TRUE(overflow) << op.name;
        EXPECT_EQ(got, Decimal::Max(want.neg)) << op.name;
      } else {
        EXPECT_FALSE(overflow) << op.name;
        EXPECT_EQ(got.ToString(), want_text) << op.name;
      }
    }
    int want_cmp = 0;
    Ref diff = RefAdd(ra, [&] {
      Ref nb = rb;
      nb.neg = !nb.neg;
      return nb;
    }());
    // Compare is checked against the sign of the reference difference a - b.
    if (!RefZero(diff)) want_cmp = diff.neg ? -1 : 1;
    EXPECT_EQ(Compare(a, b), want_cmp);
    // Stops after the first failing round so one fault is not reported thousands of times.
    if (HasFailure()) break;
  }
}

TEST(DecimalArithmetic, KnownResults) {
  struct Case {
    const char* a;
    char op;
    const char* b;
    const char* want;
  };
  // Division truncates rather than rounds, so 2/3 ends in 6, and division by zero gives 0.
  const Case cases[] = {
      {"1", '/', "3", "0.33333333333333333333333333333333"},
      {"2", '/', "3", "0.66666666666666666666666666666666"},
      {"-1", '/', "3", "-0.33333333333333333333333333333333"},
      {"5", '/', "0", "0"},
      {"0", '/', "5", "0"},
      {"1", '/', "100000000", "0.00000001"},
      {"123.45", '/', "0.001", "123450"},
      {"0.00000000000000000000000000000001", '/', "2", "0"},
      // Long division whose first quotient-limb estimate is one too large, so the
      // divisor has to be added back; random values almost never reach this.
      {"0.75649779126963773145991374292932", '/', "0.00000000832733969999999999999999",
       "90845073.99999999176926992078635389402931"},
      {"-0.65115309921039414483518985061544", '/', "0.00000000778115589999999999999998",
       "-83683337.99999999291046096689595950647896"},
      {"0.1", '*', "0.1", "0.01"},
      {"0.0000000000000001", '*', "0.0000000000000001", "0.00000000000000000000000000000001"},
      {"0.0000000000000001", '*', "0.00000000000000001", "0"},
      {"-2.5", '*', "0", "0"},
      {"0.1", '+', "0.2", "0.3"},
      {"5", '-', "5", "0"},
      {"-0.5", '+', "0.25", "-0.25"},
      {"99999999999999999999999999999999", '+', "0.00000000000000000000000000000001",
       "99999999999999999999999999999999.00000000000000000000000000000001"},
  };
  for (const auto& c : cases) {
    Decimal a = Decimal::FromText(c.a), b = Decimal::FromText(c.b);
    Decimal r = c.op == '+' ? a + b : c.op == '-' ? a - b : c.op == '*' ? a * b : a / b;
    EXPECT_EQ(r.ToString(), c.want) << c.a << ' ' << c.op << ' ' << c.b;
  }
}

TEST(DecimalStack, OperatesOnTopAndGuardsDepth) {
  DecimalStack s;
  s.PushLong(-7);
  s.PushULong(4000000000u);
  s.Subtract();  // -7 - 4000000000
  EXPECT_EQ(s.Top().ToString(), "-4000000007");
  s.PushText("2");
  s.Divide();  // second from top divided by top
  EXPECT_EQ(s.Top().ToString(), "-2000000003.5");
  s.Absolute();
  s.PushLong(3);
  s.Multiply();
  s.Negate();
  EXPECT_EQ(s.PopText(), "-6000000010.5");
  // Depth 0 after the last pop shows each binary operation replaced its two operands with one
  // result.
  EXPECT_EQ(s.depth(), 0);

  s.PushText("1.5");
  s.PushText("1.50");
  EXPECT_EQ(s.Compare(), 0);
  s.PushText("-1");
  EXPECT_EQ(s.SignTest(), -1);

  const uint8_t field[3] = {0xF0, 0x01, 0x23};
  s.PushDecimalField(field, 3, 2);
  uint8_t out[2];
  // Rounding to one place turns -1.23 into -1.2, stored as digits 0, 1, 2 with sign D.
  EXPECT_TRUE(s.PopPDecimalField(out, 2, 1));  // -1.23 -> -1.2
  EXPECT_EQ(Hex(out, 2), "01 2D");

  // Exactly kDepth pushes succeed and two are counted as faults. That holds only because Compare,
  // SignTest and PopPDecimalField consumed every earlier value.
  for (int i = 0; i < DecimalStack::kDepth + 2; ++i) s.PushLong(i);
  EXPECT_EQ(s.depth(), DecimalStack::kDepth);
  EXPECT_EQ(s.faults(), 2);
  s.Clear();
  // Popping an empty stack gives zero and counts one more fault.
  EXPECT_TRUE(s.Pop().IsZero());
  EXPECT_EQ(s.faults(), 3);

  // The overflow below posts error 404 in the shared error state, so that state is cleared first.
  ClearError();
  s.PushText("99999999999999999999999999999999");
  s.PushLong(10);
  s.Multiply();
  EXPECT_EQ(s.overflows(), 1);
  EXPECT_EQ(ErrorCode(), 404);
  EXPECT_EQ(s.Pop(), Decimal::Max());
}

}  // namespace
}  // namespace sums
