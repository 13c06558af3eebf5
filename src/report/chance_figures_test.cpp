// The exact binomial figures against long-double sums, closed forms and R's binom.test.
#include "report/chance_figures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace morvane::report {
namespace {

// P(X = j) for j = 0..n at p = 1/5, by long double products of the terms' ratios.
std::vector<long double> ExactProbabilities(std::uint64_t n) {
  std::vector<long double> terms(n + 1);
  long double logTerm = static_cast<long double>(n) * std::log(0.8L);
  for (std::uint64_t j = 0; j <= n; ++j) {
    terms[j] = std::exp(logTerm);
    logTerm += std::log(static_cast<long double>(n - j) / (j + 1)) - std::log(4.0L);
  }
  return terms;
}

void ExpectRelativelyNear(long double expected, double actual, double tolerance,
                          const std::string& what) {
  EXPECT_LE(std::fabs(static_cast<long double>(actual) - expected),
            tolerance * std::fabs(expected))
      << what << ": expected " << static_cast<double>(expected) << ", got " << actual;
}

TEST(ChanceFiguresTest, TailsAndTwoSidedRuleMatchExactSums) {
  for (const std::uint64_t n : {1u, 2u, 3u, 5u, 10u, 24u, 25u, 26u, 50u, 99u, 125u, 200u}) {
    const std::vector<long double> terms = ExactProbabilities(n);
    for (std::uint64_t k = 0; k <= n; ++k) {
      long double atMost = 0, atLeast = 0, twoSided = 0;
      for (std::uint64_t j = 0; j <= k; ++j) atMost += terms[j];
      for (std::uint64_t j = k; j <= n; ++j) atLeast += terms[j];
      for (std::uint64_t j = 0; j <= n; ++j) {
        if (terms[j] <= terms[k] * (1 + 1e-7L)) twoSided += terms[j];
      }
      if (twoSided > 1) twoSided = 1;
      const std::string what = std::to_string(k) + " of " + std::to_string(n);
      ExpectRelativelyNear(atLeast, BinomialAtLeast(n, k), 1e-9, "at least " + what);
      ExpectRelativelyNear(atMost, BinomialAtMost(n, k), 1e-9, "at most " + what);
      ExpectRelativelyNear(twoSided, BinomialTwoSided(n, k), 1e-9, "two-sided " + what);
    }
  }
}

TEST(ChanceFiguresTest, ExtremeTailsKeepTheirDigits) {
  // 0.2^25 and 0.8^25 exactly; 0.2^400, near the bottom of a double, by its logarithm.
  EXPECT_NEAR(BinomialAtLeast(25, 25) / 3.3554432e-18, 1.0, 1e-12);
  EXPECT_NEAR(BinomialAtMost(25, 0) / 0.0037778931862957161709568, 1.0, 1e-12);
  EXPECT_NEAR(std::log(BinomialAtLeast(400, 400)), 400 * std::log(0.2), 1e-9);
  EXPECT_NEAR(BinomialTwoSided(25, 25) / 3.3554432e-18, 1.0, 1e-9);
}

TEST(ChanceFiguresTest, MatchesRBinomTest) {
  // binom.test(9, 25, 0.2) and binom.test(9, 25, 0.2, alternative = "greater") in R.
  const ChanceFigures f = ComputeChanceFigures(25, 9);
  EXPECT_NEAR(*f.pAtLeast, 0.04677, 5e-6);
  EXPECT_NEAR(*f.pTwoSided, 0.07416, 5e-6);
  EXPECT_NEAR(*f.ciLow, 0.1797, 5e-5);
  EXPECT_NEAR(*f.ciHigh, 0.5748, 5e-5);
  // z = (9 - 5) / sqrt(25 * 0.16) = 2, effect size 2 / 5.
  EXPECT_DOUBLE_EQ(*f.z, 2.0);
  EXPECT_DOUBLE_EQ(*f.effectSize, 0.4);
  EXPECT_DOUBLE_EQ(*f.hitRate, 0.36);
  EXPECT_DOUBLE_EQ(f.expectedHits, 5.0);
}

TEST(ChanceFiguresTest, ClopperPearsonAtTheEndsHasClosedForms) {
  // No hits: [0, 1 - 0.025^(1/n)]; all hits: [0.025^(1/n), 1].
  for (const std::uint64_t n : {1u, 5u, 25u, 400u}) {
    const double bound = std::pow(0.025, 1.0 / static_cast<double>(n));
    const Interval none = ClopperPearson95(n, 0);
    EXPECT_EQ(none.low, 0.0) << n;
    EXPECT_NEAR(none.high, 1 - bound, 1e-12) << n;
    const Interval all = ClopperPearson95(n, n);
    EXPECT_NEAR(all.low, bound, 1e-12) << n;
    EXPECT_EQ(all.high, 1.0) << n;
  }
}

TEST(ChanceFiguresTest, BayesFactorMatchesTheIntegral) {
  // BF10 = (integral of p^k (1-p)^(n-k) over [0, 1]) / (0.2^k 0.8^(n-k)).
  struct Case {
    std::uint64_t n, k;
    double bf;
  };
  const Case cases[] = {
      {1, 1, 0.5 / 0.2},
      {1, 0, 0.5 / 0.8},
      {2, 2, (1.0 / 3) / 0.04},
      {2, 1, (1.0 / 6) / 0.16},
      {25, 25, (1.0 / 26) / 3.3554432e-18},
  };
  for (const Case& c : cases) {
    const ChanceFigures f = ComputeChanceFigures(c.n, c.k);
    ASSERT_TRUE(f.bf10);
    EXPECT_NEAR(*f.bf10 / c.bf, 1.0, 1e-9) << c.k << " of " << c.n;
  }
  // Beyond the range of a double there is no number to give.
  EXPECT_FALSE(ComputeChanceFigures(1'000'000, 1'000'000).bf10);
}

// The Bayes factor of a prior density against 1/5 by Simpson's rule over the prior's support,
// the likelihood ratio taken as the exponential of its logarithm at each point.
template <typename Density>
double IntegratedBayesFactor(std::uint64_t trials, std::uint64_t hits, double from, double to,
                             Density density) {
  const double n = static_cast<double>(trials), k = static_cast<double>(hits);
  const auto ratio = [&](double p) {
    if (p <= 0 || p >= 1) return 0.0;
    return std::exp(k * std::log(p / 0.2) + (n - k) * std::log((1 - p) / 0.8)) * density(p);
  };
  constexpr int kIntervals = 400000;
  const double h = (to - from) / kIntervals;
  double sum = ratio(from) + ratio(to);
  for (int i = 1; i < kIntervals; ++i) sum += (i % 2 == 1 ? 4 : 2) * ratio(from + i * h);
  return sum * h / 3;
}

TEST(ChanceFiguresTest, EveryPriorsBayesFactorMatchesItsIntegral) {
  const auto uniform = [](double) { return 1.0; };
  const auto above = [](double) { return 1 / 0.8; };
  const auto small = [](double p) {
    const double a = kSmallEffectAlpha, b = kSmallEffectBeta;
    return std::exp((a - 1) * std::log(p) + (b - 1) * std::log1p(-p) + std::lgamma(a + b) -
                    std::lgamma(a) - std::lgamma(b));
  };
  struct Case {
    std::uint64_t n, k;
  };
  for (const Case c : {Case{25, 9}, Case{100, 15}, Case{400, 103}, Case{2000, 430},
                       Case{70000, 14222}, Case{70000, 13900}}) {
    const ChanceFigures f = ComputeChanceFigures(c.n, c.k);
    const double expected[] = {IntegratedBayesFactor(c.n, c.k, 0, 1, uniform),
                               IntegratedBayesFactor(c.n, c.k, 0.2, 1, above),
                               IntegratedBayesFactor(c.n, c.k, 0.15, 0.26, small)};
    for (std::size_t i = 0; i < kPriors.size(); ++i) {
      const BayesFactor& factor = f.bayesFactors[i];
      EXPECT_EQ(factor.prior, kPriors[i].prior);
      ASSERT_TRUE(factor.bf10 && factor.log10Bf10) << kPriors[i].name;
      EXPECT_NEAR(*factor.bf10 / expected[i], 1.0, 1e-6)
          << kPriors[i].name << ", " << c.k << " of " << c.n;
      EXPECT_NEAR(*factor.log10Bf10, std::log10(*factor.bf10), 1e-9) << kPriors[i].name;
    }
    EXPECT_EQ(f.bf10, f.bayesFactors[0].bf10);
  }
}

// Far below chance the share of the posterior above 1/5 is below a double's range, the factor
// above chance not: none of n gives exactly 1 / (n + 1), the integral of (1 - p)^n over [0.2, 1]
// over 0.8 and 0.8^n; 1,000 of 10,000 its integral.
TEST(ChanceFiguresTest, AboveChanceFactorKeepsItsDigitsFarBelowChance) {
  const std::size_t above = 1;
  ASSERT_EQ(kPriors[above].prior, Prior::UniformAboveChance);
  for (const std::uint64_t n : {100u, 2900u, 3000u, 4000u, 100000u, 10000000u}) {
    const BayesFactor factor = ComputeChanceFigures(n, 0).bayesFactors[above];
    ASSERT_TRUE(factor.bf10 && factor.log10Bf10) << n;
    EXPECT_NEAR(*factor.bf10 * static_cast<double>(n + 1), 1.0, 1e-8) << n;
    EXPECT_NEAR(*factor.log10Bf10, -std::log10(static_cast<double>(n + 1)), 1e-8) << n;
  }
  const double integral =
      IntegratedBayesFactor(10000, 1000, 0.2, 1, [](double) { return 1 / 0.8; });
  const BayesFactor factor = ComputeChanceFigures(10000, 1000).bayesFactors[above];
  ASSERT_TRUE(factor.bf10);
  EXPECT_NEAR(*factor.bf10 / integral, 1.0, 1e-6);
}

TEST(ChanceFiguresTest, PriorsDisagreeWhereTheLargeSampleMeetsASmallEffect) {
  // 14,222 hits in 70,000: two-sided p = 0.036 and the interval excludes 0.2, but the uniform
  // prior, spread over hit rates far from any small effect, favours chance 29 to 1 (Lindley's
  // paradox), while the prior of the small effects claimed favours an effect.
  const ChanceFigures f = ComputeChanceFigures(70000, 14222);
  EXPECT_NEAR(*f.pTwoSided, 0.036, 0.002);
  EXPECT_LT(*f.ciHigh, 1.0);
  EXPECT_GT(*f.ciLow, 0.2);
  EXPECT_NEAR(*f.bf10, 0.035, 0.003);
  EXPECT_GT(*f.bayesFactors[2].bf10, 1.0);
}

TEST(ChanceFiguresTest, OverflowIsToldApartFromNoTrials) {
  const ChanceFigures all = ComputeChanceFigures(1'000'000, 1'000'000);
  EXPECT_FALSE(all.bf10);
  ASSERT_TRUE(all.log10Bf10);
  // log10 of 1 / (10^6 + 1) / 0.2^(10^6).
  EXPECT_NEAR(*all.log10Bf10, -std::log10(1'000'001.0) + 1'000'000 * std::log10(5.0), 1e-6);
  const ChanceFigures none = ComputeChanceFigures(0, 0);
  EXPECT_FALSE(none.bf10 || none.log10Bf10);
  for (const BayesFactor& factor : none.bayesFactors) EXPECT_FALSE(factor.bf10 || factor.log10Bf10);
}

TEST(ChanceFiguresTest, NoTrialsGiveNoFigures) {
  const ChanceFigures f = ComputeChanceFigures(0, 0);
  EXPECT_EQ(f.expectedHits, 0.0);
  EXPECT_FALSE(f.hitRate || f.z || f.effectSize || f.pAtLeast || f.pAtMost || f.pTwoSided ||
               f.ciLow || f.ciHigh || f.bf10);
}

TEST(ChanceFiguresTest, LargeCountsStayFinite) {
  // A million trials at exactly chance, and far above it.
  const ChanceFigures even = ComputeChanceFigures(1'000'000, 200'000);
  EXPECT_EQ(*even.pTwoSided, 1.0);
  EXPECT_NEAR(*even.pAtLeast, 0.5, 0.01);
  const ChanceFigures high = ComputeChanceFigures(1'000'000, 210'000);
  EXPECT_NEAR(*high.z, 25.0, 1e-9);
  EXPECT_GT(*high.pAtLeast, 0.0);
  EXPECT_LT(*high.pAtLeast, 1e-100);
}

}  // namespace
}  // namespace morvane::report
