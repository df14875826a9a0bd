// The string stack and the text/number conversions against plain peers
// measured in the same run:
//   assignment path  push a LONG and a borrowed text, clip, pop both into
//                    STRING fields; peer: the same through std::string
//                    temporaries (std::to_string and a vector of strings).
//   text to REAL     TextToReal on counted text; peer: strtod on a
//                    NUL-terminated copy (the C library's own parser).
//   REAL to text     RealToText (14 significant digits); peer: snprintf "%.14g".
// Times are processor time of the process. Each workload folds its results into a hash printed beside the
// times, so a fast wrong answer shows.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "runtime/string_stack.h"
#include "runtime/value.h"

namespace {

// Processor time of this process, not wall time: the machine is shared, and
// time spent waiting for a core would swamp the difference being measured.
template <typename F>
double Seconds(F&& body) {
  std::clock_t start = std::clock();
  body();
  return static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
}

// A cheap order-sensitive checksum of a field (whole 4-byte words plus the
// tail), so the check costs little beside the work being measured.
uint64_t Fold(uint64_t hash, const char* bytes, size_t n) {
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    uint32_t word;
    std::memcpy(&word, bytes + i, 4);
    hash = hash * 31 + word;
  }
  for (; i < n; ++i) hash = hash * 31 + static_cast<unsigned char>(bytes[i]);
  return hash;
}

void Report(const char* name, double ours, double peer, uint64_t ours_hash, uint64_t peer_hash) {
  std::printf("%-18s ours %8.2f ms   peer %8.2f ms   ratio peer/ours %5.2f   %s\n", name, ours * 1e3,
              peer * 1e3, peer / ours, ours_hash == peer_hash ? "same results" : "RESULTS DIFFER");
}

}  // namespace

int main() {
  constexpr int kRounds = 2000000;
  const char name[] = "Customer name       ";  // a STRING(20) with trailing blanks

  // Assignment path.
  uint64_t ours_hash = 14695981039346656037ull, peer_hash = ours_hash;
  double ours = Seconds([&] {
    sums::StringStack stack;
    char number_field[12], name_field[20];
    for (int i = 0; i < kRounds; ++i) {
      stack.PushLong(i - kRounds / 2);
      stack.PushBorrowed(name, 20);
      stack.Clip();
      stack.PopToString(name_field, 20);
      stack.PopToString(number_field, 12);
      ours_hash = Fold(Fold(ours_hash, number_field, 12), name_field, 20);
    }
  });
  double peer = Seconds([&] {
    std::vector<std::string> stack;
    char number_field[12], name_field[20];
    for (int i = 0; i < kRounds; ++i) {
      stack.push_back(std::to_string(i - kRounds / 2));
      stack.emplace_back(name, 20);
      while (!stack.back().empty() && stack.back().back() == ' ') stack.back().pop_back();
      for (char* field : {name_field, number_field}) {
        size_t size = field == name_field ? 20 : 12;
        std::string top = std::move(stack.back());
        stack.pop_back();
        size_t n = top.size() < size ? top.size() : size;
        std::memcpy(field, top.data(), n);
        std::memset(field + n, ' ', size - n);
      }
      peer_hash = Fold(Fold(peer_hash, number_field, 12), name_field, 20);
    }
  });
  Report("assignment path", ours, peer, ours_hash, peer_hash);

  // Text to REAL.
  std::vector<std::string> texts;
  for (int i = 0; i < 1000; ++i) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%d.%03d", i * 37 - 5000, (i * 7919) % 1000);
    texts.emplace_back(buffer);
  }
  double ours_sum = 0, peer_sum = 0;
  ours = Seconds([&] {
    for (int r = 0; r < kRounds / 1000; ++r)
      for (const std::string& t : texts)
        ours_sum += sums::TextToReal(t.data(), static_cast<int32_t>(t.size()));
  });
  peer = Seconds([&] {
    for (int r = 0; r < kRounds / 1000; ++r)
      for (const std::string& t : texts) {
        char copy[40];
        std::memcpy(copy, t.c_str(), t.size() + 1);
        peer_sum += std::strtod(copy, nullptr);
      }
  });
  Report("text to REAL", ours, peer, static_cast<uint64_t>(ours_sum), static_cast<uint64_t>(peer_sum));

  // REAL to text.
  ours_hash = peer_hash = 14695981039346656037ull;
  ours = Seconds([&] {
    char out[sums::kNumberTextSize];
    for (int i = 0; i < kRounds; ++i) {
      int32_t n = sums::RealToText(i * 0.37 - 1234.5, out);
      ours_hash = Fold(ours_hash, out, static_cast<size_t>(n));
    }
  });
  peer = Seconds([&] {
    char out[40];
    for (int i = 0; i < kRounds; ++i) {
      int n = std::snprintf(out, sizeof out, "%.14g", i * 0.37 - 1234.5);
      peer_hash = Fold(peer_hash, out, static_cast<size_t>(n));
    }
  });
  Report("REAL to text", ours, peer, ours_hash, peer_hash);
  return 0;
}
