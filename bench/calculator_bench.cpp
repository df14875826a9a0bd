// Key presses per second through the calculator engine, for a long realistic
// sequence: amounts with cents typed digit by digit, chains of the four
// operators, totals, percentages, square roots, memory and clear. There is no
// peer to compare with; the figure is reported as it is. The final display
// texts are folded into a hash and printed so that a run also shows that the
// engine computed the same answers.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "app/calculator_engine.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace app = sums::app;

std::vector<std::string_view> MakeSequence(int keys) {
  std::mt19937 rng(2024);
  static const std::string_view kDigits[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
  const std::string_view ops[] = {app::kKeyAdd, app::kKeySubtract, app::kKeyMultiply, app::kKeyDivide};
  std::vector<std::string_view> seq;
  while (static_cast<int>(seq.size()) < keys) {
    int terms = 2 + static_cast<int>(rng() % 4);
    for (int t = 0; t < terms; ++t) {
      int whole = 1 + static_cast<int>(rng() % 6);
      for (int d = 0; d < whole; ++d) seq.push_back(kDigits[rng() % 10]);
      if (rng() % 2) {
        seq.push_back(".");
        seq.push_back(kDigits[rng() % 10]);
        seq.push_back(kDigits[rng() % 10]);
      }
      if (t + 1 < terms) seq.push_back(ops[rng() % 4]);
    }
    switch (rng() % 8) {
      case 0:
        seq.push_back(app::kKeyPercent);
        break;
      case 1:
        seq.push_back(app::kKeySquareRoot);
        break;
      default:
        break;
    }
    seq.push_back(app::kKeyEquals);
    if (rng() % 3 == 0) seq.push_back(app::kKeyMemoryAdd);
    if (rng() % 5 == 0) seq.push_back(app::kKeyMemoryRecall);
    if (rng() % 6 == 0) seq.push_back(app::kKeyClear);
  }
  return seq;
}

}  // namespace

int main() {
  const auto seq = MakeSequence(20000);
  double best_keys_per_second = 0;
  uint64_t hash = 0;
  for (int round = 0; round < 10; ++round) {
    app::CalculatorEngine engine;
    uint64_t h = 1469598103934665603ull;
    auto start = Clock::now();
    for (auto key : seq) {
      engine.PressKey(key);
      if (key == app::kKeyEquals)
        for (char c : engine.display()) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    best_keys_per_second = std::max(best_keys_per_second, seq.size() / seconds);
    hash = h;
  }
  std::printf("calculator engine: %zu keys, best of 10 runs: %.0f key presses per second (%.2f us per key)\n",
              seq.size(), best_keys_per_second, 1e6 / best_keys_per_second);
  std::printf("no peer; display hash %016llx\n", static_cast<unsigned long long>(hash));
  return 0;
}
