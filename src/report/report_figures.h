// Every figure of a report, worked out from the counts of a finished tally.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "report/chance_figures.h"
#include "report/contingency.h"
#include "report/response_bias.h"
#include "report/run_figures.h"
#include "report/tally.h"

namespace morvane::report {

// The figures the summary screen shows for the same files, read and computed as the screen
// does: every line before a file's first character 26 an attempt, H in column 3 a hit.
struct ScreenFigures {
  std::uint64_t attempts = 0;
  std::uint64_t hits = 0;
  bool aboveChance = false;
  double binomialTail = 0;
  double chiSquare = 0;
  double significance = 0;
  const char* verdict = "";
};

// The score of one file or one stem against chance.
struct GroupChance {
  std::string name;
  ChanceFigures figures;
};

struct ReportFigures {
  const Tally& tally;
  ChanceFigures total{}, clairvoyance{}, precognition{};
  // P(this many hits or more) of a run, by its trials and hits: a run has at most 25 trials.
  std::array<std::array<double, kRunLength + 1>, kRunLength + 1> runTails{};
  [[nodiscard]] double RunPAtLeast(const RunScore& run) const {
    return runTails[run.trials][run.hits];
  }
  ProportionTest bySymbol{}, byPlace{}, byTime{};
  std::optional<double> thresholdSeconds{};
  ChiSquareTest places{}, symbols{}, serial{}, afterAnswer{};
  // The randomness checks that fail, by their JSON names: below 0.05 by Holm's rule over the
  // four, so that one chance failure in twenty checks does not cry wolf.
  std::vector<const char*> randomnessFailed{};
  // Each input, and each stem of the record lines, against chance.
  std::vector<GroupChance> byFile{}, byStem{};
  // The hit rate over the positions 1..25 of the runs, and the spread of full runs' scores.
  TrendTest positionTrend{};
  RunVarianceTest runVariance{};
  // The hits against the spreads of the targets and the answers alone.
  MatchingTest responseBias{};
  // Whether the inputs held the planned number of trials; empty without a plan.
  std::optional<bool> planReached{};
  std::optional<ScreenFigures> asScreens{};  // empty where the screen shows no test: no attempts
  // Full runs of 25 trials by their hits, 0..25.
  std::array<std::uint64_t, kRunLength + 1> runHistogram{};
  std::uint64_t fullRuns = 0;
  std::vector<CumulativePoint> cumulative{};  // the tally's points and the last trial
};

[[nodiscard]] ReportFigures ComputeFigures(const Tally& tally);

}  // namespace morvane::report
