// The binomial lower tail through the incomplete beta ratio (Soper's reduction, AS 63), with
// the beta prefactor from Stirling's formula and the A&S 6.1.48 remainder.
#include "stats/binomial.h"

#include <cassert>
#include <cmath>

#include "stats/chance.h"

namespace morvane {

namespace {

// The constants the screens' figures were computed with, digits as they stand.
constexpr double kTwoPi = 6.2831853;
constexpr double kStirlingAtOne = 0.081061467;
constexpr double kSmallestPrefactorLog = -85.19;
constexpr double kRelativeTolerance = 1e-7;
// Rounds of the first loop at most; 32766, not 32767, as the screens' figures were computed.
constexpr int kFirstLoopLimit = 32766;

// The chances of a miss and of a hit, passed as two constants rather than one and 1 minus it.

}  // namespace

double StirlingCorrection(double x) {
  if (x < 1.5) return kStirlingAtOne;
  constexpr double a0 = 1.0 / 12.0;
  constexpr double a1 = 1.0 / 30.0;
  constexpr double a2 = 53.0 / 210.0;
  constexpr double a3 = 195.0 / 371.0;
  constexpr double a4 = 22999.0 / 22737.0;
  constexpr double a5 = 1.5174736;
  constexpr double a6 = 2.269489;
  double t = x + a6;
  t = x + a5 / t;
  t = x + a4 / t;
  t = x + a3 / t;
  t = x + a2 / t;
  t = x + a1 / t;
  return a0 / t;
}

double Log1pMinusXFraction(double d) {
  double t = 16.0 * d / 10.0 + 9.0;
  t = 25.0 * d / t + 8.0;
  t = 9.0 * d / t + 7.0;
  t = 16.0 * d / t + 6.0;
  t = 4.0 * d / t + 5.0;
  t = 9.0 * d / t + 4.0;
  t = d / t + 3.0;
  t = 4.0 * d / t + 2.0;
  return -(d * d) / t;
}

namespace detail {

double Log1pMinusX(double d) {
  if (d < -0.5 || d > 1.0) return std::log(1.0 + d) - d;
  return Log1pMinusXFraction(d);
}

double BetaPrefactor(double x, double y, double a, double b) {
  const double u = (a + b) * x / a - 1.0;
  const double v = a * y / b - x;  // (a + b) y / b - 1, since y = 1 - x
  const double gu = u < -0.9 ? std::log((a + b) * x / a) - u : Log1pMinusX(u);
  const double gv = v < -0.9 ? std::log((a + b) * y / b) - v : Log1pMinusX(v);
  const double h = 0.5 * std::log(a * b / ((a + b) * kTwoPi));
  const double s = a * gu + h + b * gv + StirlingCorrection(a + b) - StirlingCorrection(a) -
                   StirlingCorrection(b) - std::log(a);
  // Extreme scores get a prefactor of exactly 0, never an underflow.
  if (s < kSmallestPrefactorLog) return 0.0;
  return std::exp(s);
}

double IncompleteBetaSeries(double x, double y, double a, double b) {
  double sum = 0.0;
  double term = 1.0;
  int k = 0;
  const double ratio = x / y;
  const double w = (a + b) * y + b;
  const int limit = w < kFirstLoopLimit ? static_cast<int>(std::trunc(w)) : kFirstLoopLimit;

  if (limit > 0) {
    do {
      sum += term;
      ++k;
      term = term * ratio * (b - k) / (a + k);
    } while (!(std::fabs(term / sum) < kRelativeTolerance) && k < limit);
  }

  if (k == limit) {
    // The tail past the reduction; its terms shrink about like x^j. The bound only guards
    // against terms that never settle (counts far beyond any record file).
    double tail = y * term;
    int j = 0;
    do {
      sum += tail;
      ++j;
      tail = tail * x * (a + b - 1.0 + j) / (a + limit + j);
    } while (!(std::fabs(tail / sum) < kRelativeTolerance) && j < kBetaSecondLoopLimit);
  }

  // The prefactor is taken at a + 2 and b + 2, where Stirling's formula holds well, and the
  // factors bring it back to x^a y^(b - 1) / (a B(a, b)).
  const double xy = x * y;
  return BetaPrefactor(x, y, a + 2.0, b + 2.0) * sum * ((a + 2.0) * (a + 1.0)) *
         ((b + 1.0) * b) / ((a + b) * (a + b + 1.0) * (a + b + 2.0) * (a + b + 3.0)) / (xy * xy) /
         y;
}

double IncompleteBeta(double x, double y, double a, double b) {
  // NaN or non-positive shapes would recurse without end.
  assert(a > 0.0 && b > 0.0);
  if (x <= 0.0) return 0.0;
  if (x >= 1.0) return 1.0;
  if (a > 1.0 && b > 1.0) {
    if (x > a / (a + b)) return 1.0 - IncompleteBetaSeries(y, x, b, a);
    return IncompleteBetaSeries(x, y, a, b);
  }
  // One step of I_x(a, b) = I_x(a + 1, b + 1) + (1 - (a + b) x / b) x^a y^b / (a B(a, b)).
  const double r = a * (a + 1.0) * (a + 2.0) / (a + b) / (a + b + 1.0) * b / (a + b + 2.0) *
                   (b + 1.0) / (a + b + 3.0);
  const double xy = x * y;
  const double g = BetaPrefactor(x, y, a + 2.0, b + 2.0) * r / (xy * xy);
  return IncompleteBeta(x, y, a + 1.0, b + 1.0) + (1.0 - (a + b) * x / b) * g / a;
}

}  // namespace detail

double BinomialLowerTail(std::uint32_t attempts, std::uint32_t hits) {
  if (attempts == 0 || hits >= attempts) return 1.0;
  const double n = attempts;
  const double k = hits;
  return detail::IncompleteBeta(kMissChance, kHitChance, n - k, k + 1.0);
}

}  // namespace morvane
