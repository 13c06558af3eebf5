// The stopping rule over the report's own Bayes factors: nothing here computes a statistic.
#include "study/stopping.h"

#include <algorithm>

#include "report/chance_figures.h"

namespace morvane::study {

std::string_view DecisionName(Decision decision) {
  switch (decision) {
    case Decision::Continue: return "continue";
    case Decision::StopEffect: return "stop-effect";
    case Decision::StopNull: return "stop-null";
    case Decision::MaxReached: return "max-reached";
  }
  return "continue";
}

namespace {

// The decision of one factor at a look. The report leaves out a factor beyond a double's range
// and gives 0 below it: the one is above any bound, the other's BF01 too. BF01 is compared as
// 1 / stop_bf, as the rule always was, so that a study begun before reads the same.
Decision DecisionOf(const report::BayesFactor& factor, double stopBf) {
  if (!factor.bf10) return Decision::StopEffect;
  const double bf10 = *factor.bf10;
  if (bf10 >= stopBf) return Decision::StopEffect;
  if (bf10 <= 1 / stopBf) return Decision::StopNull;  // BF01 >= stop_bf
  return Decision::Continue;
}

}  // namespace

Stopping ReadStoppingRule(const Plan& plan, std::string_view hitsInLogOrder) {
  Stopping stopping;
  stopping.looks = plan.looks;
  stopping.trials = hitsInLogOrder.size();
  std::uint64_t hits = 0;
  std::uint64_t counted = 0;
  for (const std::uint64_t look : plan.looks) {
    if (look > stopping.trials) {
      stopping.nextLook = look;
      break;
    }
    for (; counted < look; ++counted) hits += hitsInLogOrder[counted] == '1' ? 1 : 0;
    stopping.lastLook = look;
    stopping.bayesFactors.clear();
    for (const report::Prior prior : plan.priors) {
      stopping.bayesFactors.push_back(report::ComputeBayesFactor(prior, look, hits));
    }
    if (stopping.bayesFactors.empty()) continue;  // only a plan made in code names none
    const Decision decision = DecisionOf(stopping.bayesFactors.front(), plan.stopBf);
    if (decision != Decision::Continue) {
      stopping.decision = decision;
      return stopping;
    }
  }
  if (stopping.trials >= plan.maxTrials) stopping.decision = Decision::MaxReached;
  return stopping;
}

EndRule EndRuleOf(const Plan& plan) {
  return {[plan](std::uint64_t trials) {
            return trials >= plan.maxTrials ||
                   std::binary_search(plan.looks.begin(), plan.looks.end(), trials);
          },
          [plan](std::string_view hits) { return ReadStoppingRule(plan, hits).Ended(); }};
}

}  // namespace morvane::study
