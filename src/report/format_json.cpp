// The report as one JSON object; a figure that does not exist is null.
#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>

#include "report/formats.h"

namespace morvane::report {
namespace {

using json = nlohmann::ordered_json;

template <typename T>
json OrNull(const std::optional<T>& value) {
  return value ? json(*value) : json(nullptr);
}

// The record's chain check; `lines`, `head` and `head_line` are what the chain vouches for
// (through the last line that still matches, when it was changed).
json Chain(const std::optional<ChainVerdict>& verdict) {
  if (!verdict) return nullptr;
  json uncovered = json::array();
  for (const LineRange& range : verdict->uncovered) {
    uncovered.push_back({{"first", range.first}, {"last", range.last}});
  }
  return {{"status", std::string(ChainStatusName(verdict->status))},
          {"lines", verdict->lines},
          {"protected_from", verdict->protectedFrom},
          {"first_changed_line", OrNull(verdict->firstChangedLine)},
          {"head", verdict->head ? json(HashHex(*verdict->head)) : json(nullptr)},
          {"head_line", verdict->head ? json(verdict->headLine) : json(nullptr)},
          {"uncovered", uncovered},
          {"reason", verdict->reason.empty() ? json(nullptr) : json(verdict->reason)}};
}

json Stats(const ChanceFigures& f) {
  json ci = nullptr;
  if (f.ciLow && f.ciHigh) ci = json::array({*f.ciLow, *f.ciHigh});
  return {{"trials", f.trials},          {"hits", f.hits},
          {"hit_rate", OrNull(f.hitRate)}, {"expected_hits", f.expectedHits},
          {"z", OrNull(f.z)},            {"effect_size", OrNull(f.effectSize)},
          {"p_at_least", OrNull(f.pAtLeast)}, {"p_at_most", OrNull(f.pAtMost)},
          {"p_two_sided", OrNull(f.pTwoSided)}, {"ci95", ci},
          {"bf10", OrNull(f.bf10)}};
}

json Table(const ProportionTest& t) {
  json rows = json::array();
  for (const GroupCount& row : t.rows) {
    rows.push_back({{"name", row.name}, {"trials", row.trials}, {"hits", row.hits}});
  }
  return {{"rows", rows},         {"chi_square", OrNull(t.chiSquare)},
          {"df", OrNull(t.df)},   {"p", OrNull(t.p)},
          {"p_holm", OrNull(t.pHolm)}, {"min_expected", OrNull(t.minExpected)},
          {"warning", OrNull(t.warning)}};
}

json Test(const ChiSquareTest& t) {
  return {{"chi_square", OrNull(t.chiSquare)}, {"df", OrNull(t.df)}, {"p", OrNull(t.p)}};
}

}  // namespace

bool WriteJson(const ReportFigures& figures, const RunSupply& runs, const PieceWriter& write) {
  const Tally& tally = figures.tally;
  json inputs = json::array();
  for (const InputSummary& input : tally.Inputs()) {
    json skipped = json::array();
    for (const SkippedLine& line : input.skipped) {
      skipped.push_back({{"line", line.line}, {"reason", std::string(line.reason)}});
    }
    inputs.push_back({{"file", input.file},
                      {"lines", input.lines},
                      {"trials", input.trials},
                      {"skipped", skipped},
                      {"chain", Chain(input.chain)},
                      {"after_mark", input.afterMark},
                      {"other_line_end", input.otherLineEnd}});
  }
  json byTime = Table(figures.byTime);
  byTime["threshold_seconds"] = OrNull(figures.thresholdSeconds);
  json screens = {{"binomial_tail", nullptr},
                  {"chi_square", nullptr},
                  {"significance", nullptr},
                  {"verdict", nullptr},
                  {"attempts", 0},
                  {"hits", 0}};
  if (figures.asScreens) {
    screens = {{"binomial_tail", figures.asScreens->binomialTail},
               {"chi_square", figures.asScreens->chiSquare},
               {"significance", figures.asScreens->significance},
               {"verdict", figures.asScreens->verdict},
               {"attempts", figures.asScreens->attempts},
               {"hits", figures.asScreens->hits}};
  }
  const TallyOptions& options = tally.Options();
  const char* type = options.type == TypeFilter::All            ? "all"
                     : options.type == TypeFilter::Clairvoyance ? "C"
                                                                : "P";
  json report = {
      {"morvane_report", 1},
      {"inputs", inputs},
      {"type", type},
      {"planned_trials", OrNull(options.plannedTrials)},
      {"trials_after_plan", tally.TrialsAfterPlan()},
      {"total", Stats(figures.total)},
      {"clairvoyance", Stats(figures.clairvoyance)},
      {"precognition", Stats(figures.precognition)},
      {"runs", nullptr},
      {"by_symbol", Table(figures.bySymbol)},
      {"by_place", Table(figures.byPlace)},
      {"by_time", byTime},
      {"randomness",
       {{"places", Test(figures.places)},
        {"symbols", Test(figures.symbols)},
        {"serial", Test(figures.serial)},
        {"after_answer", Test(figures.afterAnswer)}}},
      {"as_screens", screens}};
  // The runs go out one by one as they are handed over, between the text before their place
  // and the text after it: a document tree of them all would cost many times their text.
  const std::string text = report.dump(2);
  const std::string placeholder = "\"runs\": null";
  const std::size_t at = text.find(placeholder);
  if (!write(std::string_view(text).substr(0, at)) || !write("\"runs\": [")) return false;
  std::vector<std::string> files;
  for (const InputSummary& input : tally.Inputs()) files.push_back(json(input.file).dump());
  // A run's tail is one of the few for 1 to 25 trials: each is written once.
  std::array<std::array<std::string, kRunLength + 1>, kRunLength + 1> tailTexts;
  char tailText[32];
  // Runs gather into pieces of about this size before they are written.
  constexpr std::size_t kPieceSize = 1 << 16;
  std::string piece;
  piece.reserve(kPieceSize + 256);
  bool written = true;
  bool first = true;
  const bool supplied = runs([&](const RunScore& run) {
    if (!written) return;
    std::string& tail = tailTexts[run.trials][run.hits];
    if (tail.empty()) {
      std::snprintf(tailText, sizeof tailText, "%.17g", figures.RunPAtLeast(run));
      tail = tailText;
    }
    piece += first ? "\n    {\"file\": " : ",\n    {\"file\": ";
    first = false;
    piece += files[run.input];
    // Piece by piece: no piece needs memory of its own.
    piece += ", \"first_line\": ";
    piece += std::to_string(run.firstLine);
    piece += ", \"date\": \"";
    piece += DateText(run.date);
    piece += "\", \"start\": \"";
    piece += TimeText(run.start);
    piece += "\", \"type\": \"";
    piece += CodeOf(run.type);
    piece += "\", \"trials\": ";
    piece += std::to_string(run.trials);
    piece += ", \"hits\": ";
    piece += std::to_string(run.hits);
    piece += ", \"p_at_least\": ";
    piece += tail;
    piece += '}';
    if (piece.size() >= kPieceSize) {
      written = write(piece);
      piece.clear();
    }
  });
  if (!supplied || !written) return false;
  piece += first ? "]" : "\n  ]";
  piece.append(text, at + placeholder.size());
  piece += "\n";
  return write(piece);
}

}  // namespace morvane::report
