// Chi-square tables against hand-worked statistics and the classic table of critical values.
#include "report/contingency.h"

#include <gtest/gtest.h>

namespace morvane::report {
namespace {

std::vector<GroupCount> Groups(std::vector<std::uint64_t> hits, std::vector<std::uint64_t> trials) {
  std::vector<GroupCount> groups;
  for (std::size_t i = 0; i < hits.size(); ++i) {
    groups.push_back({std::to_string(i + 1), trials[i], hits[i]});
  }
  return groups;
}

TEST(ContingencyTest, UpperTailAtTheClassicCriticalValues) {
  // Critical values of the chi-square distribution at upper tails 0.05, 0.01 and 0.001.
  struct Case {
    std::uint32_t df;
    double value;
    double tail;
  };
  const Case cases[] = {
      {1, 3.841, 0.05},  {1, 6.635, 0.01},  {1, 10.828, 0.001},
      {2, 5.991, 0.05},  {2, 9.210, 0.01},  {3, 7.815, 0.05},
      {4, 9.488, 0.05},  {4, 13.277, 0.01}, {4, 18.467, 0.001},
      {16, 26.296, 0.05}, {16, 32.000, 0.01},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(ChiSquareUpperTail(c.value, c.df) / c.tail, 1.0, 2e-3) << c.df << " " << c.value;
  }
  EXPECT_EQ(ChiSquareUpperTail(0, 4), 1.0);
}

TEST(ContingencyTest, HitProportionStatistics) {
  struct Case {
    std::vector<std::uint64_t> hits, trials;
    double chiSquare;
    std::uint32_t df;
    double minExpected;
  };
  const Case cases[] = {
      // Hits 5 and 0 of 10 each: pooled 1/4; cells 2.5, 2.5, 5/6, 5/6.
      {{5, 0}, {10, 10}, 20.0 / 3, 1, 2.5},
      // Hits 3, 1, 2, 0, 4 of 10 each: pooled 1/5; cells 0.5, 0.5, 0, 2, 2 and a quarter of each.
      {{3, 1, 2, 0, 4}, {10, 10, 10, 10, 10}, 6.25, 4, 2.0},
      // Equal proportions: nothing to see.
      {{2, 2, 2}, {10, 10, 10}, 0.0, 2, 2.0},
      // A group without trials is left out: df counts the others.
      {{5, 0, 0}, {10, 0, 10}, 20.0 / 3, 1, 2.5},
  };
  for (const Case& c : cases) {
    const ProportionTest test = TestHitProportion(Groups(c.hits, c.trials));
    ASSERT_TRUE(test.chiSquare);
    EXPECT_NEAR(*test.chiSquare, c.chiSquare, 1e-12);
    EXPECT_EQ(*test.df, c.df);
    EXPECT_NEAR(*test.minExpected, c.minExpected, 1e-12);
    EXPECT_NEAR(*test.p, ChiSquareUpperTail(c.chiSquare, c.df), 1e-15);
  }
}

TEST(ContingencyTest, SparseWarningBelowFiveExpected) {
  // At one hit in five, 25 trials a group are the least that give every cell 5 expected.
  EXPECT_FALSE(TestHitProportion(Groups({5, 5, 5, 5, 5}, {25, 25, 25, 25, 25})).warning);
  const ProportionTest sparse = TestHitProportion(Groups({5, 5, 5, 5, 4}, {25, 25, 25, 25, 24}));
  ASSERT_TRUE(sparse.warning);
  EXPECT_LT(*sparse.minExpected, 5.0);
  EXPECT_NE(sparse.warning->find("4.65"), std::string::npos) << *sparse.warning;
}

TEST(ContingencyTest, TooFewGroupsGiveNoTest) {
  const ProportionTest none = TestHitProportion(Groups({0, 0}, {0, 0}));
  EXPECT_TRUE(none.rows.empty());
  EXPECT_FALSE(none.chiSquare || none.p || none.minExpected || none.warning);
  const ProportionTest one = TestHitProportion(Groups({3, 0}, {10, 0}));
  EXPECT_EQ(one.rows.size(), 1u);
  EXPECT_FALSE(one.chiSquare || one.df || one.p);
}

TEST(ContingencyTest, HolmStepDown) {
  // p 0.01, 0.04, 0.03: times 3, 1 and 2 in the order of size, kept from falling.
  ProportionTest a, b, c, untested;
  a.p = 0.01;
  b.p = 0.04;
  c.p = 0.03;
  ProportionTest* const tests[] = {&a, &b, &c, &untested};
  HolmAdjust(tests);
  EXPECT_DOUBLE_EQ(*a.pHolm, 0.03);
  EXPECT_DOUBLE_EQ(*b.pHolm, 0.06);
  EXPECT_DOUBLE_EQ(*c.pHolm, 0.06);
  EXPECT_FALSE(untested.pHolm);
  // Capped at 1.
  ProportionTest big;
  big.p = 0.6;
  ProportionTest* const pair[] = {&big, &c};
  HolmAdjust(pair);
  EXPECT_DOUBLE_EQ(*big.pHolm, 0.6);
  EXPECT_DOUBLE_EQ(*c.pHolm, 0.06);
}

TEST(ContingencyTest, UniformAndIndependence) {
  const std::uint64_t even[] = {10, 10, 10, 10, 10};
  EXPECT_EQ(*TestUniform(even).chiSquare, 0.0);
  EXPECT_EQ(*TestUniform(even).p, 1.0);
  // All 20 in one of five: expected 4 each, (16^2 + 4 * 4^2) / 4 = 80.
  const std::uint64_t lumped[] = {20, 0, 0, 0, 0};
  const ChiSquareTest test = TestUniform(lumped);
  EXPECT_DOUBLE_EQ(*test.chiSquare, 80.0);
  EXPECT_EQ(*test.df, 4u);
  const std::uint64_t empty[] = {0, 0, 0, 0, 0};
  EXPECT_FALSE(TestUniform(empty).chiSquare);

  // Perfect association of two places over 20 pairs: chi-square = n; empty rows and columns
  // are left out, so df is 1.
  SquareTable table{};
  table[0][0] = 10;
  table[3][3] = 10;
  const ChiSquareTest linked = TestIndependence(table);
  EXPECT_DOUBLE_EQ(*linked.chiSquare, 20.0);
  EXPECT_EQ(*linked.df, 1u);
  SquareTable oneRow{};
  oneRow[2][0] = 4;
  oneRow[2][1] = 7;
  EXPECT_FALSE(TestIndependence(oneRow).chiSquare);
}

}  // namespace
}  // namespace morvane::report
