// Fuzz target for morvane-report: any bytes as a record file, reported as JSON, CSV and text and
// once more under --strict. Every run ends written; no figure is NaN or infinite; the lines, the
// lines after a mark and those with another line end are a plain model's, the screen's attempts
// and hits the summary screen's model's; the figures agree with each other (lines, trials and
// skipped lines; the two test types and the total; the runs, the tables and the CSV rows against
// the counted trials; both tails and the interval); --strict fails exactly when a line was
// skipped, and then writes nothing.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "record_model.h"
#include "report/report_command.h"

namespace {

using namespace morvane;
using nlohmann::json;

int Report(std::vector<const char*> arguments) {
  arguments.insert(arguments.begin(), "morvane-report");
  arguments.push_back("NONAME.ESP");
  return report::RunReportCommand(static_cast<int>(arguments.size()), arguments.data());
}

std::string ReadBack(const char* name) {
  std::ifstream in(name, std::ios::binary);
  if (!in) fuzz::Broken("an output was not written");
  return {std::istreambuf_iterator<char>(in), {}};
}

bool Exists(const char* name) { return std::ifstream(name).good(); }

// Every number in the document is finite.
void CheckFinite(const json& value) {
  if (value.is_number_float() && !std::isfinite(value.get<double>())) fuzz::Broken("a figure is not finite");
  if (value.is_structured()) {
    for (const json& item : value) CheckFinite(item);
  }
}

bool IsProbability(const json& p) {
  return p.is_null() || (p.is_number() && p.get<double>() >= 0 && p.get<double>() <= 1);
}

void CheckStats(const json& stats) {
  const auto trials = stats.at("trials").get<std::uint64_t>();
  const auto hits = stats.at("hits").get<std::uint64_t>();
  if (hits > trials) fuzz::Broken("more hits than trials");
  for (const char* key : {"p_at_least", "p_at_most", "p_two_sided"}) {
    if (!IsProbability(stats.at(key))) fuzz::Broken("a p-value outside [0, 1]");
    if (stats.at(key).is_null() != (trials == 0)) fuzz::Broken("a p-value null with trials, or there without");
  }
  if (trials == 0) return;
  // Both tails hold P(X = hits).
  if (stats.at("p_at_least").get<double>() + stats.at("p_at_most").get<double>() < 1 - 1e-9)
    fuzz::Broken("the two tails do not cover every outcome");
  const json& ci = stats.at("ci95");
  const double rate = static_cast<double>(hits) / static_cast<double>(trials);
  if (ci.at(0).get<double>() > rate + 1e-12 || ci.at(1).get<double>() < rate - 1e-12)
    fuzz::Broken("the hit rate lies outside its interval");
}

std::uint64_t TableTrials(const json& table) {
  std::uint64_t trials = 0;
  for (const json& row : table.at("rows")) {
    if (row.at("hits").get<std::uint64_t>() > row.at("trials").get<std::uint64_t>())
      fuzz::Broken("a table row has more hits than trials");
    trials += row.at("trials").get<std::uint64_t>();
  }
  if (!IsProbability(table.at("p")) || !IsProbability(table.at("p_holm")))
    fuzz::Broken("a table's p outside [0, 1]");
  return trials;
}

// The data rows of an RFC 4180 text: line ends outside quotes, less the header.
std::uint64_t CsvRows(std::string_view csv) {
  std::uint64_t ends = 0;
  bool quoted = false;
  for (const char c : csv) {
    if (c == '"') quoted = !quoted;
    if (c == '\n' && !quoted) ++ends;
  }
  if (quoted) fuzz::Broken("a CSV field is left open");
  return ends - 1;
}

// Whether `word` stands in `text` with no letter on either side, in any case.
bool HasWord(std::string_view text, std::string_view word) {
  const auto letter = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; };
  for (std::size_t at = 0; at + word.size() <= text.size(); ++at) {
    bool same = true;
    for (std::size_t i = 0; i < word.size() && same; ++i) {
      same = std::tolower(static_cast<unsigned char>(text[at + i])) == word[i];
    }
    if (same && (at == 0 || !letter(text[at - 1])) &&
        (at + word.size() == text.size() || !letter(text[at + word.size()])))
      return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::EnterWorkDirectory();
  fuzz::WriteWholeFile("NONAME.ESP", data, size);
  const std::string_view file(reinterpret_cast<const char*>(data), size);

  if (Report({"--format", "json", "--output", "report.json"}) != report::kExitWritten)
    fuzz::Broken("the JSON report was not written");
  const json report = json::parse(ReadBack("report.json"), nullptr, false);
  if (report.is_discarded()) fuzz::Broken("the JSON report does not parse");
  CheckFinite(report);

  const json& input = report.at("inputs").at(0);
  const auto trials = input.at("trials").get<std::uint64_t>();
  const auto skipped = input.at("skipped_lines").get<std::uint64_t>();
  // The list holds the first of each reason, as many as their counts allow.
  std::uint64_t listed = 0, counted = 0;
  for (const json& reason : input.at("skipped_by_reason")) {
    const auto lines = reason.at("lines").get<std::uint64_t>();
    counted += lines;
    listed += std::min<std::uint64_t>(lines, input.at("skipped_listed_per_reason").get<std::uint64_t>());
  }
  if (counted != skipped || listed != input.at("skipped").size())
    fuzz::Broken("the skipped lines listed are not the first of each reason's count");
  const std::vector<fuzz::ModelWholeLine> lines = fuzz::ModelWholeLines(file);
  if (input.at("lines").get<std::uint64_t>() != lines.size())
    fuzz::Broken("the lines counted are not the file's lines");
  std::uint64_t afterMark = 0, otherLineEnd = 0;
  for (const fuzz::ModelWholeLine& line : lines) {
    afterMark += line.afterMark ? 1 : 0;
    otherLineEnd += line.crLf ? 0 : 1;
  }
  if (input.at("after_mark").get<std::uint64_t>() != afterMark)
    fuzz::Broken("the lines after a mark are not the model's");
  if (input.at("other_line_end").get<std::uint64_t>() != otherLineEnd)
    fuzz::Broken("the lines with another line end are not the model's");
  // The summary screen's figures come from the screen's own reading of the file.
  const fuzz::ModelCounts screen = fuzz::CountModel(file);
  if (report.at("as_screens").at("attempts").get<std::uint64_t>() != screen.attempts ||
      report.at("as_screens").at("hits").get<std::uint64_t>() != screen.hits)
    fuzz::Broken("the screen's attempts and hits are not the summary screen's");
  if (report.at("as_screens").at("verdict").is_null() != (screen.attempts == 0))
    fuzz::Broken("the screen's figures there without attempts, or missing with them");
  if (trials + skipped != input.at("lines").get<std::uint64_t>())
    fuzz::Broken("a line is neither a trial nor skipped");

  const json& total = report.at("total");
  for (const char* part : {"total", "clairvoyance", "precognition"}) CheckStats(report.at(part));
  if (total.at("trials").get<std::uint64_t>() != trials) fuzz::Broken("the total is not the trials");
  if (report.at("clairvoyance").at("trials").get<std::uint64_t>() +
          report.at("precognition").at("trials").get<std::uint64_t>() != trials)
    fuzz::Broken("the test types do not add up to the total");
  if (report.at("clairvoyance").at("hits").get<std::uint64_t>() +
          report.at("precognition").at("hits").get<std::uint64_t>() !=
      total.at("hits").get<std::uint64_t>())
    fuzz::Broken("the test types' hits do not add up to the total");

  std::uint64_t runTrials = 0, runHits = 0;
  for (const json& run : report.at("runs")) {
    if (run.at("trials").get<std::uint64_t>() == 0 || run.at("trials").get<std::uint64_t>() > 25)
      fuzz::Broken("a run of no trials or of more than 25");
    runTrials += run.at("trials").get<std::uint64_t>();
    runHits += run.at("hits").get<std::uint64_t>();
  }
  if (runTrials != trials || runHits != total.at("hits").get<std::uint64_t>())
    fuzz::Broken("the runs do not add up to the total");
  if (TableTrials(report.at("by_place")) != trials || TableTrials(report.at("by_time")) != trials)
    fuzz::Broken("a table does not hold every trial");
  if (TableTrials(report.at("by_symbol")) > trials) fuzz::Broken("the symbol table holds too many");

  if (Report({"--format", "csv", "--output", "report.csv"}) != report::kExitWritten)
    fuzz::Broken("the CSV report was not written");
  if (CsvRows(ReadBack("report.csv")) != trials) fuzz::Broken("a CSV row per trial, no more");

  if (Report({"--output", "report.txt"}) != report::kExitWritten)
    fuzz::Broken("the text report was not written");
  const std::string text = ReadBack("report.txt");
  if (HasWord(text, "nan") || HasWord(text, "inf")) fuzz::Broken("the text shows nan or inf");

  std::remove("strict.json");
  const int strict = Report({"--strict", "--format", "json", "--output", "strict.json"});
  if (strict != (skipped > 0 ? report::kExitBadInput : report::kExitWritten))
    fuzz::Broken("--strict does not fail exactly on a skipped line");
  if (Exists("strict.json") != (strict == report::kExitWritten))
    fuzz::Broken("--strict wrote on failure, or did not write on success");
  return 0;
}
