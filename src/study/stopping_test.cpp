// The stopping rule at its looks, against Bayes factors worked out apart (BF10 = 1 / ((n + 1)
// C(n, k) 0.2^k 0.8^(n - k)) for k hits in n, in Python), and its refusal to read between looks.
#include "study/stopping.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace morvane::study {
namespace {

// n trials of which the first `hits` are hits.
std::string Hits(std::size_t n, std::size_t hits) {
  return std::string(hits, '1') + std::string(n - hits, '0');
}

Plan RulePlan() {
  Plan plan;
  plan.looks = {10, 50, 100};
  plan.stopBf = 10;
  plan.maxTrials = 200;
  plan.priors = {"uniform"};
  return plan;
}

TEST(StoppingRule, ReadsTheBayesFactorAtEachLookOnly) {
  struct Case {
    const char* what;
    std::string hits;
    Decision decision;
    std::optional<std::uint64_t> lastLook, nextLook;
    std::optional<double> bf10;
  };
  const Case cases[] = {
      {"no trial", "", Decision::Continue, {}, 10, {}},
      {"nine hits in nine, before the first look", Hits(9, 9), Decision::Continue, {}, 10, {}},
      {"ten hits in ten", Hits(10, 10), Decision::StopEffect, 10, {}, 887784.0909090905},
      {"two in ten", Hits(10, 2), Decision::Continue, 10, 50, 0.3010335594716696},
      {"ten in fifty", Hits(10, 2) + Hits(40, 8), Decision::Continue, 50, 100,
       0.14023732405197215},
      {"twenty in fifty", Hits(10, 2) + Hits(40, 18), Decision::StopEffect, 50, 100,
       32.05089195839598},
      {"twenty in a hundred: BF01 10.03", Hits(10, 2) + Hits(40, 8) + Hits(50, 10),
       Decision::StopNull, 100, {}, 0.09970764029132752},
      {"twenty-two in a hundred: BF01 8.57", Hits(10, 2) + Hits(40, 8) + Hits(50, 12),
       Decision::Continue, 100, {}, 0.11662007547998307},
      {"two hundred, no look decided", Hits(10, 2) + Hits(40, 8) + Hits(50, 12) + Hits(100, 100),
       Decision::MaxReached, 100, {}, 0.11662007547998307},
      // Ten hits in the first ten decide there, whatever follows.
      {"an early effect", Hits(10, 10) + Hits(90, 0), Decision::StopEffect, 10, {},
       887784.0909090905},
  };
  for (const Case& c : cases) {
    const Stopping stopping = ReadStoppingRule(RulePlan(), c.hits);
    EXPECT_EQ(stopping.decision, c.decision) << c.what;
    EXPECT_EQ(stopping.trials, c.hits.size()) << c.what;
    EXPECT_EQ(stopping.lastLook, c.lastLook) << c.what;
    if (c.decision == Decision::Continue) {
      EXPECT_EQ(stopping.nextLook, c.nextLook) << c.what;
    }
    ASSERT_EQ(stopping.bf10.has_value(), c.bf10.has_value()) << c.what;
    if (c.bf10) {
      EXPECT_NEAR(*stopping.bf10 / *c.bf10, 1, 1e-9) << c.what;
    }
    EXPECT_EQ(stopping.Ended(), c.decision != Decision::Continue) << c.what;
  }
  EXPECT_EQ(DecisionName(Decision::StopNull), "stop-null");
  EXPECT_EQ(DecisionName(Decision::MaxReached), "max-reached");
}

}  // namespace
}  // namespace morvane::study
