// FORMAT through compiled pictures against a hand-written snprintf formatter
// that produces the same text, measured in the same run.
//
// Cases: "@n-14" on LONG values, "@n-15.2" on REAL amounts with cents, "@d6"
// on standard dates and "@s20" on text.
// Both sides get the same inputs and must produce identical output (checked
// first, and again through a checksum of every result while timing). Prints
// ns per call for each side and the ratio ours / peer (below 1 means ours is
// faster).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "runtime/dates.h"
#include "runtime/picture.h"

namespace {

// "@n-14": grouped digits, a "-" next to them, right-aligned in 14.
std::string PeerNumber(int64_t v) {
  char digits[32];
  unsigned long long mag =
      v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
  int n = std::snprintf(digits, sizeof digits, "%llu", mag);
  char grouped[48];
  int g = 0;
  if (v < 0) grouped[g++] = '-';
  for (int i = 0; i < n; ++i) {
    grouped[g++] = digits[i];
    int left = n - 1 - i;
    if (left > 0 && left % 3 == 0) grouped[g++] = ',';
  }
  grouped[g] = 0;
  char out[32];
  std::snprintf(out, sizeof out, "%14s", grouped);
  return out;
}

// "@n-15.2" on a REAL: grouped digits and two decimals, a "-" next to them,
// right-aligned in 15.
std::string PeerAmount(double v) {
  char digits[48];
  int n = std::snprintf(digits, sizeof digits, "%.2f", v < 0 ? -v : v);
  const int whole = n - 3;  // digits before the point
  char grouped[64];
  int g = 0;
  if (v < 0) grouped[g++] = '-';
  for (int i = 0; i < whole; ++i) {
    grouped[g++] = digits[i];
    int left = whole - 1 - i;
    if (left > 0 && left % 3 == 0) grouped[g++] = ',';
  }
  for (int i = whole; i < n; ++i) grouped[g++] = digits[i];
  grouped[g] = 0;
  char out[32];
  std::snprintf(out, sizeof out, "%15s", grouped);
  return out;
}

// "@d6": day with a blank for a leading zero, "/", two-digit month, "/", year.
std::string PeerDate(int32_t date) {
  sums::DateParts p;
  char out[16];
  if (!sums::SplitDate(date, &p)) return "  /  /    ";
  std::snprintf(out, sizeof out, "%2d/%02d/%04d", p.day, p.month, static_cast<int>(p.year));
  return out;
}

// "@s20": cut or blank-padded to 20.
std::string PeerString(const std::string& s) {
  char out[32];
  std::snprintf(out, sizeof out, "%-20.20s", s.c_str());
  return out;
}

uint64_t Hash(const std::string& s, uint64_t h) {
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ULL;
  return h;
}

template <typename F>
double NsPerCallOnce(F&& f, size_t calls, uint64_t* checksum) {
  uint64_t h = 14695981039346656037ULL;
  auto t0 = std::chrono::steady_clock::now();
  for (size_t i = 0; i < calls; ++i) h = Hash(f(i), h);
  auto t1 = std::chrono::steady_clock::now();
  *checksum = h;
  return std::chrono::duration<double, std::nano>(t1 - t0).count() / calls;
}

// Best ns per call of each side over rounds that alternate between them, so
// that a change in the machine's load strikes both alike.
template <typename F, typename G>
void NsPerCall(F&& ours, G&& peer, size_t calls, double* ours_ns, double* peer_ns, uint64_t* h1, uint64_t* h2) {
  *ours_ns = *peer_ns = 1e30;
  for (int round = 0; round < 9; ++round) {
    *ours_ns = std::min(*ours_ns, NsPerCallOnce(ours, calls, h1));
    *peer_ns = std::min(*peer_ns, NsPerCallOnce(peer, calls, h2));
  }
}

int Report(const char* name, double ours, double peer, uint64_t h1, uint64_t h2) {
  std::printf("%-8s ours %7.1f ns  snprintf peer %7.1f ns  ratio %.2f%s\n", name, ours, peer, ours / peer,
              h1 == h2 ? "" : "  OUTPUT DIFFERS");
  return h1 == h2 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  size_t calls = 200000;
  if (argc > 1) calls = std::strtoul(argv[1], nullptr, 10);
  std::mt19937_64 rng(20011005);
  const size_t kInputs = 4096;
  std::vector<int64_t> numbers(kInputs);
  std::vector<double> amounts(kInputs);
  std::vector<int32_t> dates(kInputs);
  std::vector<std::string> texts(kInputs);
  for (size_t i = 0; i < kInputs; ++i) {
    int64_t mag = static_cast<int64_t>(rng() % 10000000000ULL) >> (rng() % 30);
    numbers[i] = (rng() & 1) ? -mag : mag;
    const int64_t cents = static_cast<int64_t>(rng() % 100000000000ULL) >> (rng() % 30);
    amounts[i] = static_cast<double>((rng() & 1) ? -cents : cents) / 100.0;
    dates[i] = static_cast<int32_t>(sums::kMinDate + rng() % (sums::kMaxDate - sums::kMinDate));
    texts[i] = std::string(rng() % 30, static_cast<char>('a' + rng() % 26));
  }
  const sums::Picture n14 = sums::CompilePicture("@n-14");
  const sums::Picture n15 = sums::CompilePicture("@n-15.2");
  const sums::Picture d6 = sums::CompilePicture("@d6");
  const sums::Picture s20 = sums::CompilePicture("@s20");

  int bad = 0;
  for (size_t i = 0; i < kInputs; ++i) {
    if (sums::Format(n14, numbers[i]) != PeerNumber(numbers[i]) ||
        sums::Format(n15, amounts[i]) != PeerAmount(amounts[i]) ||
        sums::Format(d6, int64_t{dates[i]}) != PeerDate(dates[i]) ||
        sums::Format(s20, std::string_view(texts[i])) != PeerString(texts[i])) {
      std::printf("outputs differ for input %zu\n", i);
      return 1;
    }
  }
  const size_t mask = kInputs - 1;
  uint64_t h1 = 0, h2 = 0;
  double ours = 0, peer = 0;
  NsPerCall([&](size_t i) { return sums::Format(n14, numbers[i & mask]); },
            [&](size_t i) { return PeerNumber(numbers[i & mask]); }, calls, &ours, &peer, &h1, &h2);
  bad |= Report("@n-14", ours, peer, h1, h2);
  NsPerCall([&](size_t i) { return sums::Format(n15, amounts[i & mask]); },
            [&](size_t i) { return PeerAmount(amounts[i & mask]); }, calls, &ours, &peer, &h1, &h2);
  bad |= Report("@n-15.2", ours, peer, h1, h2);
  NsPerCall([&](size_t i) { return sums::Format(d6, int64_t{dates[i & mask]}); },
            [&](size_t i) { return PeerDate(dates[i & mask]); }, calls, &ours, &peer, &h1, &h2);
  bad |= Report("@d6", ours, peer, h1, h2);
  NsPerCall([&](size_t i) { return sums::Format(s20, std::string_view(texts[i & mask])); },
            [&](size_t i) { return PeerString(texts[i & mask]); }, calls, &ours, &peer, &h1, &h2);
  bad |= Report("@s20", ours, peer, h1, h2);
  return bad;
}
