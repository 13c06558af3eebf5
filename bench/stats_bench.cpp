// Time per call of the binomial tail and the chi-square significance at their slowest inputs:
// hits at the chance rate for each count, and each route of the chi-square function.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <limits>

#include "stats/binomial.h"
#include "stats/chi_square.h"

namespace {

// Hits at one in five make the series' terms fall slowest, for every count.
void BM_BinomialLowerTailAtChanceRate(benchmark::State& state) {
  const auto attempts = static_cast<std::uint32_t>(state.range(0));
  const auto hits = static_cast<std::uint32_t>(attempts / 5);
  for (auto _ : state) {
    benchmark::DoNotOptimize(morvane::BinomialLowerTail(attempts, hits));
  }
}
BENCHMARK(BM_BinomialLowerTailAtChanceRate)
    ->Arg(25)
    ->Arg(200)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(65535)
    ->Arg(std::numeric_limits<std::uint32_t>::max())
    ->Unit(benchmark::kMicrosecond);

// Every hits count below attempts, reported per call.
void BM_BinomialLowerTailEveryHits(benchmark::State& state) {
  const auto attempts = static_cast<std::uint32_t>(state.range(0));
  for (auto _ : state) {
    for (std::uint32_t hits = 0; hits < attempts; ++hits) {
      benchmark::DoNotOptimize(morvane::BinomialLowerTail(attempts, hits));
    }
  }
  // Seconds per call.
  state.counters["per_call"] = benchmark::Counter(
      attempts, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BinomialLowerTailEveryHits)
    ->Arg(25)
    ->Arg(200)
    ->Arg(65535)
    ->Unit(benchmark::kMillisecond);

// Chi-square statistics for one and four degrees of freedom: the series at its longest
// (x = a or x = 1), the continued fraction, a vanishing prefactor, and the top of the range.
void BM_ChiSquareSignificance(benchmark::State& state) {
  const double chiSquare = static_cast<double>(state.range(0)) / 1000.0;
  const double degrees = static_cast<double>(state.range(1));
  for (auto _ : state) {
    benchmark::DoNotOptimize(morvane::ChiSquareSignificance(chiSquare, degrees));
  }
}
BENCHMARK(BM_ChiSquareSignificance)
    ->ArgsProduct({{1, 500, 2000, 4000, 3841, 13277, 500'000, 1'000'000'000}, {1, 4}})
    ->Unit(benchmark::kNanosecond);

// A sweep over 0 .. 1e6 in ratio steps, reported per call.
void BM_ChiSquareSignificanceSweep(benchmark::State& state) {
  const double degrees = static_cast<double>(state.range(0));
  std::int64_t calls = 0;
  for (auto _ : state) {
    for (double chiSquare = 1e-3; chiSquare <= 1e6; chiSquare *= 1.01) {
      benchmark::DoNotOptimize(morvane::ChiSquareSignificance(chiSquare, degrees));
      ++calls;
    }
  }
  state.counters["per_call"] = benchmark::Counter(
      static_cast<double>(calls), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ChiSquareSignificanceSweep)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
