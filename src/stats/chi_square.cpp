// The chi-square distribution function: P(df / 2, chi-square / 2) by the power series or
// Legendre's continued fraction (A&S 6.5.31), its prefactor from A&S 6.1.33 or Stirling.
#include "stats/chi_square.h"

#include <array>
#include <cmath>

#include "stats/binomial.h"

namespace morvane {

namespace {

constexpr double kTwoPi = 6.2831853;
constexpr double kRelativeTolerance = 1e-7;
constexpr int kFractionDepth = 30;
// Below this the exponential is no longer a normal double; it counts as 0.
constexpr double kSmallestNormalLog = -708.39;

// ln Gamma(2 + z) = c1 z + c2 z^2 + ... + c9 z^9, index 0 holding c1.
constexpr std::array<double, 9> kLogGammaSeries = {
    0.4227843, 0.322467,  -0.0673523, 0.0205808, -0.0073856,
    0.0028905, -0.0011928, 0.0005097,  -0.0002232,
};

}  // namespace

namespace detail {

double LogGammaTwoPlus(double z) {
  double s = kLogGammaSeries[8] * z;
  for (int i = 7; i >= 0; --i) s = z * s + kLogGammaSeries[static_cast<std::size_t>(i)];
  return z * s;
}

double GammaLogPrefactor(double x, double a) {
  const double d = (x - a) / a;
  // The bare fraction serves every d from -0.9 up, however large.
  const double l = d < -0.9 ? std::log(x / a) - d : Log1pMinusXFraction(d);
  if (a < 0.5) {
    return a * l + (a + 1.0) * std::log(a) + Log1pMinusXFraction(a) - LogGammaTwoPlus(a);
  }
  if (a < 1.5) {
    return a * l + Log1pMinusXFraction(a - 1.0) + (a * std::log(a) - 1.0) -
           LogGammaTwoPlus(a - 1.0);
  }
  return a * l - StirlingCorrection(a) - 0.5 * std::log(kTwoPi / a);
}

double IncompleteGammaP(double a, double x) {
  if (x <= 0.0) return 0.0;
  const double logPrefactor = GammaLogPrefactor(x, a);
  const double prefactor = logPrefactor < kSmallestNormalLog ? 0.0 : std::exp(logPrefactor);

  if (x <= a || x <= 1.0) {
    double ap = a;
    double del = 1.0;
    double sum = 1.0;
    // The terms fall once ap passes x; the bound only guards against shapes far beyond any
    // degrees of freedom the screens use.
    for (int n = 0; std::fabs(del / sum) > kRelativeTolerance && n < kGammaSeriesLimit; ++n) {
      ap += 1.0;
      del = del * x / ap;
      sum += del;
    }
    return sum * prefactor / a;
  }

  double s = 0.0;
  for (int i = kFractionDepth; i >= 1; --i) {
    s = i / (x + s);
    s = (i - a) / (1.0 + s);
  }
  s = 1.0 / (x + s);
  return 1.0 - s * prefactor;
}

}  // namespace detail

std::optional<double> ChiSquareSignificance(double chiSquare, double degreesOfFreedom) {
  if (degreesOfFreedom < 0.5) return std::nullopt;
  if (chiSquare < 0.0) return 0.0;
  return detail::IncompleteGammaP(degreesOfFreedom / 2.0, chiSquare / 2.0);
}

}  // namespace morvane
