// Exact figures of a score against chance (one hit in five): binomial tails, z, effect size,
// the Clopper-Pearson interval and the Bayes factor. Pure functions over plain counts.
#pragma once

#include <cstdint>
#include <optional>

#include "stats/chance.h"

namespace morvane::report {

inline constexpr double kChanceRate = kHitChance;

// The figures of `hits` in `trials`. Every field that does not exist for the counts (no trials,
// a Bayes factor beyond the range of a double) is empty, never NaN or infinite.
struct ChanceFigures {
  std::uint64_t trials = 0;
  std::uint64_t hits = 0;
  std::optional<double> hitRate;
  double expectedHits = 0;
  std::optional<double> z;
  std::optional<double> effectSize;
  std::optional<double> pAtLeast;   // P(X >= hits)
  std::optional<double> pAtMost;    // P(X <= hits)
  std::optional<double> pTwoSided;  // outcomes no more likely than the observed one
  std::optional<double> ciLow;      // Clopper-Pearson 95 %
  std::optional<double> ciHigh;
  std::optional<double> bf10;       // hit rate uniform on [0, 1] against 1/5
};

// hits must not exceed trials.
[[nodiscard]] ChanceFigures ComputeChanceFigures(std::uint64_t trials, std::uint64_t hits);

// P(X >= hits) and P(X <= hits) for X binomial(trials, 1/5), each tail computed directly, so
// that a tail far below 1e-16 keeps its digits. hits <= trials.
[[nodiscard]] double BinomialAtLeast(std::uint64_t trials, std::uint64_t hits);
[[nodiscard]] double BinomialAtMost(std::uint64_t trials, std::uint64_t hits);

// The sum of P(X = j) over every j with P(X = j) <= P(X = hits) (relative tolerance 1e-7):
// the two-sided p-value of the exact test, at most 1. trials >= 1.
[[nodiscard]] double BinomialTwoSided(std::uint64_t trials, std::uint64_t hits);

// The Clopper-Pearson interval with 95 % coverage for the hit rate; trials >= 1.
struct Interval {
  double low = 0;
  double high = 1;
};
[[nodiscard]] Interval ClopperPearson95(std::uint64_t trials, std::uint64_t hits);

}  // namespace morvane::report
