// Exact figures of a score against chance (one hit in five): binomial tails, z, effect size,
// the Clopper-Pearson interval and the Bayes factor. Pure functions over plain counts.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "stats/chance.h"

namespace morvane::report {

inline constexpr double kChanceRate = kHitChance;

// The priors on the hit rate whose Bayes factors against exactly 1/5 a report gives. The first
// is the report's `bf10`; how much the others differ from it shows how much the prior decides.
enum class Prior { Uniform, UniformAboveChance, SmallEffect };

struct PriorInfo {
  Prior prior;
  std::string_view name;         // as the JSON and a study's plan name it
  std::string_view description;  // what it says of the hit rate: "if the hit rate ..."
  std::string_view source;       // where it comes from
};

// The small effect: a hit rate of beta(kSmallEffectAlpha, kSmallEffectBeta), mean 0.2056 and
// standard deviation 0.004: effect sizes z / sqrt N of 0.014 +- 0.010 at one hit in five.
inline constexpr double kSmallEffectAlpha = 2098.8;
inline constexpr double kSmallEffectBeta = 8109.2;

inline constexpr std::array<PriorInfo, 3> kPriors{{
    {Prior::Uniform, "uniform", "could be anything from 0 to 1",
     "the Bayes-Laplace uniform prior, the report's bf10"},
    {Prior::UniformAboveChance, "uniform-above-chance",
     "is above one in five, anywhere up to 1",
     "the one-sided form of the uniform prior: the claim is that ESP raises the hit rate"},
    {Prior::SmallEffect, "small-effect",
     "is near 0.2056 (sd 0.004), the small effect forced-choice studies report",
     "mean effect size 0.014 per trial over 72 forced-choice studies of 1987-2010 (Storm, "
     "Tressoldi and Di Risio, Journal of Parapsychology 76, 2012); 0.020 over 309 precognition "
     "studies of 1935-1987 (Honorton and Ferrari, Journal of Parapsychology 53, 1989) lies "
     "within one standard deviation"},
}};

// A Bayes factor of a prior against exactly 1/5, and its base-10 logarithm, which exists where
// the factor itself lies beyond a double's range.
struct BayesFactor {
  Prior prior = Prior::Uniform;
  std::optional<double> bf10;
  std::optional<double> log10Bf10;
};

// The base-10 logarithm of the Bayes factor of `prior` against a hit rate of exactly 1/5, for
// `hits` in `trials`; empty without trials, or where the marginal likelihood under the prior
// is below what a double can hold (the factor is then smaller than 1e-300).
[[nodiscard]] std::optional<double> Log10BayesFactor(Prior prior, std::uint64_t trials,
                                                     std::uint64_t hits);

// The factor of `prior` for `hits` in `trials` as a report gives it: both empty without trials,
// `bf10` empty beyond a double's range and 0 below it (where the logarithm is empty too).
[[nodiscard]] BayesFactor ComputeBayesFactor(Prior prior, std::uint64_t trials,
                                             std::uint64_t hits);

// The prior a plan or a report names so; nullptr for a name no prior has.
[[nodiscard]] const PriorInfo* FindPrior(std::string_view name);

// The entry of kPriors for `prior`.
[[nodiscard]] const PriorInfo& InfoOf(Prior prior);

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
  // Its logarithm, empty only without trials: overflow is told apart from no trials.
  std::optional<double> log10Bf10;
  // Every prior of kPriors in its order, the first the same as bf10.
  std::array<BayesFactor, kPriors.size()> bayesFactors{};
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
