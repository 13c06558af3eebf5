// The JSON report written as it is made: its keys in the contract's order, every run in its
// place however many pieces they take, the same text whether the runs were kept or read again,
// and a stop at the first failure.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>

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

void Feed(Tally& tally) {
  tally.BeginInput("A \"quoted\" name.ESP");
  for (int i = 0; i < kTrials; ++i) {
    const ParsedTrial parsed = ParseTrial(Line(i));
    ASSERT_TRUE(parsed.ok()) << Line(i);
    tally.AddTrial(static_cast<std::uint64_t>(i) + 1, parsed.trial);
  }
  tally.EndInput();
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
  ASSERT_TRUE(WriteJson(figures, KeptRunsOf(tally), [&](std::string_view piece) {
    if (pieces++ > 0) largestAfterTheFirst = std::max(largestAfterTheFirst, piece.size());
    text += piece;
    return true;
  }));
  EXPECT_GT(pieces, 3u);
  EXPECT_LT(largestAfterTheFirst, std::size_t{80000});

  const auto report = nlohmann::ordered_json::parse(text);
  std::vector<std::string> keys;
  for (const auto& item : report.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "morvane_report", "inputs", "type", "planned_trials", "trials_after_plan",
                      "total", "clairvoyance", "precognition", "runs", "by_symbol", "by_place",
                      "by_time", "randomness", "as_screens"}));
  const auto& runs = report.at("runs");
  ASSERT_EQ(runs.size(), std::size_t{kTrials});
  for (int i = 0; i < kTrials; ++i) {
    const auto& run = runs[static_cast<std::size_t>(i)];
    const bool hit = i % 3 == 0;
    ASSERT_EQ(run.at("first_line"), i + 1);
    ASSERT_EQ(run.at("file"), "A \"quoted\" name.ESP");
    ASSERT_EQ(run.at("trials"), 1);
    ASSERT_EQ(run.at("hits"), hit ? 1 : 0);
    ASSERT_EQ(run.at("type"), i % 2 == 0 ? "C" : "P");
    // One trial: a hit or more has chance 1/5, none or more is certain.
    ASSERT_DOUBLE_EQ(run.at("p_at_least").get<double>(), hit ? 0.2 : 1.0);
  }
  EXPECT_EQ(report.at("total").at("hits"), kTrials / 3);
  EXPECT_EQ(text.back(), '\n');
}

TEST(FormatJsonTest, RunsReadAgainGiveTheSameText) {
  auto write = [](const Tally& tally, const RunSupply& runs) {
    const ReportFigures figures = ComputeFigures(tally);
    std::string text;
    EXPECT_TRUE(WriteJson(figures, runs, [&](std::string_view piece) {
      text += piece;
      return true;
    }));
    return text;
  };
  Tally all({});
  Feed(all);
  Tally few(Keeping(10));
  Feed(few);
  const RunSupply again = [](const RunSink& each) {
    Tally second(Keeping(0), {}, each);
    Feed(second);
    return true;
  };
  EXPECT_EQ(write(few, again), write(all, KeptRunsOf(all)));
}

TEST(FormatJsonTest, StopsAtTheFirstFailure) {
  Tally tally({});
  Feed(tally);
  const ReportFigures figures = ComputeFigures(tally);
  for (const std::size_t failing : {std::size_t{0}, std::size_t{1}, std::size_t{2}}) {
    std::size_t calls = 0;
    EXPECT_FALSE(WriteJson(figures, KeptRunsOf(tally), [&](std::string_view) {
      return calls++ != failing;
    })) << failing;
    EXPECT_EQ(calls, failing + 1) << "no write after the failing one";
  }
  std::string text;
  EXPECT_FALSE(WriteJson(figures, [](const RunSink&) { return false; },
                         [&](std::string_view piece) {
                           text += piece;
                           return true;
                         }));
  EXPECT_EQ(text.find("\"by_symbol\""), std::string::npos) << "nothing after the runs";
}

}  // namespace
}  // namespace morvane::report
