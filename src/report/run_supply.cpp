// A second reading for the runs and skipped lines a tally did not keep, checked against the first
// reading's counts.
#include "report/run_supply.h"

namespace morvane::report {
namespace {

// The message when `again` did not count what `first` did, naming the first input that differs.
std::optional<std::string> Disagreement(const Tally& first, const Tally& again) {
  for (std::size_t i = 0; i < first.Inputs().size(); ++i) {
    const InputSummary& before = first.Inputs()[i];
    const InputSummary& after = again.Inputs()[i];
    if (before.lines != after.lines || before.trials != after.trials ||
        before.skippedLines != after.skippedLines) {
      return before.file + ": changed while the report read it";
    }
  }
  if (again.hits != first.hits || again.RunCount() != first.RunCount()) {
    return "the inputs changed while the report read them";
  }
  return std::nullopt;
}

}  // namespace

RunSupply SupplyRuns(const Tally& tally, const std::vector<std::string>& files,
                     BadLines badLines, std::optional<std::string>& failure) {
  if (tally.AllRunsKept()) {
    return [&tally](const RunSink& each) {
      for (const RunScore& run : tally.KeptRuns()) each(run);
      return true;
    };
  }
  return [&tally, &files, badLines, &failure](const RunSink& each) {
    TallyOptions options = tally.Options();
    options.keptRuns = 0;
    Tally again(options, {}, each);
    failure = ReadInputs(files, badLines, again);
    if (!failure) failure = Disagreement(tally, again);
    return !failure;
  };
}

SkippedSupply SupplySkipped(const Tally& tally, const std::vector<std::string>& files,
                            BadLines badLines, std::optional<std::string>& failure) {
  return [&tally, &files, badLines, &failure](std::size_t input, const SkippedSink& each) {
    const InputSummary& first = tally.Inputs()[input];
    if (first.skipped.size() == first.listedSkippedLines) {
      for (const SkippedLine& line : first.skipped) each(line);
      return true;
    }
    // One file alone counts other trials under a plan; its lines and skipped lines are its own.
    TallyOptions options = tally.Options();
    options.keptRuns = 0;
    options.keptSkippedLines = 0;
    Tally again(options, {}, {}, each);
    failure = ReadInputs({files[input]}, badLines, again);
    if (!failure) {
      const InputSummary& after = again.Inputs()[0];
      if (after.lines != first.lines || after.skippedLines != first.skippedLines) {
        failure = first.file + ": changed while the report read it";
      }
    }
    return !failure;
  };
}

}  // namespace morvane::report
