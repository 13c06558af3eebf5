// From counts to figures: tails, tables with Holm's adjustment, randomness, the screens' view.
#include "report/report_figures.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "stats/summary_figures.h"

namespace morvane::report {
namespace {

// Level for the randomness checks taken together; Holm's rule below splits it among those that
// have a p.
constexpr double kRandomnessLevel = 0.05;

}  // namespace

// Works in stages whose order matters: the three hit tables are tested before their joint
// adjustment, and the four randomness tests before their p values are ranked. With no trials,
// thresholdSeconds stays empty.
ReportFigures ComputeFigures(const Tally& tally) {
  // The result holds a reference to the tally, not a copy, so the tally must outlive the returned
  // figures.
  ReportFigures figures{.tally = tally};
  figures.total = ComputeChanceFigures(tally.trials[0], tally.hits[0]);
  figures.clairvoyance = ComputeChanceFigures(tally.trials[1], tally.hits[1]);
  figures.precognition = ComputeChanceFigures(tally.trials[2], tally.hits[2]);

  // Impossible entries, with more hits than trials, and the row for zero trials keep their initial
  // 0.
  for (std::uint32_t trials = 1; trials <= kRunLength; ++trials) {
    for (std::uint32_t hits = 0; hits <= trials; ++hits) {
      figures.runTails[trials][hits] = BinomialAtLeast(trials, hits);
    }
  }
  figures.runHistogram = tally.FullRunsByHits();
  for (const std::uint64_t runs : figures.runHistogram) figures.fullRuns += runs;

  figures.bySymbol = TestHitProportion(tally.bySymbol);
  figures.byPlace = TestHitProportion(tally.byPlace);
  std::array<GroupCount, 2> byTime{GroupCount{"shorter", 0, 0}, GroupCount{"longer", 0, 0}};
  // Guards the division by the trial count; without trials both time groups stay at zero.
  if (tally.trials[0] > 0) {
    // Half the mean elapsed time, as on the detailed screen; a time equal to it is short.
    const double threshold =
        static_cast<double>(tally.elapsedSum) / static_cast<double>(tally.trials[0]) / 2;
    figures.thresholdSeconds = threshold;
    for (std::size_t t = 0; t < tally.trialsByElapsed.size(); ++t) {
      // With 300 trials and 1800 seconds in all, the mean is 6 and the threshold 3, so times 0 to
      // 3 count as shorter and 4 upwards as longer.
      GroupCount& group = static_cast<double>(t) <= threshold ? byTime[0] : byTime[1];
      group.trials += tally.trialsByElapsed[t];
      group.hits += tally.hitsByElapsed[t];
    }
  }
  figures.byTime = TestHitProportion(byTime);
  // The three tables form one family, passed by pointer so that the adjustment lands in the
  // figures themselves.
  ProportionTest* const tables[] = {&figures.bySymbol, &figures.byPlace, &figures.byTime};
  HolmAdjust(tables);

  figures.places = TestUniform(tally.targetPlaces);
  figures.symbols = TestUniform(tally.targetSymbols);
  figures.serial = TestIndependence(tally.serial);
  figures.afterAnswer = TestIndependence(tally.afterAnswer);
  {
    struct Check {
      const char* name;
      const ChiSquareTest* test;
    };
    std::vector<Check> checks;
    for (const Check check : {Check{"places", &figures.places}, Check{"symbols", &figures.symbols},
                              Check{"serial", &figures.serial},
                              Check{"after_answer", &figures.afterAnswer}}) {
      // A test without a p value is left out, which also lowers m and so loosens the limits for
      // the rest.
      if (check.test->p) checks.push_back(check);
    }
    std::stable_sort(checks.begin(), checks.end(),
                     [](const Check& a, const Check& b) { return *a.test->p < *b.test->p; });
    // Holm's step-down rule: the i-th smallest p fails while it is below 0.05 / (m - i).
    for (std::size_t i = 0; i < checks.size(); ++i) {
      // With four checks the limits are 0.0125, 0.0167, 0.025 and 0.05. For p values 0.004, 0.02,
      // 0.024 and 0.5 only the first fails: 0.02 stops the loop, so 0.024 is not listed although
      // it is below its own limit.
      if (*checks[i].test->p >= kRandomnessLevel / static_cast<double>(checks.size() - i)) break;
      figures.randomnessFailed.push_back(checks[i].name);
    }
  }
  figures.responseBias = TestMatchingForReport(tally.targetByAnswer);
  for (const InputSummary& input : tally.Inputs()) {
    figures.byFile.push_back({input.file, ComputeChanceFigures(input.trials, input.hits)});
  }
  for (const GroupCount& stem : tally.byStem) {
    figures.byStem.push_back({stem.name, ComputeChanceFigures(stem.trials, stem.hits)});
  }
  figures.positionTrend = TestTrend(tally.byPosition);
  figures.runVariance = TestRunVariance(tally.FullRunsByHits());
  if (tally.Options().plannedTrials) {
    figures.planReached = tally.trials[0] >= *tally.Options().plannedTrials;
  }

  std::uint64_t attempts = 0, screenHits = 0;
  for (const InputSummary& input : tally.Inputs()) {
    attempts += input.screenAttempts;
    screenHits += input.screenHits;
  }
  // The screen's computation is given 32-bit counts; a larger total leaves asScreens empty instead
  // of being truncated by the cast.
  if (attempts > 0 && attempts <= std::numeric_limits<std::uint32_t>::max()) {
    const SummaryFigures screen = ComputeSummaryFigures(static_cast<std::uint32_t>(attempts),
                                                        static_cast<std::uint32_t>(screenHits));
    figures.asScreens = ScreenFigures{attempts, screenHits, screen.aboveChance,
                                      screen.probability, screen.chiSquare, screen.significance,
                                      screen.aboveChance ? "ESP" : "Psi-missing"};
  }

  const std::uint64_t trials = tally.trials[0];

  figures.cumulative = tally.cumulative;
  // Closes the curve at the last trial without doubling a point: if the last point is at 100 of
  // 130 trials, one at 130 is added; if it is already at 130, none is.
  if (trials > 0 && (figures.cumulative.empty() || figures.cumulative.back().trial != trials)) {
    figures.cumulative.push_back({trials, static_cast<std::int64_t>(tally.hits[0])});
  }
  return figures;
}

}  // namespace morvane::report
