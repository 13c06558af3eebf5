// The stopping rule over the report's own Bayes factor: nothing here computes a statistic.
#include "study/stopping.h"

#include <algorithm>
#include <limits>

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
    const report::ChanceFigures figures = report::ComputeChanceFigures(look, hits);
    // The report leaves out a factor beyond a double's range: then it is that large.
    const double bf10 = figures.bf10.value_or(std::numeric_limits<double>::infinity());
    stopping.lastLook = look;
    stopping.bf10 = bf10;
    if (bf10 >= plan.stopBf) {
      stopping.decision = Decision::StopEffect;
      return stopping;
    }
    if (bf10 <= 1 / plan.stopBf) {
      stopping.decision = Decision::StopNull;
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
