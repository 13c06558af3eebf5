// The hit-proportion test on worked tables; the significances are the chi-square
// distribution function in closed form (four degrees: 1 - e^(-x/2) (1 + x/2); one: erf).
#include "analysis/hit_proportion.h"

#include <vector>

#include <gtest/gtest.h>

#include "machine/program_exit.h"

namespace morvane {
namespace {

TEST(ScreenSignificanceTest, TooFewDegreesOfFreedomEndTheProgram) {
  for (const double degrees : {0.49, 0.0, -1.0}) {
    try {
      (void)ScreenSignificance(3.0, degrees);
      ADD_FAILURE() << "no end of program for " << degrees;
    } catch (const ProgramExit& exit) {
      EXPECT_EQ(exit.code, 0) << degrees;
    }
  }
  EXPECT_NO_THROW((void)ScreenSignificance(3.0, 0.5));
}

TEST(HitProportionTest, WorkedTables) {
  const struct {
    const char* what;
    std::vector<std::uint32_t> hits, trials;
    double chiSquare, significance;
  } cases[] = {
      {"five symbols, 3 1 2 0 4 of 10", {3, 1, 2, 0, 4}, {10, 10, 10, 10, 10}, 6.25, 0.8187601},
      {"short against long, 5 and 0 of 10", {5, 0}, {10, 10}, 20.0 / 3, 0.9901767},
      {"equal proportions", {2, 2, 2, 2, 2}, {10, 10, 10, 10, 10}, 0, 0},
      {"every trial a hit", {3, 4, 5, 6, 7}, {3, 4, 5, 6, 7}, 0, 0},
      {"no hit at all", {0, 0, 0, 0, 0}, {3, 4, 5, 6, 7}, 0, 0},
      // Tested against the pooled 6 in 40, the empty category adding nothing: 200 / 51.
      {"a category with no trials", {3, 1, 2, 0, 0}, {10, 10, 10, 10, 0}, 200.0 / 51, 0.5832756},
      {"no trials at all", {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, 0, 0},
      {"no trials by times", {0, 0}, {0, 0}, 0, 0},
  };
  for (const auto& c : cases) {
    const HitProportionResult result = HitProportionTest(c.hits, c.trials);
    EXPECT_NEAR(result.chiSquare, c.chiSquare, 1e-9) << c.what;
    EXPECT_NEAR(result.significance, c.significance, 1e-5) << c.what;
  }
}

TEST(HitProportionTest, CountsBeyondSixteenBitsDoNotWrap) {
  // 70000 trials per place: 16-bit totals would wrap and move the pooled proportion.
  const std::vector<std::uint32_t> hits = {14000, 14000, 14000, 14000, 28000};
  const std::vector<std::uint32_t> trials = {70000, 70000, 70000, 70000, 70000};
  // Pooled 0.24: hit cells 4 x 2800^2 / 16800 + 11200^2 / 16800, miss cells the same over 53200.
  const double expected = (4 * 2800.0 * 2800 + 11200.0 * 11200) * (1 / 16800.0 + 1 / 53200.0);
  EXPECT_NEAR(HitProportionTest(hits, trials).chiSquare, expected, 1e-6);
}

}  // namespace
}  // namespace morvane
