// The matching test against every shuffle of small records, and chance-only studies whose
// targets and answers both favour one place.
#include "report/response_bias.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "report/chance_figures.h"

namespace morvane::report {
namespace {

SquareTable TableOf(const std::vector<int>& targets, const std::vector<int>& answers) {
  SquareTable table{};
  for (std::size_t i = 0; i < targets.size(); ++i) {
    ++table[static_cast<std::size_t>(targets[i])][static_cast<std::size_t>(answers[i])];
  }
  return table;
}

TEST(ResponseBias, MatchesEveryShuffleOfASmallRecord) {
  // Nine trials: every order of the targets against the answers, counted one by one.
  const std::vector<int> answers{0, 0, 0, 0, 1, 1, 2, 3, 4};
  std::vector<int> targets{0, 0, 0, 1, 1, 2, 2, 3, 4};
  const std::vector<int> observed{0, 0, 0, 1, 1, 2, 4, 3, 2};  // 5 hits
  std::sort(targets.begin(), targets.end());
  double orders = 0, atLeast = 0, atMost = 0, sum = 0, squares = 0;
  do {
    int hits = 0;
    for (std::size_t i = 0; i < answers.size(); ++i) hits += targets[i] == answers[i] ? 1 : 0;
    orders += 1;
    sum += hits;
    squares += hits * hits;
    atLeast += hits >= 5 ? 1 : 0;
    atMost += hits <= 5 ? 1 : 0;
  } while (std::next_permutation(targets.begin(), targets.end()));
  const double mean = sum / orders;
  const double sd = std::sqrt(squares / orders - mean * mean);

  const MatchingTest test = TestMatching(TableOf(observed, answers), 200000);
  EXPECT_EQ(test.trials, 9u);
  EXPECT_EQ(test.hits, 5u);
  EXPECT_NEAR(*test.expectedHits, mean, 1e-12);
  EXPECT_NEAR(*test.z, (5 - mean) / sd, 1e-9);
  // Drawn p against exact p: within four standard errors of 200,000 draws.
  const double exactAtLeast = atLeast / orders, exactAtMost = atMost / orders;
  EXPECT_NEAR(*test.pAtLeast, exactAtLeast, 4 * std::sqrt(exactAtLeast / 200000));
  EXPECT_NEAR(*test.pAtMost, exactAtMost, 4 * std::sqrt((1 - exactAtMost) / 200000));
  EXPECT_EQ(test.permutations, 200000u);
}

TEST(ResponseBias, TheSameCountsGiveTheSameP) {
  SquareTable table{};
  for (std::size_t i = 0; i < 5; ++i) {
    for (std::size_t j = 0; j < 5; ++j) table[i][j] = 40 + 7 * i + 3 * j + (i == j ? 9 : 0);
  }
  EXPECT_EQ(TestMatching(table).pAtLeast, TestMatching(table).pAtLeast);
  const MatchingTest none = TestMatching(SquareTable{});
  EXPECT_FALSE(none.expectedHits || none.z || none.pAtLeast || none.pAtMost);
}

TEST(ResponseBias, HoldsItsLevelWhereTargetsAndAnswersFavourOnePlace) {
  // Place 3 drawn with probability 0.28 and answered with 0.40, the rest evenly, with no link
  // between them: 22 % hits by chance. The exact test against one in five finds an effect in
  // most such studies; the matching test in about 5 %.
  std::mt19937_64 generator(11);
  std::discrete_distribution<int> target({0.18, 0.18, 0.28, 0.18, 0.18});
  std::discrete_distribution<int> answer({0.15, 0.15, 0.40, 0.15, 0.15});
  constexpr int kStudies = 1000;
  constexpr std::uint64_t kTrials = 2000;
  int matchingFinds = 0, binomialFinds = 0;
  for (int study = 0; study < kStudies; ++study) {
    SquareTable table{};
    std::uint64_t hits = 0;
    for (std::uint64_t t = 0; t < kTrials; ++t) {
      const int a = answer(generator), b = target(generator);
      ++table[static_cast<std::size_t>(b)][static_cast<std::size_t>(a)];
      hits += a == b ? 1 : 0;
    }
    const MatchingTest test = TestMatching(table, 199, static_cast<std::uint64_t>(study));
    matchingFinds += *test.pAtLeast <= 0.05 ? 1 : 0;
    binomialFinds += BinomialAtLeast(kTrials, hits) <= 0.05 ? 1 : 0;
  }
  // 1,000 studies: the share's standard error near 5 % is 0.7 %.
  EXPECT_GT(matchingFinds, 30);
  EXPECT_LT(matchingFinds, 72);
  EXPECT_GT(binomialFinds, 500);
}

TEST(ResponseBias, TheNormalFormAgreesWithTheDrawsOnALargeRecord) {
  // 50,000 trials, place 3 favoured by both: the report's normal form against 20,000 draws.
  SquareTable table{};
  const double target[] = {0.18, 0.18, 0.28, 0.18, 0.18};
  const double answer[] = {0.15, 0.15, 0.40, 0.15, 0.15};
  for (std::size_t i = 0; i < 5; ++i) {
    for (std::size_t j = 0; j < 5; ++j) {
      table[i][j] = static_cast<std::uint64_t>(std::llround(50000 * target[i] * answer[j]));
    }
  }
  table[2][2] += 60;  // about 2.2 sd above what the spreads give
  const MatchingTest drawn = TestMatching(table, 20000);
  const MatchingTest normal = TestMatchingInNormalForm(table);
  EXPECT_EQ(normal.expectedHits, drawn.expectedHits);
  EXPECT_EQ(normal.permutations, 0u);
  EXPECT_NEAR(*normal.pAtLeast, *drawn.pAtLeast, 4 * std::sqrt(*drawn.pAtLeast / 20000));
  EXPECT_NEAR(*normal.pAtMost, *drawn.pAtMost, 4 * std::sqrt((1 - *drawn.pAtMost) / 20000));
  EXPECT_EQ(TestMatchingForReport(table).permutations, 0u);
  SquareTable small{};
  small[0][0] = kMatchingDrawnUpTo;
  EXPECT_EQ(TestMatchingForReport(small).permutations, kMatchingPermutations);
}

TEST(ResponseBias, TheNormalFormHoldsItsLevelToo) {
  std::mt19937_64 generator(12);
  std::discrete_distribution<int> target({0.18, 0.18, 0.28, 0.18, 0.18});
  std::discrete_distribution<int> answer({0.15, 0.15, 0.40, 0.15, 0.15});
  int finds = 0;
  for (int study = 0; study < 1000; ++study) {
    SquareTable table{};
    for (int t = 0; t < 20000; ++t) {
      ++table[static_cast<std::size_t>(target(generator))][static_cast<std::size_t>(answer(generator))];
    }
    finds += *TestMatchingInNormalForm(table).pAtLeast <= 0.05 ? 1 : 0;
  }
  EXPECT_GT(finds, 30);
  EXPECT_LT(finds, 72);
}

}  // namespace
}  // namespace morvane::report
