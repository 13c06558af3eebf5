// Exact binomial figures at one hit in five, through Boost.Math.
#include "report/chance_figures.h"

#include <boost/math/distributions/binomial.hpp>
#include <boost/math/special_functions/beta.hpp>
#include <boost/math/tools/fraction.hpp>

#include <cassert>
#include <cmath>
#include <limits>
#include <utility>

namespace morvane::report {

namespace {

using Binomial = boost::math::binomial_distribution<double>;

// Outcomes count as equally likely as the observed one within this relative difference, as in
// the usual exact test, so that rounding never decides which side an outcome falls on.
constexpr double kLikelihoodTolerance = 1e-7;

// Below this, probabilities of single outcomes are compared as logarithms.
constexpr double kSmallestPlainProbability = 1e-290;

double LogProbability(std::uint64_t trials, std::uint64_t j) {
  const double n = static_cast<double>(trials);
  const double x = static_cast<double>(j);
  return std::lgamma(n + 1) - std::lgamma(x + 1) - std::lgamma(n - x + 1) +
         x * std::log(kChanceRate) + (n - x) * std::log1p(-kChanceRate);
}

// True when outcome j is no more likely than the observed one.
class NoMoreLikely {
 public:
  NoMoreLikely(std::uint64_t trials, std::uint64_t hits)
      : trials_(trials), binomial_(static_cast<double>(trials), kChanceRate) {
    observed_ = boost::math::pdf(binomial_, static_cast<double>(hits));
    byLogarithm_ = observed_ < kSmallestPlainProbability;
    if (byLogarithm_) observedLog_ = LogProbability(trials, hits);
  }
  bool operator()(std::uint64_t j) const {
    if (byLogarithm_) return LogProbability(trials_, j) <= observedLog_ + kLikelihoodTolerance;
    return boost::math::pdf(binomial_, static_cast<double>(j)) <=
           observed_ * (1 + kLikelihoodTolerance);
  }

 private:
  std::uint64_t trials_;
  Binomial binomial_;
  double observed_ = 0;
  double observedLog_ = 0;
  bool byLogarithm_ = false;
};

double LogBeta(double a, double b) { return std::lgamma(a) + std::lgamma(b) - std::lgamma(a + b); }

// The terms d_1, d_2, ... of the continued fraction of the regularised incomplete beta function
// (DLMF 8.17.22), I_y(p, q) = y^p (1 - y)^q / (p B(p, q)) / (1 + d_1 / (1 + d_2 / (1 + ...))),
// as Boost's evaluator takes them: (a_i, b_i) pairs, the first a ignored.
class IncompleteBetaTerms {
 public:
  using result_type = std::pair<double, double>;
  IncompleteBetaTerms(double p, double q, double y) : p_(p), q_(q), y_(y) {}
  result_type operator()() {
    const std::uint64_t term = next_++;
    if (term == 0) return {0, 1};
    const double m = static_cast<double>(term / 2);
    const double d = term % 2 == 1
                         ? -(p_ + m) * (p_ + q_ + m) * y_ / ((p_ + 2 * m) * (p_ + 2 * m + 1))
                         : m * (q_ - m) * y_ / ((p_ + 2 * m - 1) * (p_ + 2 * m));
    return {d, 1};
  }

 private:
  double p_, q_, y_;
  std::uint64_t next_ = 0;
};

// log I_y(p, q) by the continued fraction, its prefix taken as logarithms: for a tail below a
// double's range, which ibetac gives as 0. Only where y < (p + 1) / (p + q + 2), where the
// fraction converges in a few terms.
double LogIncompleteBeta(double p, double q, double y) {
  IncompleteBetaTerms terms(p, q, y);
  const double fraction =
      boost::math::tools::continued_fraction_b(terms, std::numeric_limits<double>::epsilon());
  return p * std::log(y) + q * std::log1p(-y) - std::log(p) - LogBeta(p, q) - std::log(fraction);
}

// The natural logarithm of the factor, as Log10BayesFactor describes it.
std::optional<double> LogBayesFactor(Prior prior, std::uint64_t trials, std::uint64_t hits) {
  assert(hits <= trials);
  if (trials == 0) return std::nullopt;
  const double n = static_cast<double>(trials);
  const double k = static_cast<double>(hits);
  // The binomial coefficient is in both likelihoods and cancels.
  const double logChance = k * std::log(kChanceRate) + (n - k) * std::log1p(-kChanceRate);
  double logMarginal = 0;
  switch (prior) {
    case Prior::Uniform:
      logMarginal = LogBeta(k + 1, n - k + 1);
      break;
    case Prior::UniformAboveChance: {
      // The uniform's marginal, times the posterior's share above 1/5, over the prior's width.
      // Well below chance that share is too small for a double, the factor itself not (none
      // of n gives 1 / (n + 1)): then it is taken as a logarithm, 1 - I_x(a, b) = I_1-x(b, a).
      const double a = k + 1, b = n - k + 1;
      const double above = boost::math::ibetac(a, b, kChanceRate);
      double logAbove = 0;
      if (above >= kSmallestPlainProbability) {
        logAbove = std::log(above);
      } else if (1 - kChanceRate < (b + 1) / (a + b + 2)) {
        logAbove = LogIncompleteBeta(b, a, 1 - kChanceRate);
      } else {
        return std::nullopt;  // a tail this small lies on the fraction's side
      }
      logMarginal = LogBeta(a, b) + logAbove - std::log1p(-kChanceRate);
      break;
    }
    case Prior::SmallEffect:
      logMarginal = LogBeta(k + kSmallEffectAlpha, n - k + kSmallEffectBeta) -
                    LogBeta(kSmallEffectAlpha, kSmallEffectBeta);
      break;
  }
  return logMarginal - logChance;
}

}  // namespace

std::optional<double> Log10BayesFactor(Prior prior, std::uint64_t trials, std::uint64_t hits) {
  const std::optional<double> log = LogBayesFactor(prior, trials, hits);
  if (!log) return std::nullopt;
  return *log / std::log(10.0);
}

BayesFactor ComputeBayesFactor(Prior prior, std::uint64_t trials, std::uint64_t hits) {
  BayesFactor factor;
  factor.prior = prior;
  if (trials == 0) return factor;
  const std::optional<double> log = LogBayesFactor(prior, trials, hits);
  if (log) {
    factor.log10Bf10 = *log / std::log(10.0);
    const double bayes = std::exp(*log);
    if (std::isfinite(bayes)) factor.bf10 = bayes;
  } else {
    factor.bf10 = 0.0;  // below a double's range: no logarithm either
  }
  return factor;
}

const PriorInfo* FindPrior(std::string_view name) {
  for (const PriorInfo& info : kPriors) {
    if (info.name == name) return &info;
  }
  return nullptr;
}

const PriorInfo& InfoOf(Prior prior) {
  for (const PriorInfo& info : kPriors) {
    if (info.prior == prior) return info;
  }
  return kPriors[0];
}

double BinomialAtLeast(std::uint64_t trials, std::uint64_t hits) {
  assert(hits <= trials);
  if (hits == 0) return 1.0;
  const Binomial binomial(static_cast<double>(trials), kChanceRate);
  return boost::math::cdf(boost::math::complement(binomial, static_cast<double>(hits - 1)));
}

double BinomialAtMost(std::uint64_t trials, std::uint64_t hits) {
  assert(hits <= trials);
  if (hits == trials) return 1.0;
  const Binomial binomial(static_cast<double>(trials), kChanceRate);
  return boost::math::cdf(binomial, static_cast<double>(hits));
}

double BinomialTwoSided(std::uint64_t trials, std::uint64_t hits) {
  assert(trials >= 1 && hits <= trials);
  if (hits * 5 == trials) return 1.0;
  const NoMoreLikely noMoreLikely(trials, hits);
  double p = 0;
  if (hits * 5 < trials) {
    // Above the mean the outcomes grow less likely: the first one no more likely than the
    // observed score starts the upper tail that joins the lower one.
    std::uint64_t low = (trials + 4) / 5;
    std::uint64_t high = trials + 1;  // one past the last candidate
    while (low < high) {
      const std::uint64_t middle = low + (high - low) / 2;
      if (noMoreLikely(middle)) high = middle; else low = middle + 1;
    }
    p = BinomialAtMost(trials, hits) + (low <= trials ? BinomialAtLeast(trials, low) : 0.0);
  } else {
    // Below the mean the outcomes grow more likely: find the last one no more likely.
    std::uint64_t low = 0;
    std::uint64_t high = trials / 5 + 1;  // outcomes below `low` qualify, from `high` on not
    while (low < high) {
      const std::uint64_t middle = low + (high - low) / 2;
      if (noMoreLikely(middle)) low = middle + 1; else high = middle;
    }
    p = BinomialAtLeast(trials, hits) + (low > 0 ? BinomialAtMost(trials, low - 1) : 0.0);
  }
  return std::min(p, 1.0);
}

Interval ClopperPearson95(std::uint64_t trials, std::uint64_t hits) {
  assert(trials >= 1 && hits <= trials);
  const double n = static_cast<double>(trials);
  const double k = static_cast<double>(hits);
  return {
      Binomial::find_lower_bound_on_p(n, k, 0.025, Binomial::clopper_pearson_exact_interval),
      Binomial::find_upper_bound_on_p(n, k, 0.025, Binomial::clopper_pearson_exact_interval)};
}

ChanceFigures ComputeChanceFigures(std::uint64_t trials, std::uint64_t hits) {
  assert(hits <= trials);
  ChanceFigures figures;
  figures.trials = trials;
  figures.hits = hits;
  const double n = static_cast<double>(trials);
  const double k = static_cast<double>(hits);
  figures.expectedHits = n * kChanceRate;
  for (std::size_t i = 0; i < kPriors.size(); ++i) {
    figures.bayesFactors[i] = ComputeBayesFactor(kPriors[i].prior, trials, hits);
  }
  figures.bf10 = figures.bayesFactors[0].bf10;
  figures.log10Bf10 = figures.bayesFactors[0].log10Bf10;
  if (trials == 0) return figures;

  figures.hitRate = k / n;
  const double z = (k - n * kChanceRate) / std::sqrt(n * kChanceRate * (1 - kChanceRate));
  figures.z = z;
  figures.effectSize = z / std::sqrt(n);
  figures.pAtLeast = BinomialAtLeast(trials, hits);
  figures.pAtMost = BinomialAtMost(trials, hits);
  figures.pTwoSided = BinomialTwoSided(trials, hits);
  const Interval interval = ClopperPearson95(trials, hits);
  figures.ciLow = interval.low;
  figures.ciHigh = interval.high;
  return figures;
}

}  // namespace morvane::report
