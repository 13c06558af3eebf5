// The study's plan: its keys as values, read from the exact bytes the researcher wrote and
// checked key by key, each fault with a sentence of its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "record/trial_record.h"
#include "report/chance_figures.h"

namespace morvane::study {

struct Plan {
  std::string study;
  char testType = CodeOf(TestType::Clairvoyance);  // the record's code, C or P
  std::uint32_t runsPerParticipant = 1;
  std::uint32_t trialsPerRun = 25;  // 1..25
  char colour = '1';  // the record line's column 4: '1'..'3'
  char sound = '1';   // column 10: '1'..'4'
  char visual = '1';  // column 11: '1'..'4'
  std::uint64_t maxTrials = 1;
  std::vector<std::uint64_t> looks;  // ascending, each 1..maxTrials
  double stopBf = 10;                // > 1
  // The report's priors the plan names, each once, in its order; the first decides.
  std::vector<report::Prior> priors;
  bool blind = false;
};

struct PlanReading {
  Plan plan;                        // meaningful only without faults
  std::vector<std::string> faults;  // one sentence each, in key order
  [[nodiscard]] bool ok() const { return faults.empty(); }
};

// Reads and checks the plan's bytes: a UTF-8 JSON object with every key of the plan, no other
// key, and each value in its range.
[[nodiscard]] PlanReading ReadPlan(std::string_view bytes);

}  // namespace morvane::study
