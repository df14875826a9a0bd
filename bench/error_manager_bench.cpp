// The error manager's Raise of a notify message with four placeholders,
// answered by the scripted answerer, against a plain snprintf of the same
// finished text.
//
// Raise does the whole path a window procedure's error takes: capture the
// runtime error state, find the number (the newest entry wins, so the table
// is searched from its end), substitute the placeholders by whole name and
// show the box through the message-box provider. The peer only formats the
// text. Rounds of each alternate; the best round of each is reported with
// the ratio Raise/snprintf. A check of the box texts guards against a run
// that skipped its work.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "classes/error_manager.h"
#include "platform/message_box.h"
#include "runtime/error.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPerRound = 20000;
constexpr int kRounds = 7;

double RaiseRound(sums::classes::ErrorManager& errors, std::size_t* checksum) {
  sums::platform::ScriptedMessageBoxes boxes;
  const auto start = Clock::now();
  for (int i = 0; i < kPerRound; ++i) {
    sums::SetError(35);
    (void)errors.RaiseWithMessage(990, "the customer's number");
  }
  const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kPerRound;
  const auto shown = boxes.Shown();
  *checksum += shown.size() + (shown.empty() ? 0 : shown.back().text.size());
  return ns;
}

double SnprintfRound(std::size_t* checksum) {
  char buffer[2000];
  const auto start = Clock::now();
  std::size_t total = 0;
  for (int i = 0; i < kPerRound; ++i) {
    const int n = std::snprintf(buffer, sizeof buffer, "%s in %s: %s (%s).", "CUS:CUSID", "CUSTOMER",
                                "the customer's number", sums::Message(35).c_str());
    total += static_cast<std::size_t>(n) + static_cast<unsigned char>(buffer[n / 2]);
  }
  const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kPerRound;
  *checksum += total;
  return ns;
}

}  // namespace

int main() {
  sums::classes::ErrorManager errors;
  errors.Initialize();
  // One more entry with four placeholders, loaded last like a program's own
  // table would be.
  (void)errors.LoadErrorTable(sums::classes::EncodeErrorTable(
      {{990, "Bench", "%Field in %File: %Message (%ErrorText).", sums::classes::Severity::Notify}}));
  errors.SetFileName("CUSTOMER");
  errors.SetFieldName("CUS:CUSID");

  // The two texts agree, so both sides do the same work's worth of output.
  {
    sums::platform::ScriptedMessageBoxes boxes;
    sums::SetError(35);
    (void)errors.RaiseWithMessage(990, "the customer's number");
    char buffer[2000];
    std::snprintf(buffer, sizeof buffer, "%s in %s: %s (%s).", "CUS:CUSID", "CUSTOMER",
                  "the customer's number", "Record Not Found (35)");
    if (boxes.Shown().at(0).text != buffer) {
      std::fprintf(stderr, "texts differ: \"%s\" vs \"%s\"\n", boxes.Shown()[0].text.c_str(), buffer);
      return 1;
    }
  }

  double best_raise = 1e30, best_snprintf = 1e30;
  std::size_t checksum = 0;
  for (int round = 0; round < kRounds; ++round) {
    // Alternate which side goes first.
    if (round % 2 == 0) {
      best_raise = std::min(best_raise, RaiseRound(errors, &checksum));
      best_snprintf = std::min(best_snprintf, SnprintfRound(&checksum));
    } else {
      best_snprintf = std::min(best_snprintf, SnprintfRound(&checksum));
      best_raise = std::min(best_raise, RaiseRound(errors, &checksum));
    }
  }
  std::printf("Raise (notify, 4 placeholders, scripted answer)  %10.1f ns/op\n", best_raise);
  std::printf("snprintf of the same text                         %10.1f ns/op\n", best_snprintf);
  std::printf("ratio Raise/snprintf                              %10.1f\n", best_raise / best_snprintf);
  std::printf("(checksum %zu)\n", checksum);
  errors.Shutdown();
  return 0;
}
