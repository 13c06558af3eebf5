// The binomial tail and its incomplete-beta helpers, checked against exact binomial sums,
// closed forms of the beta ratio and the published figures of the summary screen.
#include "stats/binomial.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

namespace morvane {
namespace {

// P(X <= k) for k = 0 .. n-1, X binomial (n, 0.2), by long double summation of the terms;
// the terms are carried as logarithms so that large n do not underflow the first ones.
std::vector<long double> ExactLowerTails(std::uint32_t n) {
  std::vector<long double> tails(n);
  long double logTerm = n * std::log(0.8L);
  long double sum = 0.0L;
  for (std::uint32_t k = 0; k < n; ++k) {
    sum += std::exp(logTerm);
    tails[k] = sum;
    logTerm += std::log(static_cast<long double>(n - k) / (k + 1)) - std::log(4.0L);
  }
  return tails;
}

// Phi((k + 1/2 - np) / sqrt(npq)): close enough to the exact tail at billions of trials.
double NormalApproximation(double n, double k) {
  const double z = (k + 0.5 - 0.2 * n) / std::sqrt(0.16 * n);
  return 0.5 * std::erfc(-z / std::numbers::sqrt2);
}

struct TailCase {
  std::uint32_t attempts;
  std::uint32_t hits;
  double expected;
  double tolerance;
};

TEST(BinomialLowerTailTest, ShowsTheSummaryScreenFigures) {
  const TailCase cases[] = {
      {1, 0, 0.8, 1e-7},    // a = b = 1: one step of the recurrence
      {3, 1, 0.896, 1e-7},  // a = b = 2: no special path
      {10, 2, 0.6778, 5e-5},
      {25, 5, 0.6167, 5e-5},
  };
  for (const TailCase& c : cases) {
    EXPECT_NEAR(BinomialLowerTail(c.attempts, c.hits), c.expected, c.tolerance)
        << c.attempts << " attempts, " << c.hits << " hits";
  }
  // The chance of 9 or more hits in 25, as the summary screen forms it.
  EXPECT_NEAR(1.0 - BinomialLowerTail(25, 8), 0.0468, 5e-5);
}

TEST(BinomialLowerTailTest, AgreesWithExactSumsUpTo200Attempts) {
  for (std::uint32_t n = 1; n <= 200; ++n) {
    const std::vector<long double> exact = ExactLowerTails(n);
    for (std::uint32_t k = 0; k < n; ++k) {
      ASSERT_NEAR(BinomialLowerTail(n, k), static_cast<double>(exact[k]), 1e-7)
          << n << " attempts, " << k << " hits";
    }
  }
}

TEST(BinomialLowerTailTest, StaysCloseToExactSumsAtTheLargestCount) {
  // The 1e-7 stopping rule of the series leaves about 1e-6 at this size.
  const std::uint32_t n = 65535;
  const std::vector<long double> exact = ExactLowerTails(n);
  for (std::uint32_t k = 0; k < n; ++k) {
    ASSERT_NEAR(BinomialLowerTail(n, k), static_cast<double>(exact[k]), 2e-6) << k << " hits";
  }
}

TEST(BinomialLowerTailTest, ExtremeScoresGiveExactlyZeroOrOne) {
  // 0.2^25 is far below the precision of a tail near 1: the screen shows 0.000, never -0.000.
  EXPECT_EQ(1.0 - BinomialLowerTail(25, 24), 0.0);
  // 0.8^65535 and 0.2^65535 are beyond double: the prefactor counts as 0, not as a failure.
  EXPECT_EQ(BinomialLowerTail(65535, 0), 0.0);
  EXPECT_EQ(BinomialLowerTail(65535, 65534), 1.0);
  EXPECT_EQ(detail::BetaPrefactor(0.8, 0.2, 2.0, 60000.0), 0.0);
}

TEST(BinomialLowerTailTest, OutsideTheCallersDomainIsTheWholeDistribution) {
  const TailCase cases[] = {{0, 0, 1.0, 0.0}, {0, 3, 1.0, 0.0}, {5, 5, 1.0, 0.0}, {5, 9, 1.0, 0.0}};
  for (const TailCase& c : cases) {
    EXPECT_EQ(BinomialLowerTail(c.attempts, c.hits), c.expected)
        << c.attempts << " attempts, " << c.hits << " hits";
  }
}

TEST(BinomialLowerTailTest, EndsAndStaysInRangeForCountsBeyond16Bits) {
  // At these sizes the first loop reaches its limit and the second loop takes over.
  const std::uint32_t n = std::numeric_limits<std::uint32_t>::max();
  const double mean = 0.2 * n;
  const double spread = std::sqrt(0.16 * n);
  for (const double sigmas : {-3.0, -1.0, 0.0, 1.0, 3.0}) {
    const auto k = static_cast<std::uint32_t>(mean + sigmas * spread);
    const double tail = BinomialLowerTail(n, k);
    ASSERT_TRUE(std::isfinite(tail)) << sigmas;
    EXPECT_GE(tail, 0.0);
    EXPECT_LE(tail, 1.0);
    EXPECT_NEAR(tail, NormalApproximation(n, k), 1e-2) << sigmas;
  }
}

TEST(StirlingCorrectionTest, MatchesThePublishedDigits) {
  EXPECT_EQ(StirlingCorrection(1.0), 0.081061467);
  EXPECT_EQ(StirlingCorrection(1.4), 0.081061467);
  EXPECT_NEAR(StirlingCorrection(2.0), 0.0413407, 5e-8);
  EXPECT_NEAR(StirlingCorrection(10.0), 0.00833056, 5e-9);
}

TEST(StirlingCorrectionTest, FollowsLogGammaFromOneAndAHalfUp) {
  const long double halfLogTwoPi = 0.5L * std::log(2.0L * std::numbers::pi_v<long double>);
  for (double x = 1.5; x < 1e5; x *= 1.01) {
    const long double z = x;
    const long double exact = std::lgamma(z) - ((z - 0.5L) * std::log(z) - z + halfLogTwoPi);
    ASSERT_NEAR(StirlingCorrection(x), static_cast<double>(exact), 5e-7) << x;
  }
}

TEST(Log1pMinusXTest, FractionIsCloseNearZero) {
  EXPECT_EQ(Log1pMinusXFraction(0.0), 0.0);
  for (double d = -0.5; d <= 1.0; d += 1.0 / 1024) {
    ASSERT_NEAR(Log1pMinusXFraction(d), std::log1p(d) - d, 1e-7) << d;
  }
}

TEST(Log1pMinusXTest, TakesTheDirectFormulaAwayFromZero) {
  EXPECT_NEAR(detail::Log1pMinusX(2.0), -0.9013877, 5e-8);
  // Where the bare fraction is off in the third digit, the switched form is not.
  EXPECT_GT(std::fabs(Log1pMinusXFraction(-0.9) - (std::log1p(-0.9) + 0.9)), 1e-3);
  for (const double d : {-0.95, -0.9, -0.6, 1.5, 10.0, 1000.0}) {
    EXPECT_NEAR(detail::Log1pMinusX(d), std::log1p(d) - d, 1e-12 * (1.0 + std::fabs(d))) << d;
  }
}

TEST(BetaPrefactorTest, MatchesTheDirectFormula) {
  struct Shapes {
    double a, b;
  };
  const Shapes shapes[] = {{3, 3}, {3, 50}, {50, 3}, {10.5, 7.25}, {1000, 250}, {30000, 8000}};
  for (const Shapes& s : shapes) {
    const long double a = s.a;
    const long double b = s.b;
    for (const double x : {0.2, 0.5, 0.8}) {
      const long double logExact = a * std::log(static_cast<long double>(x)) +
                                   b * std::log(1.0L - x) - std::log(a) - std::lgamma(a) -
                                   std::lgamma(b) + std::lgamma(a + b);
      const double prefactor = detail::BetaPrefactor(x, 1.0 - x, s.a, s.b);
      if (logExact < -85.2L) {
        EXPECT_EQ(prefactor, 0.0) << s.a << ", " << s.b << " at " << x;
      } else {
        const auto exact = static_cast<double>(std::exp(logExact));
        EXPECT_NEAR(prefactor, exact, 1e-6 * exact) << s.a << ", " << s.b << " at " << x;
      }
    }
  }
}

TEST(IncompleteBetaTest, MatchesClosedForms) {
  struct ClosedForm {
    const char* name;
    double a, b;
    double (*exact)(double x);
  };
  // Non-integer shapes keep the series from ending on a zero term, so the second loop runs.
  const ClosedForm forms[] = {
      {"arcsine", 0.5, 0.5,
       [](double x) { return 2.0 / std::numbers::pi * std::asin(std::sqrt(x)); }},
      {"uniform", 1.0, 1.0, [](double x) { return x; }},
      {"power", 2.5, 1.0, [](double x) { return std::pow(x, 2.5); }},
      {"reflected power", 1.0, 3.5, [](double x) { return 1.0 - std::pow(1.0 - x, 3.5); }},
  };
  for (const ClosedForm& f : forms) {
    for (double x = 0.01; x < 0.995; x += 0.01) {
      ASSERT_NEAR(detail::IncompleteBeta(x, 1.0 - x, f.a, f.b), f.exact(x), 1e-7)
          << f.name << " at " << x;
    }
    EXPECT_EQ(detail::IncompleteBeta(0.0, 1.0, f.a, f.b), 0.0) << f.name;
    EXPECT_EQ(detail::IncompleteBeta(1.0, 0.0, f.a, f.b), 1.0) << f.name;
  }
}

}  // namespace
}  // namespace morvane
