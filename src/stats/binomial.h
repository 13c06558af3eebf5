// The chance of a score: the lower tail of the binomial distribution at one hit in five,
// as an incomplete beta ratio with a Stirling prefactor. Pure functions, no state.
#pragma once

#include <cstdint>

namespace morvane {

// P(X <= hits) for X binomial with `attempts` trials and p = 0.2, in 0..1. Callers pass
// 1 <= attempts and hits < attempts; outside that (attempts 0, hits >= attempts) the tail is
// the whole distribution and the result is 1. Takes 32-bit counts so that 16-bit counts and
// wider ones go through the same function.
[[nodiscard]] double BinomialLowerTail(std::uint32_t attempts, std::uint32_t hits);

// J(x) = ln Gamma(x) - ((x - 1/2) ln x - x + 1/2 ln(2 pi)) for x >= 1: the fixed continued
// fraction for x >= 1.5, the value at 1 (0.081061467) below that.
[[nodiscard]] double StirlingCorrection(double x);

// ln(1 + d) - d for d > -1 by a fixed continued fraction: close near 0 (within 1e-7 for
// -0.5 <= d <= 1), rougher further out. No range test.
[[nodiscard]] double Log1pMinusXFraction(double d);

namespace detail {

// ln(1 + d) - d for d > -1: the direct formula below -0.5 and above 1, the fraction between.
[[nodiscard]] double Log1pMinusX(double d);

// x^a y^b / (a B(a, b)) for y = 1 - x and a, b > 0, from logarithms and one exponential;
// exactly 0 when its logarithm is below -85.19.
[[nodiscard]] double BetaPrefactor(double x, double y, double a, double b);

// I_x(a, b) by Soper's reduction for 0 < x < 1, y = 1 - x, with no swap of the arguments:
// accurate when x <= a / (a + b).
[[nodiscard]] double IncompleteBetaSeries(double x, double y, double a, double b);

// The regularized incomplete beta ratio I_x(a, b) for y = 1 - x and a, b > 0.
[[nodiscard]] double IncompleteBeta(double x, double y, double a, double b);

// Rounds of the series' second loop after which it stops whatever its terms; no call
// from BinomialLowerTail comes near it.
inline constexpr int kBetaSecondLoopLimit = 10'000'000;

}  // namespace detail

}  // namespace morvane
