// The JSON report written as it is made: its keys in the contract's order, every skipped line and
// run in its place however many pieces they take, the same text whether they were kept or read
// again, and a stop at the first failure.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <optional>

#include "report/formats.h"
#include "report/report_figures.h"

namespace morvane::report {
namespace {

// Options that keep at most `runs` runs.
TallyOptions Keeping(std::size_t runs) {
  TallyOptions options;
  options.keptRuns = runs;
  return options;
}

// Trial i: a minute after the one before, so each is a run of its own; every third one a hit.
std::string Line(int i) {
  const int target = 1 + i % 5;
  const int answer = i % 3 == 0 ? target : 1 + (target % 5);
  char text[64];
  std::snprintf(text, sizeof text, "%d%d%c21234511%c1993- 7- 4%2d:%2d: 0    2NONAME  ", target,
                answer, target == answer ? 'H' : 'M', i % 2 == 0 ? 'C' : 'P', i / 60, i % 60);
  return text;
}

constexpr int kTrials = 1200;  // runs enough for several pieces of output
constexpr const char* kFiles[] = {"A \"quoted\" name.ESP", "B.ESP"};

// Line i of a file is skipped when i % 7 == 3: a line of the wrong length, or, when i % 2 == 0
// too, an outcome that disagrees.
bool Skipped(int i) { return i % 7 == 3; }
std::string FileLine(int i) {
  if (!Skipped(i)) return Line(i);
  std::string line = Line(i);
  if (i % 2 == 1) return line + "x";
  line[2] = line[0] == line[1] ? 'M' : 'H';
  return line;
}

// The files, or only the one at `only`, as a reading gives them to the tally.
void Feed(Tally& tally, std::optional<std::size_t> only = std::nullopt) {
  for (std::size_t f = 0; f < std::size(kFiles); ++f) {
    if (only && *only != f) continue;
    tally.BeginInput(kFiles[f]);
    for (int i = 0; i < kTrials; ++i) {
      const ParsedTrial parsed = ParseTrial(FileLine(i));
      const auto number = static_cast<std::uint64_t>(i) + 1;
      if (parsed.ok()) {
        tally.AddTrial(number, parsed.trial);
      } else {
        tally.AddBadLine(number, DescribeLineFault(parsed.fault));
      }
    }
    tally.EndInput();
  }
}

SkippedSupply KeptSkippedOf(const Tally& tally) {
  return [&tally](std::size_t input, const SkippedSink& each) {
    for (const SkippedLine& line : tally.Inputs()[input].skipped) each(line);
    return true;
  };
}

RunSupply KeptRunsOf(const Tally& tally) {
  return [&tally](const RunSink& each) {
    for (const RunScore& run : tally.KeptRuns()) each(run);
    return true;
  };
}

TEST(FormatJsonTest, EveryRunInItsPlaceInPiecesOfBoundedSize) {
  Tally tally({});
  Feed(tally);
  const ReportFigures figures = ComputeFigures(tally);
  std::string text;
  std::size_t pieces = 0;
  std::size_t largestAfterTheFirst = 0;
  const PieceWriter collect = [&](std::string_view piece) {
    if (pieces++ > 0) largestAfterTheFirst = std::max(largestAfterTheFirst, piece.size());
    text += piece;
    return true;
  };
  ASSERT_TRUE(WriteJson(figures, KeptSkippedOf(tally), KeptRunsOf(tally), collect));
  EXPECT_GT(pieces, 3u);
  EXPECT_LT(largestAfterTheFirst, std::size_t{80000});

  const auto report = nlohmann::ordered_json::parse(text);
  std::vector<std::string> keys;
  for (const auto& item : report.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "morvane_report", "inputs", "type", "planned_trials", "trials_after_plan",
                      "plan_reached",
                      "total", "clairvoyance", "precognition", "runs", "by_symbol", "by_place",
                      "by_time", "randomness", "randomness_failed", "target_by_answer",
                      "response_bias", "by_file", "by_stem", "by_position", "run_variance",
                      "as_screens"}));
  std::vector<int> counted;
  std::vector<nlohmann::ordered_json> skipped;
  for (int i = 0; i < kTrials; ++i) {
    if (!Skipped(i)) {
      counted.push_back(i);
      continue;
    }
    skipped.push_back({{"line", i + 1},
                       {"reason", i % 2 == 1 ? "the line is not 43 characters long"
                                             : "the outcome disagrees with the target and the "
                                               "answer"}});
  }
  for (std::size_t f = 0; f < std::size(kFiles); ++f) {
    EXPECT_EQ(report.at("inputs").at(f).at("skipped"), skipped) << f;
  }
  const auto& runs = report.at("runs");
  ASSERT_EQ(runs.size(), 2 * counted.size());
  for (std::size_t r = 0; r < runs.size(); ++r) {
    const auto& run = runs[r];
    const int i = counted[r % counted.size()];
    const bool hit = i % 3 == 0;
    ASSERT_EQ(run.at("first_line"), i + 1);
    ASSERT_EQ(run.at("file"), kFiles[r / counted.size()]);
    ASSERT_EQ(run.at("trials"), 1);
    ASSERT_EQ(run.at("hits"), hit ? 1 : 0);
    ASSERT_EQ(run.at("type"), i % 2 == 0 ? "C" : "P");
    // One trial: a hit or more has chance 1/5, none or more is certain.
    ASSERT_DOUBLE_EQ(run.at("p_at_least").get<double>(), hit ? 0.2 : 1.0);
  }
  EXPECT_EQ(text.back(), '\n');
}

TEST(FormatJsonTest, RunsAndSkippedLinesReadAgainGiveTheSameText) {
  auto write = [](const Tally& tally, const SkippedSupply& skipped, const RunSupply& runs) {
    const ReportFigures figures = ComputeFigures(tally);
    std::string text;
    EXPECT_TRUE(WriteJson(figures, skipped, runs, [&](std::string_view piece) {
      text += piece;
      return true;
    }));
    return text;
  };
  Tally all({});
  Feed(all);
  // Ten runs and five skipped lines kept, of the first file only.
  TallyOptions options = Keeping(10);
  options.keptSkippedLines = 5;
  Tally few(options);
  Feed(few);
  ASSERT_EQ(few.Inputs()[0].skipped.size(), 5u);
  ASSERT_EQ(few.Inputs()[1].skipped.size(), 0u);
  ASSERT_EQ(few.Inputs()[1].skippedLines, all.Inputs()[1].skippedLines);
  const SkippedSupply skippedAgain = [](std::size_t input, const SkippedSink& each) {
    TallyOptions none = Keeping(0);
    none.keptSkippedLines = 0;
    Tally second(none, {}, {}, each);
    Feed(second, input);
    return true;
  };
  const RunSupply runsAgain = [](const RunSink& each) {
    Tally second(Keeping(0), {}, each);
    Feed(second);
    return true;
  };
  EXPECT_EQ(write(few, skippedAgain, runsAgain),
            write(all, KeptSkippedOf(all), KeptRunsOf(all)));
}

TEST(FormatJsonTest, StopsAtTheFirstFailure) {
  Tally tally({});
  Feed(tally);
  const ReportFigures figures = ComputeFigures(tally);
  for (const std::size_t failing : {std::size_t{0}, std::size_t{1}, std::size_t{2}}) {
    std::size_t calls = 0;
    EXPECT_FALSE(WriteJson(figures, KeptSkippedOf(tally), KeptRunsOf(tally), [&](std::string_view) {
      return calls++ != failing;
    })) << failing;
    EXPECT_EQ(calls, failing + 1) << "no write after the failing one";
  }
  std::string text;
  const RunSupply failing = [](const RunSink&) { return false; };
  EXPECT_FALSE(WriteJson(figures, KeptSkippedOf(tally), failing,
                         [&](std::string_view piece) {
                           text += piece;
                           return true;
                         }));
  EXPECT_EQ(text.find("\"by_symbol\""), std::string::npos) << "nothing after the runs";
}

}  // namespace
}  // namespace morvane::report
