// The simultaneous band of chance from the reflection principle.
//
// After n trials at one hit in five, D(n) = hits(n) - n / 5 has mean 0 and variance 0.16 n, and
// by Donsker's theorem D(t N) / sqrt(0.16 N), t in [0, 1], tends to a standard Brownian motion W.
// Reflecting W at the first time it reaches a level a gives P(max W >= a) = 2 P(W(1) >= a).
// Reflecting again and again at the two levels -c and +c (the method of images) gives the
// chance that W stays strictly between them all the way:
//   P(sup |W| < c) = sum over all integers k of (-1)^k [Phi((2k + 1) c) - Phi((2k - 1) c)].
// Solved for 0.95, c = 2.2414: the walk up to trial N stays within +-2.2414 sqrt(0.16 N) at every
// trial with 95 % probability, where the pointwise 1.96 sqrt(0.16 n) is left somewhere by about
// half of all chance-only records of 400 trials. The walk is looked at only at whole trials,
// which can only make it leave less often: the band errs to the safe side.
#include "report/walk_band.h"

#include <boost/math/distributions/normal.hpp>

#include <cmath>

namespace morvane::report {
namespace {

constexpr double kPointwiseFactor = 1.959963984540054;  // the normal's 97.5 % point
constexpr double kStepVariance = 0.16;                  // 1/5 times 4/5

}  // namespace

double BrownianStaysWithin(double c) {
  const boost::math::normal_distribution<double> normal;
  // The terms fall off like exp(-2 k^2 c^2): a few dozen are plenty for any c worth drawing.
  double p = 0;
  for (int k = -40; k <= 40; ++k) {
    const double sign = k % 2 == 0 ? 1.0 : -1.0;
    p += sign * (boost::math::cdf(normal, (2 * k + 1) * c) - boost::math::cdf(normal, (2 * k - 1) * c));
  }
  return p;
}

double SimultaneousFactor95() {
  static const double factor = [] {
    double low = 1.5, high = 4.0;
    for (int i = 0; i < 100; ++i) {
      const double middle = (low + high) / 2;
      (BrownianStaysWithin(middle) < 0.95 ? low : high) = middle;
    }
    return (low + high) / 2;
  }();
  return factor;
}

double PointwiseHalfWidth95(double n) {
  return kPointwiseFactor * std::sqrt(kStepVariance * n);
}

double SimultaneousHalfWidth95(std::uint64_t lastTrial) {
  return SimultaneousFactor95() * std::sqrt(kStepVariance * static_cast<double>(lastTrial));
}

}  // namespace morvane::report
