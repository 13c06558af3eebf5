// The trend and run-variance tests against R's documented example and closed forms.
#include "report/run_figures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace morvane::report {
namespace {

TEST(RunFigures, TrendMatchesRsPropTrendTest) {
  // R's example: prop.trend.test(c(83, 90, 129, 70), c(86, 93, 136, 82)) gives X-squared =
  // 8.2249, df = 1, p-value = 0.004132; the hit rate falls from group to group.
  const std::vector<GroupCount> groups{{"1", 86, 83}, {"2", 93, 90}, {"3", 136, 129}, {"4", 82, 70}};
  const TrendTest test = TestTrend(groups);
  EXPECT_NEAR(*test.chiSquare, 8.2249, 5e-5);
  EXPECT_NEAR(*test.p, 0.004132, 5e-7);
  EXPECT_LT(*test.z, 0);
}

TEST(RunFigures, TrendNeedsTwoGroupsAndBothOutcomes) {
  EXPECT_FALSE(TestTrend(std::vector<GroupCount>{{"1", 10, 3}, {"2", 0, 0}}).p);
  EXPECT_FALSE(TestTrend(std::vector<GroupCount>{{"1", 10, 0}, {"2", 10, 0}}).p);
  // Equal rates: no trend at all.
  const TrendTest flat = TestTrend(std::vector<GroupCount>{{"1", 10, 2}, {"2", 20, 4}, {"3", 5, 1}});
  EXPECT_NEAR(*flat.z, 0, 1e-12);
  EXPECT_NEAR(*flat.p, 1, 1e-12);
}

TEST(RunFigures, RunVarianceAgainstTheBinomialsFour) {
  // Two runs of 2 and 8 hits: mean 5, variance 18, 18 / 4 = 4.5 times the binomial's; the
  // dispersion statistic 18 / 4 on 1 df has the upper tail erfc(sqrt(4.5 / 2)).
  std::array<std::uint64_t, kRunLength + 1> runs{};
  runs[2] = 1;
  runs[8] = 1;
  const RunVarianceTest test = TestRunVariance(runs);
  EXPECT_EQ(test.runs, 2u);
  EXPECT_DOUBLE_EQ(*test.mean, 5.0);
  EXPECT_DOUBLE_EQ(*test.variance, 18.0);
  EXPECT_DOUBLE_EQ(test.binomialVariance, 4.0);
  EXPECT_DOUBLE_EQ(*test.ratio, 4.5);
  EXPECT_EQ(*test.df, 1u);
  EXPECT_NEAR(*test.p, 2 * std::erfc(std::sqrt(4.5 / 2)), 1e-12);
  // Runs that all score alike are too even: the lower tail, 0 on 9 df.
  std::array<std::uint64_t, kRunLength + 1> even{};
  even[5] = 10;
  EXPECT_NEAR(*TestRunVariance(even).p, 0, 1e-12);
  std::array<std::uint64_t, kRunLength + 1> one{};
  one[5] = 1;
  EXPECT_FALSE(TestRunVariance(one).p);
}

}  // namespace
}  // namespace morvane::report
