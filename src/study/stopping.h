// The plan's stopping rule, read at each look: the Bayes factor over the first trials of the
// log up to the look against the plan's bound, for an effect and for none.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "report/chance_figures.h"
#include "study/plan.h"
#include "study/study_store.h"

namespace morvane::study {

enum class Decision { Continue, StopEffect, StopNull, MaxReached };

// "continue", "stop-effect", "stop-null", "max-reached".
[[nodiscard]] std::string_view DecisionName(Decision decision);

struct Stopping {
  std::vector<std::uint64_t> looks;  // the plan's
  std::uint64_t trials = 0;          // stored trials
  std::optional<std::uint64_t> nextLook;  // the first look not yet reached
  Decision decision = Decision::Continue;
  // The look the decision was read at (the last look reached), and there the factor of each of
  // the plan's priors, in its order, the first the one that decided; both empty before the
  // first look.
  std::optional<std::uint64_t> lastLook;
  std::vector<report::BayesFactor> bayesFactors;
  [[nodiscard]] bool Ended() const { return decision != Decision::Continue; }
};

// Reads the rule over the hits of the stored trials in the order of the log ('1' a hit, '0' a
// miss). The first look at which the first prior's BF10 >= stop_bf or BF01 >= stop_bf decides;
// else the study ends once max_trials are stored.
[[nodiscard]] Stopping ReadStoppingRule(const Plan& plan, std::string_view hitsInLogOrder);

// The plan's rule as a store reads it while storing trials: at each look and at max_trials.
[[nodiscard]] EndRule EndRuleOf(const Plan& plan);

}  // namespace morvane::study
