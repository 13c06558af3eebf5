// The significance of a chi-square statistic: the chi-square distribution function through
// the regularized lower incomplete gamma function. Pure functions, no state.
#pragma once

#include <optional>

namespace morvane {

// P(a chi-square variable with degreesOfFreedom degrees is below chiSquare), in 0..1; 0 for
// a statistic of 0 or below. Nothing for fewer than 0.5 degrees of freedom, which the caller
// must handle (no screen passes them).
[[nodiscard]] std::optional<double> ChiSquareSignificance(double chiSquare,
                                                          double degreesOfFreedom);

namespace detail {

// P(a, x) for a > 0: the power series when x <= a or x <= 1, else 1 minus Legendre's continued
// fraction to depth 30. 0 for x <= 0.
[[nodiscard]] double IncompleteGammaP(double a, double x);

// ln(x^a e^-x / Gamma(a)) for x > 0, a > 0 (note: x first).
[[nodiscard]] double GammaLogPrefactor(double x, double a);

// ln Gamma(2 + z) by a nine-term series, meant for -0.5 <= z < 0.5.
[[nodiscard]] double LogGammaTwoPlus(double z);

// Terms of the power series after which it stops whatever their size; the series of every
// statistic the screens pass ends within a few dozen.
inline constexpr int kGammaSeriesLimit = 1'000'000;

}  // namespace detail

}  // namespace morvane
