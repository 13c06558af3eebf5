// The results through the report's own tally, figures and JSON: no statistics of its own.
#include "study/study_results.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "record/trial_record.h"
#include "report/formats.h"
#include "report/report_figures.h"
#include "report/tally.h"
#include "study/trial_entry.h"

namespace morvane::study {
namespace {

using json = nlohmann::ordered_json;

json StoppingJson(const Plan& plan, const Stopping& stopping, bool showFactors) {
  json factors = nullptr;
  if (showFactors && stopping.bf10) {
    factors = json::object();
    for (const std::string& prior : plan.priors) {
      factors[prior] = std::isfinite(*stopping.bf10) ? json(*stopping.bf10) : json(nullptr);
    }
  }
  return {{"looks", stopping.looks},
          {"trials", stopping.trials},
          {"next_look", stopping.nextLook ? json(*stopping.nextLook) : json(nullptr)},
          {"decision", std::string(DecisionName(stopping.decision))},
          {"last_look", stopping.lastLook ? json(*stopping.lastLook) : json(nullptr)},
          {"bayes_factors", factors}};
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
                  {"stopping", StoppingJson(plan, stopping, false)}};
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
  results["stopping"] = StoppingJson(plan, stopping, true);
  return results.dump();
}

}  // namespace morvane::study
