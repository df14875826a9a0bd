// Exact decimal arithmetic on fixed base-1e8 limbs. See decimal.h.
#include "runtime/decimal.h"

#include <cstdlib>
#include <cstring>

#include "runtime/error.h"

namespace sums {

namespace {

constexpr int kLimbs = Decimal::kLimbs;
constexpr int kArithmeticOverflow = 404;  // runtime error "Arithmetic Overflow"
constexpr uint32_t kBase = Decimal::kBase;
constexpr uint32_t kPow10[9] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// Two-digit table for fast text output.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

using Limbs = uint32_t[kLimbs];

// Index of the highest non-zero limb plus one (0 for zero).
inline int UsedLimbs(const uint32_t* m, int n) {
  while (n > 0 && m[n - 1] == 0) --n;
  return n;
}

inline int LowestUsedLimb(const uint32_t* m) {
  int i = 0;
  while (i < kLimbs && m[i] == 0) ++i;
  return i;
}

// Compares magnitudes.
inline int CompareMagnitude(const uint32_t* a, const uint32_t* b) {
  for (int i = kLimbs - 1; i >= 0; --i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

// r = a + b; returns the carry out of the top limb.
inline uint32_t AddMagnitude(const uint32_t* a, const uint32_t* b, uint32_t* r) {
  uint32_t carry = 0;
  for (int i = 0; i < kLimbs; ++i) {
    uint32_t s = a[i] + b[i] + carry;  // < 2e8 + 1, fits
    carry = s >= kBase;
    r[i] = carry ? s - kBase : s;
  }
  return carry;
}

// r = a - b, with a >= b.
inline void SubtractMagnitude(const uint32_t* a, const uint32_t* b, uint32_t* r) {
  uint32_t borrow = 0;
  for (int i = 0; i < kLimbs; ++i) {
    uint32_t sub = b[i] + borrow;
    borrow = a[i] < sub;
    r[i] = borrow ? a[i] + kBase - sub : a[i] - sub;
  }
}

inline void SetMax(uint32_t* m) {
  for (int i = 0; i < kLimbs; ++i) m[i] = kBase - 1;
}

// Decimal digit at cell `cell` (0 = 32nd fraction digit, 32 = units); cells
// outside 0..63 read as 0.
inline unsigned DigitAt(const uint32_t* m, int cell) {
  if (cell < 0 || cell >= 64) return 0;
  return m[cell >> 3] / kPow10[cell & 7] % 10;
}

}  // namespace

// Gives the free functions in this file access to the representation.
struct DecimalAccess {
  static uint32_t* limbs(Decimal& d) { return d.limbs_; }
  static const uint32_t* limbs(const Decimal& d) { return d.limbs_; }
  static bool& negative(Decimal& d) { return d.negative_; }
  // Clears the sign of a zero value.
  static void Normalize(Decimal& d) {
    if (d.negative_ && d.IsZero()) d.negative_ = false;
  }
};

using A = DecimalAccess;

Decimal Decimal::FromInt64(int64_t value) {
  Decimal d;
  uint64_t mag = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  d.negative_ = value < 0;
  // 2^64 < 1e24: at most three integer limbs.
  for (int i = kFractionLimbs; mag != 0 && i < kLimbs; ++i) {
    d.limbs_[i] = static_cast<uint32_t>(mag % kBase);
    mag /= kBase;
  }
  return d;
}

Decimal Decimal::Max(bool negative) {
  Decimal d;
  SetMax(d.limbs_);
  d.negative_ = negative;
  return d;
}

bool Decimal::IsZero() const {
  uint32_t any = 0;
  for (uint32_t l : limbs_) any |= l;
  return any == 0;
}

Decimal Decimal::Negated() const {
  Decimal r = *this;
  r.negative_ = !negative_ && !IsZero();
  return r;
}

Decimal Decimal::FromText(std::string_view text, bool* overflow) {
  if (overflow) *overflow = false;
  Decimal d;
  const char* p = text.data();
  const char* end = p + (text.size() < kMaxParsedText ? text.size() : kMaxParsedText);
  while (p < end && *p == ' ') ++p;
  bool negative = false;
  if (p < end && *p == '-') {
    negative = true;
    ++p;
  }
  // Significant digits (leading zeros skipped) and the number of them that
  // stand before the decimal point. At most 99 characters are read, so the
  // buffer cannot overflow.
  char digits[kMaxParsedText];
  int count = 0;
  int integer_digits = 0;
  for (; p < end && *p >= '0' && *p <= '9'; ++p) {
    if (count == 0 && *p == '0') continue;
    digits[count++] = static_cast<char>(*p - '0');
    ++integer_digits;
  }
  if (p < end && (*p == '.' || *p == ',')) {
    ++p;
    for (; p < end && *p >= '0' && *p <= '9'; ++p) {
      if (count == 0 && *p == '0') {
        --integer_digits;  // a leading fraction zero moves the point
        continue;
      }
      digits[count++] = static_cast<char>(*p - '0');
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
      ++p;
      bool exp_negative = false;
      if (p < end && (*p == '+' || *p == '-')) exp_negative = *p++ == '-';
      int exponent = 0;
      for (; p < end && *p >= '0' && *p <= '9'; ++p)
        if (exponent < 10000) exponent = exponent * 10 + (*p - '0');
      integer_digits += exp_negative ? -exponent : exponent;
    }
  }
  // Digit i has the power integer_digits-1-i, i.e. cell 32+integer_digits-1-i.
  int cell = kIntegerDigits + integer_digits - 1;
  for (int i = 0; i < count; ++i, --cell) {
    if (cell < 0) break;  // beyond the 32nd fraction digit: dropped
    if (cell >= 64) {
      if (digits[i] != 0) {
        SetMax(d.limbs_);
        if (overflow) *overflow = true;
        break;
      }
      continue;
    }
    d.limbs_[cell >> 3] += digits[i] * kPow10[cell & 7];
  }
  d.negative_ = negative;
  A::Normalize(d);
  return d;
}

std::size_t Decimal::ToText(char* out) const {
  char* o = out;
  int hi = UsedLimbs(limbs_, kLimbs);
  if (hi == 0) {
    *o++ = '0';
    return 1;
  }
  if (negative_) *o++ = '-';
  if (hi <= kFractionLimbs) {
    *o++ = '0';
  } else {
    // Highest integer limb without leading zeros, the others with all 8 digits.
    char tmp[8];
    uint32_t v = limbs_[hi - 1];
    int n = 0;
    do {
      tmp[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v);
    while (n) *o++ = tmp[--n];
    for (int i = hi - 2; i >= kFractionLimbs; --i) {
      uint32_t l = limbs_[i];
      uint32_t a = l / 1000000, b = l / 10000 % 100, c = l / 100 % 100, e = l % 100;
      std::memcpy(o, kDigitPairs + 2 * a, 2);
      std::memcpy(o + 2, kDigitPairs + 2 * b, 2);
      std::memcpy(o + 4, kDigitPairs + 2 * c, 2);
      std::memcpy(o + 6, kDigitPairs + 2 * e, 2);
      o += 8;
    }
  }
  int lo = LowestUsedLimb(limbs_);
  if (lo < kFractionLimbs) {
    *o++ = '.';
    for (int i = kFractionLimbs - 1; i >= lo; --i) {
      uint32_t l = limbs_[i];
      uint32_t a = l / 1000000, b = l / 10000 % 100, c = l / 100 % 100, e = l % 100;
      std::memcpy(o, kDigitPairs + 2 * a, 2);
      std::memcpy(o + 2, kDigitPairs + 2 * b, 2);
      std::memcpy(o + 4, kDigitPairs + 2 * c, 2);
      std::memcpy(o + 6, kDigitPairs + 2 * e, 2);
      o += 8;
    }
    while (o[-1] == '0') --o;  // the lowest limb is non-zero, so this stops in it
  }
  return static_cast<std::size_t>(o - out);
}

std::string Decimal::ToString() const {
  char buf[kMaxTextLength];
  return std::string(buf, ToText(buf));
}

double Decimal::ToReal() const {
  char buf[kMaxTextLength + 1];
  buf[ToText(buf)] = '\0';
  return std::strtod(buf, nullptr);
}

Decimal Decimal::Rounded(int places, bool* overflow) const {
  if (overflow) *overflow = false;
  Decimal r = *this;
  if (places < 0) places = 0;
  if (places >= kFractionDigits) return r;
  int cut = kFractionDigits - places;  // lowest cell kept
  int k = cut >> 3;
  uint32_t pow = kPow10[cut & 7];
  bool round_up;
  if (pow == 1) {
    round_up = k > 0 && r.limbs_[k - 1] >= kBase / 2;
  } else {
    uint32_t rem = r.limbs_[k] % pow;
    round_up = rem >= pow / 2;
    r.limbs_[k] -= rem;
  }
  for (int i = 0; i < k; ++i) r.limbs_[i] = 0;
  if (round_up) {
    uint32_t add = pow;
    for (int i = k; i < kLimbs && add; ++i) {
      uint32_t s = r.limbs_[i] + add;
      add = s >= kBase;
      r.limbs_[i] = add ? s - kBase : s;
    }
    if (add) {
      // Only 32 integer nines round past the top: keep the largest value
      // that has this many places.
      SetMax(r.limbs_);
      for (int i = 0; i < k; ++i) r.limbs_[i] = 0;
      r.limbs_[k] -= r.limbs_[k] % pow;
      if (overflow) *overflow = true;
    }
  }
  A::Normalize(r);
  return r;
}

Decimal Add(const Decimal& a, const Decimal& b, bool* overflow) {
  if (overflow) *overflow = false;
  Decimal r;
  const uint32_t* am = A::limbs(a);
  const uint32_t* bm = A::limbs(b);
  uint32_t* rm = A::limbs(r);
  if (a.IsNegative() == b.IsNegative()) {
    if (AddMagnitude(am, bm, rm)) {
      SetMax(rm);
      if (overflow) *overflow = true;
    }
    A::negative(r) = a.IsNegative();
  } else {
    int c = CompareMagnitude(am, bm);
    if (c == 0) return r;
    if (c > 0) {
      SubtractMagnitude(am, bm, rm);
      A::negative(r) = a.IsNegative();
    } else {
      SubtractMagnitude(bm, am, rm);
      A::negative(r) = b.IsNegative();
    }
  }
  A::Normalize(r);
  return r;
}

Decimal Subtract(const Decimal& a, const Decimal& b, bool* overflow) {
  return Add(a, b.Negated(), overflow);
}

int Compare(const Decimal& a, const Decimal& b) {
  int sa = a.Sign(), sb = b.Sign();
  if (sa != sb) return sa < sb ? -1 : 1;
  if (sa == 0) return 0;
  int c = CompareMagnitude(A::limbs(a), A::limbs(b));
  return sa < 0 ? -c : c;
}

Decimal Multiply(const Decimal& a, const Decimal& b, bool* overflow) {
  if (overflow) *overflow = false;
  Decimal r;
  const uint32_t* am = A::limbs(a);
  const uint32_t* bm = A::limbs(b);
  uint32_t* rm = A::limbs(r);
  A::negative(r) = a.IsNegative() != b.IsNegative();
  // Business values (up to 16 integer and 8 fraction digits) live in limbs
  // 3..5 only. Their product needs no loop bounds and cannot overflow: a
  // straight-line 3x3 limb product, columns 6..10 with carries into 11.
  if ((am[0] | am[1] | am[2] | am[6] | am[7] | bm[0] | bm[1] | bm[2] | bm[6] | bm[7]) == 0) {
    const uint64_t a3 = am[3], a4 = am[4], a5 = am[5], b3 = bm[3], b4 = bm[4], b5 = bm[5];
    uint64_t c6 = a3 * b3;
    uint64_t c7 = a3 * b4 + a4 * b3;
    uint64_t c8 = a3 * b5 + a4 * b4 + a5 * b3;
    uint64_t c9 = a4 * b5 + a5 * b4;
    uint64_t c10 = a5 * b5;
    // Column k of the product is limb k-4 of the result.
    c7 += c6 / kBase;
    rm[2] = static_cast<uint32_t>(c6 % kBase);
    c8 += c7 / kBase;
    rm[3] = static_cast<uint32_t>(c7 % kBase);
    c9 += c8 / kBase;
    rm[4] = static_cast<uint32_t>(c8 % kBase);
    c10 += c9 / kBase;
    rm[5] = static_cast<uint32_t>(c9 % kBase);
    rm[6] = static_cast<uint32_t>(c10 % kBase);
    rm[7] = static_cast<uint32_t>(c10 / kBase);  // below 1e8: both factors are below 1e16
    A::Normalize(r);
    return r;
  }
  int alo = LowestUsedLimb(am), blo = LowestUsedLimb(bm);
  if (alo == kLimbs || blo == kLimbs) {
    A::negative(r) = false;
    return r;
  }
  int ahi = UsedLimbs(am, kLimbs), bhi = UsedLimbs(bm, kLimbs);
  // Each partial product is below 1e16 and at most eight meet in one column,
  // so a column never exceeds 8e16 plus a carry: no 64-bit overflow.
  uint64_t p[2 * kLimbs] = {};
  for (int i = alo; i < ahi; ++i) {
    uint64_t ai = am[i];
    for (int j = blo; j < bhi; ++j) p[i + j] += ai * bm[j];
  }
  uint64_t carry = 0;
  const int last = ahi + bhi - 1;  // the top column that can receive a carry
  for (int k = alo + blo; k <= last && k < 2 * kLimbs; ++k) {
    uint64_t v = p[k] + carry;
    carry = v / kBase;
    p[k] = v - carry * kBase;
  }
  // The product is scaled by 10^-64: limbs 4..11 are the result, lower limbs
  // are dropped, and anything in limbs 12..15 is beyond 32 integer digits.
  if (p[12] | p[13] | p[14] | p[15]) {
    SetMax(rm);
    if (overflow) *overflow = true;
  } else {
    for (int i = 0; i < kLimbs; ++i) rm[i] = static_cast<uint32_t>(p[i + Decimal::kFractionLimbs]);
  }
  A::Normalize(r);
  return r;
}

namespace {

// n / d and its remainder for n below 1e8 * d (so the quotient is below 1e8
// plus a little) and d below 1e8: the quotient is estimated with the
// floating-point inverse of d, which is off by at most one either way on
// this range, and then corrected exactly. A hardware division per quotient
// limb would cost several times as much.
inline uint64_t DivideSmall(uint64_t n, uint64_t d, double inverse, uint64_t* remainder) {
  uint64_t q = static_cast<uint64_t>(static_cast<double>(n) * inverse);
  int64_t r = static_cast<int64_t>(n) - static_cast<int64_t>(q * d);
  while (r < 0) {
    --q;
    r += static_cast<int64_t>(d);
  }
  while (r >= static_cast<int64_t>(d)) {
    ++q;
    r -= static_cast<int64_t>(d);
  }
  *remainder = static_cast<uint64_t>(r);
  return q;
}

using Wide = unsigned __int128;

// For x below 2^107 (all that DivideByWide converts): two signed conversions.
inline double WideToDouble(Wide x) {
  return static_cast<double>(static_cast<int64_t>(x >> 53)) * 9007199254740992.0 +
         static_cast<double>(static_cast<int64_t>(static_cast<uint64_t>(x) & ((uint64_t{1} << 53) - 1)));
}

// Divides u (n_u limbs) by a divisor of two or three limbs held whole in
// 128 bits (below 1e24), one quotient limb per step: the partial remainder
// times 1e8 plus the next limb stays below 1e32, the quotient limb is
// estimated with the floating-point inverse of the divisor (off by at most
// one at these magnitudes) and corrected exactly. This is the divisor size of
// everyday amounts (up to 16 significant digits with their places), where it
// does several times less work than the general long division.
void DivideByWide(const uint32_t* u, int n_u, const uint32_t* v, int n_v, uint32_t* q) {
  Wide d = 0;
  for (int i = n_v - 1; i >= 0; --i) d = d * kBase + v[i];
  const double inverse = 1.0 / WideToDouble(d);
  Wide rem = 0;
  for (int i = n_u - 1; i > n_u - n_v; --i) rem = rem * kBase + u[i];  // below d: no quotient limb yet
  for (int i = n_u - n_v; i >= 0; --i) {
    const Wide cur = rem * kBase + u[i];
    uint64_t digit = static_cast<uint64_t>(WideToDouble(cur) * inverse);
    Wide product = static_cast<Wide>(digit) * d;
    while (product > cur) {
      --digit;
      product -= d;
    }
    rem = cur - product;
    while (rem >= d) {
      ++digit;
      rem -= d;
    }
    q[i] = static_cast<uint32_t>(digit);
  }
}

// Divides the magnitude u (n_u limbs) by v (n_v limbs, top limb non-zero)
// and writes floor(u / v) into q (n_u - n_v + 1 limbs). Knuth's algorithm D in
// base 1e8. u is clobbered.
void DivideMagnitude(uint32_t* u, int n_u, const uint32_t* v_in, int n_v, uint32_t* q) {
  if (n_v == 2 || n_v == 3) return DivideByWide(u, n_u, v_in, n_v, q);
  if (n_v == 1) {
    const uint64_t d = v_in[0];
    const double inverse = 1.0 / static_cast<double>(d);
    uint64_t rem = 0;
    for (int i = n_u - 1; i >= 0; --i) {
      uint64_t cur = rem * kBase + u[i];
      uint64_t digit = DivideSmall(cur, d, inverse, &rem);
      q[i] = static_cast<uint32_t>(digit);
    }
    return;
  }
  // Normalise so that the divisor's top limb is at least base/2.
  uint32_t scale = kBase / (v_in[n_v - 1] + 1);
  uint32_t v[kLimbs];
  uint32_t un[3 * kLimbs + 1];
  uint64_t carry = 0;
  for (int i = 0; i < n_v; ++i) {
    uint64_t t = static_cast<uint64_t>(v_in[i]) * scale + carry;
    v[i] = static_cast<uint32_t>(t % kBase);
    carry = t / kBase;
  }
  carry = 0;
  for (int i = 0; i < n_u; ++i) {
    uint64_t t = static_cast<uint64_t>(u[i]) * scale + carry;
    un[i] = static_cast<uint32_t>(t % kBase);
    carry = t / kBase;
  }
  un[n_u] = static_cast<uint32_t>(carry);
  const uint64_t vtop = v[n_v - 1], vnext = v[n_v - 2];
  const double inverse_top = 1.0 / static_cast<double>(vtop);
  for (int j = n_u - n_v; j >= 0; --j) {
    uint64_t num = static_cast<uint64_t>(un[j + n_v]) * kBase + un[j + n_v - 1];
    uint64_t rhat;
    uint64_t qhat = DivideSmall(num, vtop, inverse_top, &rhat);
    while (qhat >= kBase || qhat * vnext > rhat * kBase + un[j + n_v - 2]) {
      --qhat;
      rhat += vtop;
      if (rhat >= kBase) break;
    }
    // un[j..j+n_v] -= qhat * v
    int64_t borrow = 0;
    uint64_t mul_carry = 0;
    for (int i = 0; i < n_v; ++i) {
      uint64_t prod = qhat * v[i] + mul_carry;
      mul_carry = prod / kBase;
      int64_t t = static_cast<int64_t>(un[i + j]) - static_cast<int64_t>(prod - mul_carry * kBase) + borrow;
      borrow = t >> 63;  // -1 when negative; branch-free, the sign is unpredictable
      un[i + j] = static_cast<uint32_t>(t + (borrow & kBase));
    }
    int64_t t = static_cast<int64_t>(un[j + n_v]) - static_cast<int64_t>(mul_carry) + borrow;
    if (t < 0) {
      // qhat was one too large: add the divisor back.
      un[j + n_v] = static_cast<uint32_t>(t + kBase);
      --qhat;
      uint32_t c = 0;
      for (int i = 0; i < n_v; ++i) {
        uint32_t s = un[i + j] + v[i] + c;
        c = s >= kBase;
        un[i + j] = c ? s - kBase : s;
      }
      un[j + n_v] = (un[j + n_v] + c) % kBase;
    } else {
      un[j + n_v] = static_cast<uint32_t>(t);
    }
    q[j] = static_cast<uint32_t>(qhat);
  }
}

}  // namespace

Decimal Divide(const Decimal& a, const Decimal& b, bool* overflow) {
  if (overflow) *overflow = false;
  Decimal r;
  const uint32_t* am = A::limbs(a);
  const uint32_t* bm = A::limbs(b);
  int bhi = UsedLimbs(bm, kLimbs);
  int ahi = UsedLimbs(am, kLimbs);
  if (bhi == 0 || ahi == 0) return r;
  // quotient = floor(a * 1e32 / b) in units of 1e-32. Whole zero limbs at the
  // bottom of the divisor come off both sides: floor(n / (v*c)) equals
  // floor(floor(n / c) / v).
  int blo = LowestUsedLimb(bm);
  // Numerator a * 1e32: limbs shifted up by four, then down by blo.
  uint32_t u[3 * kLimbs] = {};
  int shift = Decimal::kFractionLimbs - blo;  // may be negative
  int n_u = 0;
  for (int i = 0; i < ahi; ++i) {
    int k = i + shift;
    if (k >= 0) {
      u[k] = am[i];
      n_u = k + 1;
    }
  }
  n_u = UsedLimbs(u, n_u);
  const uint32_t* v = bm + blo;
  int n_v = bhi - blo;
  uint32_t* rm = A::limbs(r);
  if (n_u >= n_v) {
    uint32_t q[3 * kLimbs] = {};
    DivideMagnitude(u, n_u, v, n_v, q);
    int n_q = UsedLimbs(q, n_u - n_v + 1);
    if (n_q > kLimbs) {
      SetMax(rm);
      if (overflow) *overflow = true;
    } else {
      for (int i = 0; i < n_q; ++i) rm[i] = q[i];
    }
  }
  A::negative(r) = a.IsNegative() != b.IsNegative();
  A::Normalize(r);
  return r;
}

// ---- Field storage ----

namespace {

bool ValidField(int bytes, int places) {
  return bytes >= 1 && bytes <= 32 && places >= 0 && places <= 2 * bytes - 1;
}

// Rounds `value` for a field of `digits` digits with `places` places and
// reports whether it fits. On return `*stored` is what the field will hold.
bool PrepareStore(const Decimal& value, int digits, int places, Decimal* stored) {
  bool rounding_overflow = false;
  Decimal r = value.Rounded(places, &rounding_overflow);
  int integer_digits = digits - places;
  // The field holds cells 32-places .. 32+integer_digits-1.
  const uint32_t* m = DecimalAccess::limbs(r);
  bool fits = !rounding_overflow;
  for (int cell = Decimal::kIntegerDigits + integer_digits; fits && cell < 64; ++cell)
    if (DigitAt(m, cell) != 0) fits = false;
  if (!fits) {
    // The field's largest magnitude: all of its digits nines.
    Decimal max;
    uint32_t* mm = DecimalAccess::limbs(max);
    int low = Decimal::kIntegerDigits - places;
    for (int cell = low < 0 ? 0 : low; cell < Decimal::kIntegerDigits + integer_digits && cell < 64; ++cell)
      mm[cell >> 3] += 9 * kPow10[cell & 7];
    DecimalAccess::negative(max) = value.IsNegative();
    DecimalAccess::Normalize(max);
    r = max;
  }
  *stored = r;
  return fits;
}

}  // namespace

bool StoreDecimal(const Decimal& value, uint8_t* field, int bytes, int places) {
  if (!ValidField(bytes, places)) return false;
  int digits = 2 * bytes - 1;
  Decimal r;
  bool fits = PrepareStore(value, digits, places, &r);
  const uint32_t* m = DecimalAccess::limbs(r);
  // Digit i (0 = most significant) sits in cell 32 + digits-1-places - i.
  int cell = Decimal::kIntegerDigits + digits - 1 - places;
  field[0] = static_cast<uint8_t>((r.IsNegative() ? 0xF0 : 0x00) | DigitAt(m, cell--));
  for (int i = 1; i < bytes; ++i) {
    unsigned high = DigitAt(m, cell--);
    unsigned low = DigitAt(m, cell--);
    field[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return fits;
}

bool StorePDecimal(const Decimal& value, uint8_t* field, int bytes, int places) {
  if (!ValidField(bytes, places)) return false;
  int digits = 2 * bytes - 1;
  Decimal r;
  bool fits = PrepareStore(value, digits, places, &r);
  const uint32_t* m = DecimalAccess::limbs(r);
  int cell = Decimal::kIntegerDigits + digits - 1 - places;
  for (int i = 0; i < bytes - 1; ++i) {
    unsigned high = DigitAt(m, cell--);
    unsigned low = DigitAt(m, cell--);
    field[i] = static_cast<uint8_t>(high << 4 | low);
  }
  field[bytes - 1] = static_cast<uint8_t>(DigitAt(m, cell) << 4 | (r.IsNegative() ? 0xD : 0xF));
  return fits;
}

namespace {

// Builds a value from nibble digits (most significant first). Returns false
// when a nibble is above 9 or the value overflows.
bool LoadDigits(const uint8_t* nibbles, int digits, int places, bool negative, Decimal* out) {
  Decimal d;
  uint32_t* m = DecimalAccess::limbs(d);
  bool ok = true;
  int cell = Decimal::kIntegerDigits + digits - 1 - places;
  for (int i = 0; i < digits; ++i, --cell) {
    unsigned digit = nibbles[i];
    if (digit > 9) {
      ok = false;
      digit = 0;
    }
    if (digit == 0 || cell < 0) continue;
    if (cell >= 64) {
      SetMax(m);
      ok = false;
      break;
    }
    m[cell >> 3] += digit * kPow10[cell & 7];
  }
  DecimalAccess::negative(d) = negative;
  DecimalAccess::Normalize(d);
  *out = d;
  return ok;
}

}  // namespace

bool LoadDecimal(const uint8_t* field, int bytes, int places, Decimal* out) {
  if (!ValidField(bytes, places)) {
    *out = Decimal();
    return false;
  }
  uint8_t nibbles[64];
  int n = 0;
  nibbles[n++] = field[0] & 0x0F;
  for (int i = 1; i < bytes; ++i) {
    nibbles[n++] = field[i] >> 4;
    nibbles[n++] = field[i] & 0x0F;
  }
  return LoadDigits(nibbles, n, places, (field[0] & 0xF0) != 0, out);
}

bool LoadPDecimal(const uint8_t* field, int bytes, int places, Decimal* out) {
  if (!ValidField(bytes, places)) {
    *out = Decimal();
    return false;
  }
  uint8_t nibbles[64];
  int n = 0;
  for (int i = 0; i < bytes - 1; ++i) {
    nibbles[n++] = field[i] >> 4;
    nibbles[n++] = field[i] & 0x0F;
  }
  nibbles[n++] = field[bytes - 1] >> 4;
  return LoadDigits(nibbles, n, places, (field[bytes - 1] & 0x0F) == 0xD, out);
}

// ---- The accumulator stack ----

void DecimalStack::Push(const Decimal& value) {
  if (top_ == kDepth) {
    ++faults_;
    return;
  }
  items_[top_++] = value;
}

void DecimalStack::PushText(std::string_view text) {
  Push(Decimal::FromText(text));
}

void DecimalStack::PushDecimalField(const uint8_t* field, int bytes, int places) {
  Decimal d;
  (void)LoadDecimal(field, bytes, places, &d);
  Push(d);
}

void DecimalStack::PushPDecimalField(const uint8_t* field, int bytes, int places) {
  Decimal d;
  (void)LoadPDecimal(field, bytes, places, &d);
  Push(d);
}

Decimal DecimalStack::Pop() {
  if (top_ == 0) {
    ++faults_;
    return Decimal();
  }
  return items_[--top_];
}

const Decimal& DecimalStack::Top() const {
  static const Decimal kZero;
  return top_ == 0 ? kZero : items_[top_ - 1];
}

bool DecimalStack::PopDecimalField(uint8_t* field, int bytes, int places) {
  return StoreDecimal(Pop(), field, bytes, places);
}

bool DecimalStack::PopPDecimalField(uint8_t* field, int bytes, int places) {
  return StorePDecimal(Pop(), field, bytes, places);
}

void DecimalStack::Binary(Decimal (*op)(const Decimal&, const Decimal&, bool*)) {
  Decimal right = Pop();
  Decimal left = Pop();
  bool overflow = false;
  Push(op(left, right, &overflow));
  if (overflow) {
    ++overflows_;
    SetError(kArithmeticOverflow);
  }
}

void DecimalStack::Add() {
  Binary(&sums::Add);
}
void DecimalStack::Subtract() {
  Binary(&sums::Subtract);
}
void DecimalStack::Multiply() {
  Binary(&sums::Multiply);
}
void DecimalStack::Divide() {
  Binary(&sums::Divide);
}

int DecimalStack::Compare() {
  Decimal right = Pop();
  Decimal left = Pop();
  return sums::Compare(left, right);
}

void DecimalStack::Negate() {
  if (top_ == 0) {
    ++faults_;
    return;
  }
  items_[top_ - 1] = items_[top_ - 1].Negated();
}

void DecimalStack::Absolute() {
  if (top_ == 0) {
    ++faults_;
    return;
  }
  items_[top_ - 1] = items_[top_ - 1].Abs();
}

DecimalStack& ThreadDecimalStack() {
  thread_local DecimalStack stack;
  return stack;
}

}  // namespace sums
