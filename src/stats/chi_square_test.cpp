// The chi-square significance and its incomplete-gamma helpers, checked against the classic
// table, closed forms and the deliberately rough figures of small statistics.
#include "stats/chi_square.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>


namespace morvane {
namespace {

// The significance of a statistic the screens can pass (degrees of freedom 0.5 or more).
double Significance(double chiSquare, double degreesOfFreedom) {
  return ChiSquareSignificance(chiSquare, degreesOfFreedom).value();
}

struct SignificanceCase {
  double chiSquare;
  double degreesOfFreedom;
  double expected;
  double tolerance;  // half a unit in the last digit shown
};

TEST(ChiSquareSignificanceTest, MatchesTheClassicTable) {
  const SignificanceCase cases[] = {
      {3.841, 1, 0.950, 5e-4}, {6.635, 1, 0.990, 5e-4}, {2.0, 1, 0.8427, 5e-5},
      {0.5, 1, 0.5205, 5e-5},  {9.488, 4, 0.950, 5e-4}, {13.277, 4, 0.990, 5e-4},
  };
  for (const SignificanceCase& c : cases) {
    EXPECT_NEAR(Significance(c.chiSquare, c.degreesOfFreedom), c.expected, c.tolerance)
        << c.chiSquare << " with " << c.degreesOfFreedom;
  }
}

TEST(ChiSquareSignificanceTest, SmallStatisticsKeepTheirRoughFigures) {
  // The bare fraction for ln(1 + d) - d down to d = -0.9 puts these off the exact
  // distribution (0.02650 and 0.30147); the screens show these figures.
  const SignificanceCase cases[] = {
      {0.5, 4, 0.02660, 5e-6},    // d = -0.875, fraction
      {0.15, 1, 0.30159, 5e-6},   // d = -0.85, fraction
      {0.3, 4, 0.010186, 5e-7},   // d = -0.925, logarithm
  };
  for (const SignificanceCase& c : cases) {
    EXPECT_NEAR(Significance(c.chiSquare, c.degreesOfFreedom), c.expected, c.tolerance)
        << c.chiSquare << " with " << c.degreesOfFreedom;
  }
}

TEST(ChiSquareSignificanceTest, NoStatisticGivesZero) {
  EXPECT_EQ(Significance(0.0, 1), 0.0);
  EXPECT_EQ(Significance(-1.0, 1), 0.0);
  EXPECT_EQ(Significance(-1.0, 4), 0.0);
}

TEST(ChiSquareSignificanceTest, HugeStatisticsGiveOne) {
  // The prefactor there is far below double's range and counts as 0.
  for (const double degrees : {1.0, 4.0}) {
    for (const double chiSquare : {500.0, 1500.0, 1e4, 1e6}) {
      EXPECT_EQ(Significance(chiSquare, degrees), 1.0) << chiSquare << " with " << degrees;
    }
  }
}

TEST(ChiSquareSignificanceTest, StaysInRangeAndRisesOverTheWholeDomain) {
  for (const double degrees : {1.0, 4.0}) {
    double previous = 0.0;
    for (double chiSquare = 1e-6; chiSquare <= 1e6; chiSquare *= 1.01) {
      const double significance = Significance(chiSquare, degrees);
      ASSERT_GE(significance, previous) << chiSquare << " with " << degrees;
      ASSERT_LE(significance, 1.0) << chiSquare << " with " << degrees;
      previous = significance;
    }
  }
}

TEST(ChiSquareSignificanceTest, TooFewDegreesOfFreedomGiveNoValue) {
  for (const double degrees : {0.49, 0.0, -1.0}) {
    EXPECT_FALSE(ChiSquareSignificance(3.0, degrees).has_value()) << degrees;
  }
  EXPECT_TRUE(ChiSquareSignificance(3.0, 0.5).has_value());
}

TEST(LogGammaTwoPlusTest, FollowsLogGammaOverItsRange) {
  EXPECT_EQ(detail::LogGammaTwoPlus(0.0), 0.0);
  EXPECT_NEAR(detail::LogGammaTwoPlus(-0.5), -0.1207830, 5e-8);
  for (double z = -0.5; z < 0.5; z += 1.0 / 256) {
    ASSERT_NEAR(detail::LogGammaTwoPlus(z), std::lgamma(2.0 + z), 1e-6) << z;
  }
}

TEST(GammaLogPrefactorTest, EachShapeRangeGivesTheSameLogarithm) {
  // Shapes below 0.5, between 0.5 and 1.5 and above take three different routes.
  for (const double a : {0.3, 0.5, 1.0, 1.4, 1.5, 2.0, 7.0}) {
    for (double x = 0.5 * a; x <= 2.0 * a; x += a / 64) {
      const double exact = a * std::log(x) - x - std::lgamma(a);
      ASSERT_NEAR(detail::GammaLogPrefactor(x, a), exact, 1e-6) << "a " << a << ", x " << x;
    }
  }
}

TEST(IncompleteGammaPTest, MatchesClosedFormsWhereTheFractionHolds) {
  EXPECT_NEAR(detail::IncompleteGammaP(1.0, 1.0), 0.6321206, 5e-8);
  EXPECT_EQ(detail::IncompleteGammaP(2.0, 0.0), 0.0);
  // x from a / 2 to 2a keeps ln(1 + d) - d where its fraction is close; for a = 1/2 the
  // continued fraction needs x > 1, a little further out. Both routes, one and four degrees.
  for (const double x : {0.3, 0.5, 0.75, 1.0, 1.25, 1.5, 2.0}) {
    EXPECT_NEAR(detail::IncompleteGammaP(0.5, x), std::erf(std::sqrt(x)), 2e-6) << x;
  }
  for (const double x : {1.0, 1.5, 2.0, 2.5, 3.0, 4.0}) {
    EXPECT_NEAR(detail::IncompleteGammaP(2.0, x), 1.0 - std::exp(-x) * (1.0 + x), 2e-6) << x;
  }
}

TEST(IncompleteGammaPTest, APrefactorBelowTheNormalRangeCountsAsZero) {
  // x^2 e^-x / Gamma(2) is about e^-718 here: a subnormal double, so the result is 0.
  EXPECT_EQ(Significance(2e-156, 4), 0.0);
  // About e^-690 is still a normal double and is kept.
  EXPECT_GT(Significance(2e-150, 4), 0.0);
}

}  // namespace
}  // namespace morvane
