// The bands of chance: the Brownian series against its other form and a published quantile,
// and chance-only records simulated against both bands.
#include "report/walk_band.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace morvane::report {
namespace {

// The same probability from the eigenfunction series of the heat equation on (-c, c), written
// apart from the method of images the code uses:
//   P(sup |W| < c) = 4/pi sum_{k >= 0} (-1)^k / (2k + 1) exp(-(2k + 1)^2 pi^2 / (8 c^2)).
double StaysWithinBySines(double c) {
  double p = 0;
  for (int k = 0; k < 200; ++k) {
    const double odd = 2.0 * k + 1;
    p += (k % 2 == 0 ? 1 : -1) / odd * std::exp(-odd * odd * M_PI * M_PI / (8 * c * c));
  }
  return 4 / M_PI * p;
}

TEST(WalkBand, BrownianSeriesAgreesWithItsOtherForm) {
  for (const double c : {0.5, 1.0, 1.5, 2.0, 2.2414, 3.0, 4.0}) {
    EXPECT_NEAR(BrownianStaysWithin(c), StaysWithinBySines(c), 1e-12) << c;
  }
}

TEST(WalkBand, SimultaneousFactorIsThePublishedQuantile) {
  // The known 95 % point of the maximum of |W| over [0, 1], to the four decimals it is quoted
  // with.
  EXPECT_NEAR(SimultaneousFactor95(), 2.2414, 5e-5);
  EXPECT_NEAR(StaysWithinBySines(SimultaneousFactor95()), 0.95, 1e-12);
  EXPECT_NEAR(SimultaneousHalfWidth95(400), 2.2414 * 8, 1e-3);
  EXPECT_NEAR(PointwiseHalfWidth95(400), 1.96 * 8, 1e-3);
}

// Chance-only records of `trials` trials, seeded: the share whose walk leaves each band
// somewhere.
struct Leaving {
  double simultaneous = 0;
  double pointwise = 0;
};
Leaving SimulateLeaving(std::uint64_t trials, int records, std::uint64_t seed) {
  std::mt19937_64 generator(seed);
  std::bernoulli_distribution hit(0.2);
  const double band = SimultaneousHalfWidth95(trials);
  int outside = 0, outsidePointwise = 0;
  for (int r = 0; r < records; ++r) {
    std::int64_t hits = 0;
    bool left = false, leftPointwise = false;
    for (std::uint64_t n = 1; n <= trials; ++n) {
      hits += hit(generator) ? 1 : 0;
      const double deviation = std::fabs(static_cast<double>(hits) - 0.2 * static_cast<double>(n));
      left = left || deviation > band;
      leftPointwise = leftPointwise || deviation > PointwiseHalfWidth95(static_cast<double>(n));
    }
    outside += left ? 1 : 0;
    outsidePointwise += leftPointwise ? 1 : 0;
  }
  return {static_cast<double>(outside) / records, static_cast<double>(outsidePointwise) / records};
}

TEST(WalkBand, AboutOneChanceRecordInTwentyLeavesTheSimultaneousBand) {
  // 4,000 records: the share's standard error is 0.34 %. The pointwise band, read as if it
  // held for the whole curve, is left by about half of them.
  struct Case {
    std::uint64_t trials;
    std::uint64_t seed;
  };
  for (const Case c : {Case{100, 1}, Case{400, 2}, Case{1000, 3}}) {
    const Leaving leaving = SimulateLeaving(c.trials, 4000, c.seed);
    EXPECT_GT(leaving.simultaneous, 0.035) << c.trials;
    EXPECT_LT(leaving.simultaneous, 0.062) << c.trials;
    EXPECT_GT(leaving.pointwise, 0.35) << c.trials;
  }
}

}  // namespace
}  // namespace morvane::report
