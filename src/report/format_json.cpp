// The report as one JSON object; a figure that does not exist is null.
#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <string_view>
#include <utility>
#include <vector>

#include "report/chain_words.h"
#include "report/formats.h"

namespace morvane::report {
namespace {

using json = nlohmann::ordered_json;

// Writes the report in two stages. Small functions turn the parts of ReportFigures into ordered
// JSON values, with OrNull giving null for an empty optional, and WriteJson joins them into a
// document whose long lists, the skipped lines and the runs, are only null placeholders. That
// document is dumped to text and walked from front to back: the text between placeholders is
// copied into a buffer, each list is written by hand in its place, and full buffers go to the
// writer. The walk relies on keys keeping their insertion order, with the inputs ahead of the
// runs.
template <typename T>
json OrNull(const std::optional<T>& value) {
  return value ? json(*value) : json(nullptr);
}

// The record's chain check; `lines`, `head` and `head_line` are what the chain vouches for
// (through the last line that still matches, when it was changed). A chain file that cannot be
// read has the status "unreadable" and the reason.
json Chain(const InputSummary& input) {
  const std::optional<ChainVerdict>& verdict = input.chain;
  // Tested before the verdict, so an unreadable chain file is reported as such whether or not a
  // verdict is present.
  if (input.chainUnreadable) {
    // Its state is all there is to say: the other keys as for a chain that vouches for nothing.
    return {{"status", "unreadable"},   {"lines", 0},
            {"protected_from", 1},      {"first_changed_line", nullptr},
            {"head", nullptr},          {"head_line", nullptr},
            {"uncovered", json::array()}, {"reason", *input.chainUnreadable},
            {"version", nullptr},       {"first_form_through", nullptr},
            {"unwritten_line", nullptr}, {"lines_beyond", 0},
            {"proves", nullptr},        {"does_not_prove", ChainDoesNotProve()}};
  }
  // Without a verdict the whole value is null, not an object of nulls.
  if (!verdict) return nullptr;
  // Made an array explicitly, so that no ranges give [] and not null.
  json uncovered = json::array();
  for (const LineRange& range : verdict->uncovered) {
    uncovered.push_back({{"first", range.first}, {"last", range.last}});
  }
  // The keys and their order match the unreadable branch above; a key added to one belongs in the
  // other too. headLine and firstFormThrough are not optional, so a missing head decides the null
  // for the first and the value 0 for the second.
  return {{"status", std::string(ChainStatusName(verdict->status))},
          {"lines", verdict->lines},
          {"protected_from", verdict->protectedFrom},
          {"first_changed_line", OrNull(verdict->firstChangedLine)},
          {"head", verdict->head ? json(HashHex(*verdict->head)) : json(nullptr)},
          {"head_line", verdict->head ? json(verdict->headLine) : json(nullptr)},
          {"uncovered", uncovered},
          {"reason", verdict->reason.empty() ? json(nullptr) : json(verdict->reason)},
          {"version", static_cast<int>(verdict->version)},
          {"first_form_through",
           verdict->firstFormThrough > 0 ? json(verdict->firstFormThrough) : json(nullptr)},
          {"unwritten_line", OrNull(verdict->unwrittenLine)},
          {"lines_beyond", verdict->linesBeyond},
          {"proves", ChainProves(verdict->version)},
          {"does_not_prove", ChainDoesNotProve()}};
}

// One entry per prior; `bf10` null beyond a double's range, `log10_bf10` null only without
// trials (or below a double's range, where `bf10` is 0).
json BayesFactors(const ChanceFigures& f) {
  json factors = json::array();
  // Names and factors are paired by index, so bayesFactors must be in the order of kPriors.
  for (std::size_t i = 0; i < kPriors.size(); ++i) {
    const BayesFactor& factor = f.bayesFactors[i];
    factors.push_back({{"prior", std::string(kPriors[i].name)},
                       {"bf10", OrNull(factor.bf10)},
                       {"log10_bf10", OrNull(factor.log10Bf10)}});
  }
  return factors;
}

json ByReason(const InputSummary& input) {
  // Stays an empty array when the input has no skipped lines.
  json reasons = json::array();
  for (const ReasonCount& count : input.skippedByReason) {
    reasons.push_back({{"reason", std::string(count.reason)},
                       {"lines", count.lines},
                       {"first_line", count.firstLine}});
  }
  return reasons;
}

json Stats(const ChanceFigures& f) {
  json ci = nullptr;
  // The interval is written only when both ends exist, never as half a pair.
  if (f.ciLow && f.ciHigh) ci = json::array({*f.ciLow, *f.ciHigh});
  return {{"trials", f.trials},          {"hits", f.hits},
          {"hit_rate", OrNull(f.hitRate)}, {"expected_hits", f.expectedHits},
          {"z", OrNull(f.z)},            {"effect_size", OrNull(f.effectSize)},
          {"p_at_least", OrNull(f.pAtLeast)}, {"p_at_most", OrNull(f.pAtMost)},
          {"p_two_sided", OrNull(f.pTwoSided)}, {"ci95", ci},
          {"bf10", OrNull(f.bf10)}, {"log10_bf10", OrNull(f.log10Bf10)},
          {"bayes_factors", BayesFactors(f)}};
}

json Table(const ProportionTest& t) {
  json rows = json::array();
  for (const GroupCount& row : t.rows) {
    rows.push_back({{"name", row.name}, {"trials", row.trials}, {"hits", row.hits}});
  }
  // The nulls are independent of each other. When TestHitProportion finds one group with trials,
  // rows and min_expected have values while chi_square, df and p are null; p_holm stays null until
  // HolmAdjust has set it.
  return {{"rows", rows},         {"chi_square", OrNull(t.chiSquare)},
          {"df", OrNull(t.df)},   {"p", OrNull(t.p)},
          {"p_holm", OrNull(t.pHolm)}, {"min_expected", OrNull(t.minExpected)},
          {"warning", OrNull(t.warning)}};
}

json ResponseBias(const MatchingTest& t) {
  return {{"trials", t.trials},
          {"hits", t.hits},
          {"expected_hits", OrNull(t.expectedHits)},
          {"z", OrNull(t.z)},
          {"p_at_least", OrNull(t.pAtLeast)},
          {"p_at_most", OrNull(t.pAtMost)},
          {"permutations", t.permutations}};
}

// Files or stems, each with its score against chance.
json GroupsAgainstChance(const std::vector<GroupChance>& groups) {
  // A shorter form of Stats for each group, in the order given; ci95 follows the same rule of both
  // ends or null.
  json rows = json::array();
  for (const GroupChance& group : groups) {
    const ChanceFigures& f = group.figures;
    json ci = nullptr;
    if (f.ciLow && f.ciHigh) ci = json::array({*f.ciLow, *f.ciHigh});
    rows.push_back({{"name", group.name},
                    {"trials", f.trials},
                    {"hits", f.hits},
                    {"hit_rate", OrNull(f.hitRate)},
                    {"p_at_least", OrNull(f.pAtLeast)},
                    {"p_two_sided", OrNull(f.pTwoSided)},
                    {"ci95", ci}});
  }
  return rows;
}

json ByPosition(const ReportFigures& figures) {
  json rows = json::array();
  // Every position gets a row, even one without trials, and index 0 is written as position 1.
  for (std::size_t i = 0; i < kRunLength; ++i) {
    const GroupCount& g = figures.tally.byPosition[i];
    rows.push_back({{"position", i + 1}, {"trials", g.trials}, {"hits", g.hits}});
  }
  const TrendTest& t = figures.positionTrend;
  // df is the constant 1 and is written even when the other trend figures are null.
  return {{"rows", rows},
          {"trend", {{"z", OrNull(t.z)}, {"chi_square", OrNull(t.chiSquare)}, {"df", 1},
                     {"p", OrNull(t.p)}}}};
}

json RunVariance(const RunVarianceTest& t) {
  // The run count and the binomial variance are plain numbers, so they appear even when the
  // figures beside them are null.
  return {{"runs", t.runs},           {"mean", OrNull(t.mean)},
          {"variance", OrNull(t.variance)}, {"binomial_variance", t.binomialVariance},
          {"ratio", OrNull(t.ratio)},  {"chi_square", OrNull(t.chiSquare)},
          {"df", OrNull(t.df)},        {"p", OrNull(t.p)}};
}

json Test(const ChiSquareTest& t) {
  // An empty test, such as TestUniform returns for counts that are all 0, becomes an object with
  // three nulls.
  return {{"chi_square", OrNull(t.chiSquare)}, {"df", OrNull(t.df)}, {"p", OrNull(t.p)}};
}

}  // namespace

// Returns false when a supplier or the writer fails. Pieces written before that are not taken
// back, so after false the receiver may hold the beginning of a report.
bool WriteJson(const ReportFigures& figures, const SkippedSupply& skipped,
               const RunSupply& runs, const PieceWriter& write) {
  const Tally& tally = figures.tally;
  json inputs = json::array();
  for (const InputSummary& input : tally.Inputs()) {
    inputs.push_back({{"file", input.file},
                      {"lines", input.lines},
                      {"trials", input.trials},
                      {"skipped", nullptr},
                      {"chain", Chain(input)},
                      {"after_mark", input.afterMark},
                      {"other_line_end", input.otherLineEnd},
                      {"also_given_as", input.alsoNamed},
                      {"skipped_lines", input.skippedLines},
                      {"skipped_by_reason", ByReason(input)},
                      {"skipped_listed_per_reason", kListedPerReason}});
  }
  json byTime = Table(figures.byTime);
  // A new key in an ordered object goes to the end, so the threshold follows the keys that Table
  // wrote.
  byTime["threshold_seconds"] = OrNull(figures.thresholdSeconds);
  // Gives the object the same keys when there are no screen figures to fill it.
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
  // The order of keys matters here: inputs must come before runs, as the placeholders are filled
  // in that order. run_variance has a runs key as well, but it holds a number and comes later.
  json report = {
      {"morvane_report", 1},
      {"inputs", inputs},
      {"type", type},
      {"planned_trials", OrNull(options.plannedTrials)},
      {"trials_after_plan", tally.TrialsAfterPlan()},
      {"plan_reached", OrNull(figures.planReached)},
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
      {"randomness_failed", figures.randomnessFailed},
      {"target_by_answer", figures.tally.targetByAnswer},
      {"response_bias", ResponseBias(figures.responseBias)},
      {"by_file", GroupsAgainstChance(figures.byFile)},
      {"by_stem", GroupsAgainstChance(figures.byStem)},
      {"by_position", ByPosition(figures)},
      {"run_variance", RunVariance(figures.runVariance)},
      {"as_screens", screens}};
  // The skipped lines and the runs go out one by one as they are handed over, each list in the
  // place its null holds in the text: a document tree of them all would cost many times their
  // text. A file name cannot hold a placeholder: its quotes are escaped.
  const std::string text = report.dump(2);
  const std::string_view view(text);
  // Both placeholders must match the output of dump(2) to the character, including the single
  // space after the colon.
  constexpr std::string_view kSkippedPlaceholder = "\"skipped\": null";
  constexpr std::string_view kRunsPlaceholder = "\"runs\": null";
  // Lines and runs gather into pieces of about this size before they are written.
  constexpr std::size_t kPieceSize = 1 << 16;
  std::string piece;
  // The size is tested only after an entry is added, so there is spare room for the entry that
  // passes the limit.
  piece.reserve(kPieceSize + 256);
  bool written = true;
  std::size_t from = 0;
  // The text up to the placeholder next after `from`, and the key that stands in its place.
  auto upTo = [&](std::string_view placeholder, std::string_view key) {
    // Each call uses up one placeholder, and the dump holds one per input and then one for the
    // runs. The search only moves forward, so the calls must follow that order and number.
    const std::size_t at = view.find(placeholder, from);
    piece.append(view.substr(from, at - from));
    piece += key;
    from = at + placeholder.size();
  };
  auto flush = [&] {
    if (piece.size() < kPieceSize) return;
    // Once a write has failed, `written` stays false and the writer is not called again.
    written = written && write(piece);
    piece.clear();
  };

  // The reasons are a few sentences of the record's: each is made JSON once.
  std::vector<std::pair<std::string_view, std::string>> reasons;
  // The returned reference is good only until the next new reason, as the vector may then move its
  // strings. The stored views point at the caller's characters, which must last until this
  // function ends.
  auto reasonText = [&](std::string_view reason) -> const std::string& {
    for (const auto& [known, quoted] : reasons) {
      if (known == reason) return quoted;
    }
    return reasons.emplace_back(reason, json(std::string(reason)).dump()).second;
  };
  // Goes through the inputs in the order in which they were put in the document, so the n-th
  // placeholder belongs to the n-th input.
  for (std::size_t i = 0; i < tally.Inputs().size(); ++i) {
    const InputSummary& input = tally.Inputs()[i];
    upTo(kSkippedPlaceholder, "\"skipped\": [");
    bool firstLine = true;
    auto each = [&](const SkippedLine& line) {
      // `each` returns nothing and so cannot stop a supplier; after a failed write it just ignores
      // the remaining lines.
      if (!written) return;
      piece += firstLine ? "\n" : ",\n";
      // The spaces continue the indentation of dump(2): the skipped key stands at 6, so its
      // entries start at 8, their keys at 10, and the closing bracket returns to 6.
      piece += "        {\n          \"line\": ";
      firstLine = false;
      piece += std::to_string(line.line);
      piece += ",\n          \"reason\": ";
      piece += reasonText(line.reason);
      piece += "\n        }";
      flush();
    };
    // When the summary itself holds all the listed lines they are taken from there; otherwise the
    // supplier is asked to hand them over for input `i`.
    if (input.skipped.size() == input.listedSkippedLines) {
      for (const SkippedLine& line : input.skipped) each(line);
    } else if (!skipped(i, each)) {
      return false;
    }
    if (!written) return false;
    // An empty list closes at once as [], the way dump writes it.
    piece += firstLine ? "]" : "\n      ]";
  }

  // This also copies everything between the last input's list and the runs, such as the totals.
  upTo(kRunsPlaceholder, "\"runs\": [");
  std::vector<std::string> files;
  // Indexed by run.input, so each file name is quoted and escaped once and not again for every
  // run.
  for (const InputSummary& input : tally.Inputs()) files.push_back(json(input.file).dump());
  // A run's tail is one of the few for 1 to 25 trials: each is written once.
  std::array<std::array<std::string, kRunLength + 1>, kRunLength + 1> tailTexts;
  char tailText[32];
  bool first = true;
  const bool supplied = runs([&](const RunScore& run) {
    if (!written) return;
    // An empty string marks a tail not yet computed. A run of 25 trials with 8 hits uses
    // tailTexts[25][8]; neither number may exceed kRunLength.
    std::string& tail = tailTexts[run.trials][run.hits];
    if (tail.empty()) {
      // 17 significant digits are enough to read back exactly the same double, and the longest
      // such text, 24 characters, fits the buffer.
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
    // DateText and TimeText give only digits and separators, so nothing between these quotes needs
    // escaping.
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
    flush();
  });
  // On failure the rest of the document is not sent, so a broken-off list is never closed as if it
  // were complete.
  if (!supplied || !written) return false;
  piece += first ? "]" : "\n  ]";
  piece.append(view.substr(from));
  piece += "\n";
  // The last piece goes out whatever its size; flush would hold back a short one.
  return write(piece);
}

}  // namespace morvane::report
