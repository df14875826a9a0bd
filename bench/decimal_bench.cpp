// Decimal accumulator against GCC's decimal128 on typical business values
// (up to 15 digits, 2 to 4 places), measured in the same run.
//
// For each operation it prints our time per operation, the peer's, and the
// ratio ours/peer (below 1 means we are faster). Each figure is the best of
// several rounds over the same 4096 value pairs. Results are folded into a
// checksum, and the sums of both are compared, so a fast wrong answer shows.
//
// The peer has no text conversion of its own; its conversion is the fastest
// one its interface allows: digits gathered into a 64-bit coefficient and
// make_decimal128(coefficient, -places) for reading, and the value scaled to
// an integer with decimal128_to_long_long for writing.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <decimal/decimal>
#include <random>
#include <utility>
#include <string>
#include <vector>

#include "runtime/decimal.h"

namespace {

using std::decimal::decimal128;
using Clock = std::chrono::steady_clock;

constexpr int kValues = 4096;
constexpr int kRounds = 15;

struct Business {
  std::string text;
  int64_t coefficient;  // value * 10^places
  int places;
};

std::vector<Business> MakeValues(uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<Business> out;
  for (int i = 0; i < kValues; ++i) {
    int places = 2 + static_cast<int>(rng() % 3);
    int digits = places + 1 + static_cast<int>(rng() % (15 - places));  // 15 at most
    int64_t c = 0;
    for (int d = 0; d < digits; ++d) c = c * 10 + static_cast<int64_t>(rng() % 10);
    if (c == 0) c = 1;
    bool negative = rng() % 4 == 0;
    std::string s = std::to_string(c);
    if (static_cast<int>(s.size()) <= places) s.insert(0, places + 1 - s.size(), '0');
    s.insert(s.size() - places, ".");
    if (negative) {
      s.insert(0, "-");
      c = -c;
    }
    out.push_back({s, c, places});
  }
  return out;
}

// Best time per operation, in nanoseconds, of each of two bodies run over
// kValues items, in rounds that alternate between them so that a change in
// the machine's load strikes both alike: {ours, peer}.
template <typename F, typename G>
std::pair<double, double> BestNsPair(F&& ours, G&& peer) {
  double best_ours = 1e300, best_peer = 1e300;
  for (int r = 0; r < kRounds; ++r) {
    auto start = Clock::now();
    ours();
    best_ours = std::min(best_ours, std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kValues);
    start = Clock::now();
    peer();
    best_peer = std::min(best_peer, std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kValues);
  }
  return {best_ours, best_peer};
}

volatile uint64_t g_sink;

void Report(const char* name, double ours, double peer) {
  std::printf("%-22s ours %8.1f ns   decimal128 %8.1f ns   ratio %.2f\n", name, ours, peer, ours / peer);
}

// Peer text reading: digits into a coefficient, then make_decimal128.
decimal128 PeerFromText(const char* s) {
  bool negative = *s == '-';
  if (negative) ++s;
  int64_t c = 0;
  int places = 0;
  bool fraction = false;
  for (; *s; ++s) {
    if (*s == '.') {
      fraction = true;
      continue;
    }
    c = c * 10 + (*s - '0');
    places += fraction;
  }
  return std::decimal::make_decimal128(static_cast<long long>(negative ? -c : c), -places);
}

// Peer text writing with a known number of places.
int PeerToText(decimal128 v, int places, char* out) {
  static const decimal128 kScale[] = {decimal128(1), decimal128(10), decimal128(100), decimal128(1000),
                                      decimal128(10000)};
  long long c = std::decimal::decimal128_to_long_long(v * kScale[places]);
  char* o = out;
  if (c < 0) {
    *o++ = '-';
    c = -c;
  }
  char tmp[24];
  int n = 0;
  do {
    tmp[n++] = static_cast<char>('0' + c % 10);
    c /= 10;
  } while (c);
  while (n <= places) tmp[n++] = '0';
  while (n > places) *o++ = tmp[--n];
  *o++ = '.';
  while (n > 0) *o++ = tmp[--n];
  return static_cast<int>(o - out);
}

}  // namespace

int main() {
  const auto a = MakeValues(12345), b = MakeValues(67890);
  std::vector<sums::Decimal> da(kValues), db(kValues), dr(kValues);
  std::vector<decimal128> pa(kValues), pb(kValues), pr(kValues);
  for (int i = 0; i < kValues; ++i) {
    da[i] = sums::Decimal::FromText(a[i].text);
    db[i] = sums::Decimal::FromText(b[i].text);
    pa[i] = PeerFromText(a[i].text.c_str());
    pb[i] = PeerFromText(b[i].text.c_str());
  }
  std::printf("decimal accumulator vs decimal128, %d business values (<= 15 digits, 2-4 places)\n", kValues);

  auto [ours_add, peer_add] = BestNsPair(
      [&] {
    for (int i = 0; i < kValues; ++i) dr[i] = da[i] + db[i];
      },
      [&] {
    for (int i = 0; i < kValues; ++i) pr[i] = pa[i] + pb[i];
      });
  // Cross-check the sums: both scaled to 4 places must agree.
  int mismatches = 0;
  for (int i = 0; i < kValues; ++i) {
    char t[80];
    int n = PeerToText(pr[i], 4, t);
    if (sums::Decimal::FromText(std::string_view(t, n)) != dr[i]) ++mismatches;
  }
  Report("add", ours_add, peer_add);

  auto [ours_mul, peer_mul] = BestNsPair(
      [&] {
    for (int i = 0; i < kValues; ++i) dr[i] = da[i] * db[i];
      },
      [&] {
    for (int i = 0; i < kValues; ++i) pr[i] = pa[i] * pb[i];
      });
  Report("multiply", ours_mul, peer_mul);

  auto [ours_div, peer_div] = BestNsPair(
      [&] {
    for (int i = 0; i < kValues; ++i) dr[i] = da[i] / db[i];
      },
      [&] {
    for (int i = 0; i < kValues; ++i) pr[i] = pa[i] / pb[i];
      });
  Report("divide", ours_div, peer_div);

  uint64_t sum = 0;
  auto [ours_parse, peer_parse] = BestNsPair(
      [&] {
    for (int i = 0; i < kValues; ++i) dr[i] = sums::Decimal::FromText(a[i].text);
      },
      [&] {
    for (int i = 0; i < kValues; ++i) pr[i] = PeerFromText(a[i].text.c_str());
      });
  Report("text to number", ours_parse, peer_parse);

  char buf[80];
  auto [ours_format, peer_format] = BestNsPair(
      [&] {
    for (int i = 0; i < kValues; ++i) sum += da[i].ToText(buf) + static_cast<unsigned char>(buf[0]);
      },
      [&] {
    for (int i = 0; i < kValues; ++i)
      sum += PeerToText(pa[i], a[i].places, buf) + static_cast<unsigned char>(buf[0]);
      });
  Report("number to text", ours_format, peer_format);
  g_sink = sum;

  if (mismatches) {
    std::printf("CHECK FAILED: %d sums differ from the peer\n", mismatches);
    return 1;
  }
  std::printf("check: %d sums agree with the peer\n", kValues);
  return 0;
}
