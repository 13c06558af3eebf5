// The trend test over positions and the dispersion test of run scores, through Boost.Math.
#include "report/run_figures.h"

#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/distributions/normal.hpp>

#include <algorithm>
#include <cmath>

#include "stats/chance.h"

namespace morvane::report {

// Scores group i as i + 1 and asks whether hits lean to one end. With equal rates the deviations
// cancel: for 2 of 10, 4 of 20 and 1 of 5 the mean score is 65 / 35 = 1.857, and 2 * -0.857 + 4 *
// 0.143 + 1 * 1.143 = 0.
TrendTest TestTrend(std::span<const GroupCount> groups) {
  TrendTest test;
  double trials = 0, hits = 0, scoreSum = 0, groupsWithTrials = 0;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const double n = static_cast<double>(groups[i].trials);
    trials += n;
    hits += static_cast<double>(groups[i].hits);
    scoreSum += n * static_cast<double>(i + 1);
    groupsWithTrials += n > 0 ? 1 : 0;
  }
  // Each of these cases would make the divisor of z zero: a single group has no spread of scores,
  // and a rate of 0 or 1 has no variance.
  if (groupsWithTrials < 2 || hits == 0 || hits == trials) return test;
  const double rate = hits / trials;
  const double meanScore = scoreSum / trials;
  double numerator = 0, spread = 0;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const double centred = static_cast<double>(i + 1) - meanScore;
    numerator += static_cast<double>(groups[i].hits) * centred;
    spread += static_cast<double>(groups[i].trials) * centred * centred;
  }
  const double z = numerator / std::sqrt(rate * (1 - rate) * spread);
  test.z = z;
  test.chiSquare = z * z;
  test.p = 2 * boost::math::cdf(boost::math::complement(boost::math::normal_distribution<double>(),
                                                        std::fabs(z)));
  return test;
}

// Three runs of 4, 5 and 6 hits show the path: mean 5, squares 2, variance 1, ratio 0.25,
// chi-square 0.5 on 2 df, p about 0.44.
RunVarianceTest TestRunVariance(const std::array<std::uint64_t, kRunLength + 1>& runsByHits) {
  RunVarianceTest test;
  test.binomialVariance = kRunLength * kHitChance * (1 - kHitChance);
  double sum = 0;
  for (std::size_t k = 0; k <= kRunLength; ++k) {
    test.runs += runsByHits[k];
    sum += static_cast<double>(runsByHits[k]) * static_cast<double>(k);
  }
  // The sample variance divides by runs - 1. The run count and the binomial variance stay filled
  // in.
  if (test.runs < 2) return test;
  const double runs = static_cast<double>(test.runs);
  const double mean = sum / runs;
  double squares = 0;
  for (std::size_t k = 0; k <= kRunLength; ++k) {
    const double d = static_cast<double>(k) - mean;
    squares += static_cast<double>(runsByHits[k]) * d * d;
  }
  test.mean = mean;
  test.variance = squares / (runs - 1);
  test.ratio = *test.variance / test.binomialVariance;
  test.chiSquare = squares / test.binomialVariance;
  test.df = test.runs - 1;
  const boost::math::chi_squared_distribution<double> chi(runs - 1);
  const double upper = boost::math::cdf(boost::math::complement(chi, *test.chiSquare));
  const double lower = boost::math::cdf(chi, *test.chiSquare);
  // Both too much and too little spread count as departures, so the smaller tail is doubled; the
  // cap holds rounding to 1.
  test.p = std::min(1.0, 2 * std::min(upper, lower));
  return test;
}

}  // namespace morvane::report
