// EVALUATE against its limit: a typical filter compiled once and evaluated
// over changing bound values, beside the same test written as a C++ lambda.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "runtime/evaluator.h"
#include "runtime/strings.h"

namespace {

// Must stay a power of two, because the loops pick rows with i & (kRows - 1), which wraps back to
// row 0 only for such sizes.
constexpr int kRows = 1024;

struct Row {
  // Space-padded to its full 35 bytes with no terminator, so it is bound and viewed by its size.
  char name[35];
  int32_t id;
};

std::vector<Row> MakeRows() {
  std::vector<Row> rows(kRows);
  const char* names[] = {"Smith", "Jones", "Sanders", "Brown", "Stone", "Miller", "Scott", "Taylor"};
  for (int i = 0; i < kRows; ++i) {
    std::memset(rows[i].name, ' ', sizeof rows[i].name);
    // Since 7 and 8 share no factor, consecutive rows cycle through all eight names, and four of
    // them start with S.
    const char* n = names[(i * 7) % 8];
    std::memcpy(rows[i].name, n, std::strlen(n));
    // Ids run from 0 to 399, so some repeat across the 1024 rows; row 3, for example, gets 111.
    rows[i].id = (i * 37) % 400;
  }
  return rows;
}

// The filter's names are bound to this storage, so the filter reads whichever row was last copied
// here.
Row g_current;
double g_evaluate_ns = 0, g_lambda_ns = 0;

void BM_Evaluate(benchmark::State& state) {
  auto rows = MakeRows();
  sums::eval::ResetBindings();
  sums::eval::Bind("CUS:NAME", g_current.name, sums::TypeCode::kString, sizeof g_current.name);
  sums::eval::Bind("CUS:CUSID", &g_current.id, sums::TypeCode::kLong, 4);
  auto filter = sums::eval::Compile("SUB(CUS:NAME, 1, 1) = 'S' AND CUS:CUSID > 100");
  if (!filter) {
    state.SkipWithError("filter did not compile");
    return;
  }
  int64_t hits = 0;
  size_t i = 0;
  for (auto _ : state) {
    // Copying the row here is what changes the values the compiled filter sees.
    g_current = rows[i++ & (kRows - 1)];
    hits += filter->EvaluateTruth();
  }
  benchmark::DoNotOptimize(hits);
  state.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK(BM_Evaluate)->Iterations(1000000);

void BM_Lambda(benchmark::State& state) {
  auto rows = MakeRows();
  auto test = [](const Row& r) {
    return sums::strings::Compare(sums::strings::Sub(std::string_view(r.name, sizeof r.name), 1, 1), "S") == 0 &&
           r.id > 100;
  };
  int64_t hits = 0;
  size_t i = 0;
  for (auto _ : state) {
    g_current = rows[i++ & (kRows - 1)];
    // Stops the copy from being optimised away, so this side does the same copy as the filter
    // side.
    benchmark::DoNotOptimize(&g_current);
    hits += test(g_current);
  }
  benchmark::DoNotOptimize(hits);
  state.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK(BM_Lambda)->Iterations(1000000);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      double ns = run.GetAdjustedCPUTime();
      // A prefix match, because the reported name carries an "/iterations:1000000" suffix.
      if (run.benchmark_name().find("BM_Evaluate") == 0) g_evaluate_ns = ns;
      if (run.benchmark_name().find("BM_Lambda") == 0) g_lambda_ns = ns;
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Printed only when both runs were recorded, which is not the case when a filter selects just
  // one benchmark.
  if (g_lambda_ns > 0 && g_evaluate_ns > 0)
    std::printf("EVALUATE filter: %.1f ns, C++ lambda: %.1f ns, ratio %.1fx (goal: within 20x)\n", g_evaluate_ns,
                g_lambda_ns, g_evaluate_ns / g_lambda_ns);
  benchmark::Shutdown();
  return 0;
}
