// The stopping rule at its looks, against Bayes factors worked out apart (BF10 = 1 / ((n + 1)
// C(n, k) 0.2^k 0.8^(n - k)) for k hits in n, in Python), and its refusal to read between looks;
// then under each prior, against the test's own numerical integrals, the first prior deciding.
#include "study/stopping.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace morvane::study {
namespace {

// n trials of which the first `hits` are hits.
std::string Hits(std::size_t n, std::size_t hits) {
  return std::string(hits, '1') + std::string(n - hits, '0');
}

Plan RulePlan() {
  Plan plan;
  plan.looks = {10, 50, 100};
  plan.stopBf = 10;
  plan.maxTrials = 200;
  plan.priors = {report::Prior::Uniform};
  return plan;
}

TEST(StoppingRule, ReadsTheBayesFactorAtEachLookOnly) {
  struct Case {
    const char* what;
    std::string hits;
    Decision decision;
    std::optional<std::uint64_t> lastLook, nextLook;
    std::optional<double> bf10;
  };
  const Case cases[] = {
      {"no trial", "", Decision::Continue, {}, 10, {}},
      {"nine hits in nine, before the first look", Hits(9, 9), Decision::Continue, {}, 10, {}},
      {"ten hits in ten", Hits(10, 10), Decision::StopEffect, 10, {}, 887784.0909090905},
      {"two in ten", Hits(10, 2), Decision::Continue, 10, 50, 0.3010335594716696},
      {"ten in fifty", Hits(10, 2) + Hits(40, 8), Decision::Continue, 50, 100,
       0.14023732405197215},
      {"twenty in fifty", Hits(10, 2) + Hits(40, 18), Decision::StopEffect, 50, 100,
       32.05089195839598},
      {"twenty in a hundred: BF01 10.03", Hits(10, 2) + Hits(40, 8) + Hits(50, 10),
       Decision::StopNull, 100, {}, 0.09970764029132752},
      {"twenty-two in a hundred: BF01 8.57", Hits(10, 2) + Hits(40, 8) + Hits(50, 12),
       Decision::Continue, 100, {}, 0.11662007547998307},
      {"two hundred, no look decided", Hits(10, 2) + Hits(40, 8) + Hits(50, 12) + Hits(100, 100),
       Decision::MaxReached, 100, {}, 0.11662007547998307},
      // Ten hits in the first ten decide there, whatever follows.
      {"an early effect", Hits(10, 10) + Hits(90, 0), Decision::StopEffect, 10, {},
       887784.0909090905},
  };
  for (const Case& c : cases) {
    const Stopping stopping = ReadStoppingRule(RulePlan(), c.hits);
    EXPECT_EQ(stopping.decision, c.decision) << c.what;
    EXPECT_EQ(stopping.trials, c.hits.size()) << c.what;
    EXPECT_EQ(stopping.lastLook, c.lastLook) << c.what;
    if (c.decision == Decision::Continue) {
      EXPECT_EQ(stopping.nextLook, c.nextLook) << c.what;
    }
    ASSERT_EQ(stopping.bayesFactors.size(), c.bf10 ? 1u : 0u) << c.what;
    if (c.bf10) {
      ASSERT_TRUE(stopping.bayesFactors[0].bf10) << c.what;
      EXPECT_NEAR(*stopping.bayesFactors[0].bf10 / *c.bf10, 1, 1e-9) << c.what;
    }
    EXPECT_EQ(stopping.Ended(), c.decision != Decision::Continue) << c.what;
  }
  EXPECT_EQ(DecisionName(Decision::StopNull), "stop-null");
  EXPECT_EQ(DecisionName(Decision::MaxReached), "max-reached");
}

// The natural logarithm of the integral of exp(logOf(p)) over [low, high], by Simpson's rule on
// `steps` intervals, scaled by the largest value so that nothing overflows.
double LogIntegral(const std::function<double(double)>& logOf, double low, double high,
                   int steps = 200000) {
  const double width = (high - low) / steps;
  std::vector<double> logs(static_cast<std::size_t>(steps) + 1);
  for (int i = 0; i <= steps; ++i) logs[static_cast<std::size_t>(i)] = logOf(low + i * width);
  const double largest = *std::max_element(logs.begin(), logs.end());
  double sum = 0;
  for (int i = 0; i <= steps; ++i) {
    const double weight = i == 0 || i == steps ? 1 : (i % 2 == 1 ? 4 : 2);
    sum += weight * std::exp(logs[static_cast<std::size_t>(i)] - largest);
  }
  return largest + std::log(sum * width / 3);
}

// count * log(x), 0 when the count is: the likelihood's factor at the ends of [0, 1].
double Power(double count, double x) { return count == 0 ? 0 : count * std::log(x); }

// log10 BF10 for `hits` in `trials`: the likelihood ratio against 1/5 averaged over the prior,
// a density known up to its constant (logPrior) on [low, high], normalised by its own integral.
double Log10FactorByIntegral(const std::function<double(double)>& logPrior, double low,
                             double high, double trials, double hits) {
  const auto ratio = [&](double p) {
    return Power(hits, p / 0.2) + Power(trials - hits, (1 - p) / 0.8);
  };
  const double logFactor =
      LogIntegral([&](double p) { return logPrior(p) + ratio(p); }, low, high) -
      LogIntegral(logPrior, low, high);
  return logFactor / std::log(10.0);
}

// Each prior's factor worked out from its definition: uniform on [0, 1]; uniform on [1/5, 1];
// beta(2098.8, 8109.2), whose mean is 0.2056 and standard deviation 0.004.
double ExpectedLog10(report::Prior prior, double trials, double hits) {
  const auto flat = [](double) { return 0.0; };
  switch (prior) {
    case report::Prior::Uniform: return Log10FactorByIntegral(flat, 0, 1, trials, hits);
    case report::Prior::UniformAboveChance:
      return Log10FactorByIntegral(flat, 0.2, 1, trials, hits);
    case report::Prior::SmallEffect: {
      const double a = 2098.8, b = 8109.2;
      // Centred on the log density at the mean, so that the kernel's scale stays near 1.
      const double centre = Power(a - 1, 0.2056) + Power(b - 1, 0.7944);
      return Log10FactorByIntegral(
          [&](double p) { return Power(a - 1, p) + Power(b - 1, 1 - p) - centre; }, 0, 1, trials,
          hits);
    }
  }
  return 0;
}

TEST(StoppingRule, TheFirstPriorDecidesWhereThePriorsDisagree) {
  using report::Prior;
  const Prior uniform = Prior::Uniform, above = Prior::UniformAboveChance,
              small = Prior::SmallEffect;
  struct Case {
    const char* what;
    std::uint64_t trials, hits;
    double stopBf;
    std::vector<Prior> priors;
    Decision decision;
  };
  // BF10 by prior, from the integrals: 5 of 10 uniform 3.44, above chance 4.25, small effect
  // 1.11; 2 of 20: 0.348, 0.0777, 0.932; 10 of 100: 2.94, 0.0185, 0.722; 30 of 100: 1.91,
  // 2.37, 1.43; 1000 of 1000: 10^695.97, 10^696.07 and 10^81.4.
  const Case cases[] = {
      {"5 of 10, uniform first: 3.44 < 4", 10, 5, 4, {uniform, above, small}, Decision::Continue},
      {"5 of 10, above chance first: 4.25 >= 4", 10, 5, 4, {above, uniform, small},
       Decision::StopEffect},
      {"5 of 10, the small effect alone", 10, 5, 4, {small}, Decision::Continue},
      {"2 of 20, uniform: BF01 2.88 < 3", 20, 2, 3, {uniform, above}, Decision::Continue},
      {"2 of 20, above chance: BF01 12.9 >= 3", 20, 2, 3, {above, uniform}, Decision::StopNull},
      {"10 of 100, uniform: 2.94 >= 1.3 for an effect", 100, 10, 1.3, {uniform, small},
       Decision::StopEffect},
      {"10 of 100, small effect: BF01 1.39 >= 1.3", 100, 10, 1.3, {small, uniform},
       Decision::StopNull},
      {"10 of 100, above chance: BF01 54", 100, 10, 1.3, {above}, Decision::StopNull},
      {"30 of 100, small effect: 1.43 < 1.5", 100, 30, 1.5, {small, uniform}, Decision::Continue},
      {"30 of 100, uniform: 1.91 >= 1.5", 100, 30, 1.5, {uniform, small}, Decision::StopEffect},
      {"1000 of 1000, beyond a double", 1000, 1000, 1e300, {uniform, above, small},
       Decision::StopEffect},
      // The share of the posterior above chance is below a double's range, BF01 (4001) not.
      {"none of 4000, above chance: BF01 4001 < 10^4", 4000, 0, 1e4, {above, uniform},
       Decision::Continue},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Plan plan;
    plan.looks = {c.trials};
    plan.maxTrials = 2 * c.trials;
    plan.stopBf = c.stopBf;
    plan.priors = c.priors;
    const Stopping stopping = ReadStoppingRule(plan, Hits(c.trials, c.hits));
    EXPECT_EQ(DecisionName(stopping.decision), DecisionName(c.decision));
    EXPECT_EQ(stopping.lastLook, c.trials);
    ASSERT_EQ(stopping.bayesFactors.size(), c.priors.size());
    for (std::size_t i = 0; i < c.priors.size(); ++i) {
      const report::BayesFactor& factor = stopping.bayesFactors[i];
      EXPECT_EQ(factor.prior, c.priors[i]) << i;
      const double expected = ExpectedLog10(c.priors[i], static_cast<double>(c.trials),
                                            static_cast<double>(c.hits));
      ASSERT_TRUE(factor.log10Bf10) << i;
      EXPECT_NEAR(*factor.log10Bf10, expected, 1e-7 * std::max(1.0, std::fabs(expected))) << i;
      // The factor itself exactly where a double holds it.
      EXPECT_EQ(factor.bf10.has_value(), expected < 308) << i;
      if (factor.bf10) {
        EXPECT_NEAR(std::log10(*factor.bf10), expected, 1e-7) << i;
      }
    }
  }
  // The uniform's closed form at 1000 of 1000: 1 / (1001 * 0.2^1000).
  EXPECT_NEAR(ExpectedLog10(uniform, 1000, 1000), 1000 * std::log10(5.0) - std::log10(1001.0),
              1e-9);
}

}  // namespace
}  // namespace morvane::study
