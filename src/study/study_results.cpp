// The results through the report's own tally, figures and JSON: no statistics of its own.
#include "study/study_results.h"

#include <optional>
#include <nlohmann/json.hpp>

#include "record/trial_record.h"
#include "report/chance_figures.h"
#include "report/formats.h"
#include "report/report_figures.h"
#include "report/tally.h"
#include "study/trial_entry.h"

namespace morvane::study {
namespace {

using json = nlohmann::ordered_json;

json OrNull(const std::optional<double>& value) { return value ? json(*value) : json(nullptr); }

// The factors at the last look, null before the first look or when they are not shown:
// `bayes_factors` names each prior's BF10 (null beyond a double), as readers of the first plans
// expect; `by_prior` gives them in the report's own form, {prior, bf10, log10_bf10}. Both in the
// plan's order.
json StoppingJson(const Stopping& stopping, bool showFactors) {
  json factors = nullptr;
  json byPrior = nullptr;
  if (showFactors && stopping.lastLook) {
    factors = json::object();
    byPrior = json::array();
    for (const report::BayesFactor& factor : stopping.bayesFactors) {
      const std::string name(report::InfoOf(factor.prior).name);
      factors[name] = OrNull(factor.bf10);
      byPrior.push_back({{"prior", name}, {"bf10", OrNull(factor.bf10)}, {"log10_bf10", OrNull(factor.log10Bf10)}});
    }
  }
  return {{"looks", stopping.looks},
          {"trials", stopping.trials},
          {"next_look", stopping.nextLook ? json(*stopping.nextLook) : json(nullptr)},
          {"decision", std::string(DecisionName(stopping.decision))},
          {"last_look", stopping.lastLook ? json(*stopping.lastLook) : json(nullptr)},
          {"bayes_factors", factors},
          {"by_prior", byPrior}};
}

}  // namespace

std::string ParticipantRecordName(std::int64_t participant) {
  const RecordStem stem = ParticipantStem(participant);
  return WriterFileName(stem);
}

std::string ResultsJson(const Plan& plan, const std::vector<StoredLine>& lines,
                        const Stopping& stopping, std::uint64_t participants) {
  if (plan.blind && !stopping.Ended()) {
    json blind = {{"blind", true},
                  {"participants", participants},
                  {"trials", stopping.trials},
                  {"stopping", StoppingJson(stopping, false)}};
    return blind.dump();
  }
  // Every run is kept here and handed to the JSON in its place.
  std::vector<report::RunScore> runs;
  report::Tally tally({}, {}, [&runs](const report::RunScore& run) { runs.push_back(run); });
  std::int64_t participant = -1;
  std::uint64_t lineNumber = 0;
  for (const StoredLine& stored : lines) {
    if (stored.participant != participant) {
      if (participant >= 0) tally.EndInput();
      participant = stored.participant;
      lineNumber = 0;
      tally.BeginInput("records/" + ParticipantRecordName(participant));
    }
    ++lineNumber;
    const ParsedTrial parsed = ParseTrial(stored.line);
    if (parsed.ok()) {
      tally.AddTrial(lineNumber, parsed.trial);
    } else {
      tally.AddBadLine(lineNumber, DescribeLineFault(parsed.fault));
    }
  }
  if (participant >= 0) tally.EndInput();
  std::string text;
  // The server's own lines are record lines: any skipped one is among those the tally keeps.
  const bool written = report::WriteJson(
      report::ComputeFigures(tally),
      [&tally](std::size_t input, const report::SkippedSink& each) {
        for (const report::SkippedLine& line : tally.Inputs()[input].skipped) each(line);
        return true;
      },
      [&runs](const report::RunSink& each) {
        for (const report::RunScore& run : runs) each(run);
        return true;
      },
      [&text](std::string_view piece) {
        text.append(piece);
        return true;
      });
  json results = written ? json::parse(text) : json::object();
  results["participants"] = participants;
  results["stopping"] = StoppingJson(stopping, true);
  return results.dump();
}

}  // namespace morvane::study
