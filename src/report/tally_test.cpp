// Streaming counts: runs told apart, the time split, the plan, the type filter, the pairs of
// consecutive lines, and the skipped lines.
#include "report/tally.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "report/report_figures.h"

namespace morvane::report {
namespace {

// Builds record lines as text, feeds them to a tally and checks its counts and the figures
// ComputeFigures draws from them. Line prints one record from a LineSpec, Sitting strings such
// lines together in time, and Feed plays lists of lines as files, from BeginInput through NoteLine
// and AddTrial or AddBadLine to EndInput. Each Tally is local to its test, so no counts pass from
// one test to another, and results are read only after Feed has closed the last input.
struct LineSpec {
  // The default trial is a miss, so a test that wants a hit must set both places alike.
  int target = 1, answer = 2;
  char type = 'C';
  int seconds = 0;  // start, from 14:00:00 on 4 July 1993
  int elapsed = 2;
  char colour = '2';
  // Here place n shows symbol n, which hides a mix-up of the two; a test that must tell them apart
  // gives another order.
  const char* symbols = "12345";
  const char* stem = "NONAME";
};

std::string Line(const LineSpec& s) {
  char text[64];
  // The widths add up to 43 characters: the default gives "12M21234511C1993- 7- 414: 0: 0
  // 2NONAME  ". The outcome follows from target and answer, so it cannot contradict them. Numbers
  // are padded with blanks, not zeros. Seconds must stay below 36000, since 14 + 36000 / 3600
  // would print hour 24, and a stem longer than eight characters would lengthen the line.
  std::snprintf(text, sizeof text, "%d%d%c%c%s11%c1993- 7- 4%2d:%2d:%2d%5d%-8s", s.target,
                s.answer, s.target == s.answer ? 'H' : 'M', s.colour, s.symbols, s.type,
                14 + s.seconds / 3600, (s.seconds / 60) % 60, s.seconds % 60, s.elapsed, s.stem);
  return text;
}

// Feeds lines to a tally as one file each, every line ended by CR LF.
void Feed(Tally& tally, const std::vector<std::vector<std::string>>& files) {
  for (std::size_t f = 0; f < files.size(); ++f) {
    tally.BeginInput("F" + std::to_string(f) + ".ESP");
    for (std::size_t i = 0; i < files[f].size(); ++i) {
      RecordLine line;
      // Blanks fill what a short line leaves of the array; its real length goes into line.length
      // below.
      line.characters.fill(' ');
      const std::string& text = files[f][i];
      std::copy_n(text.begin(), std::min(text.size(), line.characters.size()),
                  line.characters.begin());
      // Lines count from 1, and the same number goes to AddTrial or AddBadLine, so a skipped line
      // is listed under its place in the file.
      line.number = i + 1;
      line.length = text.size();
      line.end = LineEnd::CrLf;
      tally.NoteLine(line);
      // The parser gets the text as given, not the padded copy, so a line that is too short still
      // shows its true length.
      const ParsedTrial parsed = ParseTrial(files[f][i]);
      if (parsed.ok()) {
        tally.AddTrial(i + 1, parsed.trial);
      } else {
        tally.AddBadLine(i + 1, DescribeLineFault(parsed.fault));
      }
    }
    // Without this the file's last run would stay open and be missing from KeptRuns, and the next
    // file could not be told apart from a continuation.
    tally.EndInput();
  }
}

// A sitting of n trials, each 5 seconds after the one before (2 s to answer, 3 s of feedback).
std::vector<std::string> Sitting(int n, int from = 0, char type = 'C') {
  std::vector<std::string> lines;
  for (int i = 0; i < n; ++i) lines.push_back(Line({.type = type, .seconds = from + 5 * i}));
  return lines;
}

// The trial counts of the ended runs, in the order they ended; a run still open would not show, so
// call it after Feed.
std::vector<std::uint32_t> RunLengths(const Tally& tally) {
  std::vector<std::uint32_t> lengths;
  for (const RunScore& run : tally.KeptRuns()) lengths.push_back(run.trials);
  return lengths;
}

TEST(TallyTest, RunsAreToldApart) {
  struct Case {
    const char* what;
    std::vector<std::vector<std::string>> files;
    std::vector<std::uint32_t> lengths;
  };
  auto joined = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // The pause cases turn on the answer at 45 + 2 = 47 seconds: a next start at 68 leaves a gap of
  // 21 and opens a run, while 67 leaves exactly 20 and continues it. The cases with another type
  // or file start at 50, a gap of 3, so the time alone would have joined them.
  const Case cases[] = {
      {"at most 25 trials", {Sitting(30)}, {25, 5}},
      {"a pause after the answer", {joined(Sitting(10), Sitting(10, 45 + 2 + 21))}, {10, 10}},
      {"a pause just short of a new run", {joined(Sitting(10), Sitting(10, 45 + 2 + 20))}, {20}},
      {"the clock going back", {joined(Sitting(10), Sitting(10, 0))}, {10, 10}},
      {"another test type", {joined(Sitting(10), Sitting(10, 50, 'P'))}, {10, 10}},
      {"another file", {Sitting(10), Sitting(10, 50)}, {10, 10}},
  };
  for (const Case& c : cases) {
    Tally tally({});
    Feed(tally, c.files);
    EXPECT_EQ(RunLengths(tally), c.lengths) << c.what;
  }
  Tally changed({});
  // The starts are 5 seconds apart, too close to split on time. The second line changes only the
  // colour and the third only the stem, so each change has to open a run by itself.
  Feed(changed, {{Line({.seconds = 0}), Line({.seconds = 5, .colour = '3'}),
                  Line({.seconds = 10, .colour = '3', .stem = "OTHER"})}});
  EXPECT_EQ(RunLengths(changed), (std::vector<std::uint32_t>{1, 1, 1})) << "settings";
}

TEST(TallyTest, RunScoresAndTheirDates) {
  Tally tally({});
  std::vector<std::string> lines;
  for (int i = 0; i < 25; ++i) {
    // The first nine of 25 trials are hits. Starting at 65 seconds puts the run at 14:01:05, which
    // shows that its start comes from its first trial.
    lines.push_back(Line({.target = 1, .answer = i < 9 ? 1 : 2, .seconds = 65 + 5 * i}));
  }
  Feed(tally, {lines});
  const ReportFigures figures = ComputeFigures(tally);
  ASSERT_EQ(tally.KeptRuns().size(), 1u);
  const RunScore& run = tally.KeptRuns()[0];
  EXPECT_EQ(run.hits, 9u);
  EXPECT_EQ(run.firstLine, 1u);
  EXPECT_EQ(run.start, (TrialClock{14, 1, 5}));
  EXPECT_EQ(run.date, (TrialDate{1993, 7, 4}));
  // The chance of nine or more hits in 25 trials when one in five hits by luck.
  EXPECT_NEAR(figures.RunPAtLeast(run), 0.04677, 5e-6);
  EXPECT_EQ(figures.fullRuns, 1u);
  EXPECT_EQ(figures.runHistogram[9], 1u);
}

TEST(TallyTest, TimeSplitAtHalfTheMeanAsOnTheDetailedScreen) {
  // Elapsed 2, 4 and 9: the threshold is 2.5, the first answer short, the others long.
  Tally tally({});
  // The mean is (2 + 4 + 9) / 3 = 5 seconds, and half of it is 2.5. Splitting at the mean itself
  // would put the 4 among the shorter answers and fail the counts below.
  Feed(tally, {{Line({.target = 1, .answer = 1, .seconds = 0, .elapsed = 2}),
                Line({.target = 1, .answer = 1, .seconds = 5, .elapsed = 4}),
                Line({.target = 1, .answer = 2, .seconds = 12, .elapsed = 9})}});
  const ReportFigures figures = ComputeFigures(tally);
  EXPECT_DOUBLE_EQ(*figures.thresholdSeconds, 2.5);
  ASSERT_EQ(figures.byTime.rows.size(), 2u);
  EXPECT_EQ(figures.byTime.rows[0].name, "shorter");
  EXPECT_EQ(figures.byTime.rows[0].trials, 1u);
  EXPECT_EQ(figures.byTime.rows[0].hits, 1u);
  EXPECT_EQ(figures.byTime.rows[1].trials, 2u);
  EXPECT_EQ(figures.byTime.rows[1].hits, 1u);
}

TEST(TallyTest, PlanAndTypeFilter) {
  const std::vector<std::vector<std::string>> files = {Sitting(4, 0, 'C'), Sitting(3, 0, 'P'),
                                                       Sitting(3, 0, 'C')};
  // The plan runs across files: the four trials of the first and one of the second fill it, and
  // the other 2 + 3 = 5 are counted as after the plan.
  Tally planned({.plannedTrials = 5});
  Feed(planned, files);
  EXPECT_EQ(planned.trials[0], 5u);
  EXPECT_EQ(planned.trials[1], 4u);
  EXPECT_EQ(planned.trials[2], 1u);
  EXPECT_EQ(planned.TrialsAfterPlan(), 5u);

  // A trial the filter leaves out does not count for its input either, so the first file shows no
  // trials although it was read.
  Tally precognition({.type = TypeFilter::Precognition, .plannedTrials = {}});
  Feed(precognition, files);
  EXPECT_EQ(precognition.trials[0], 3u);
  EXPECT_EQ(precognition.trials[1], 0u);
  EXPECT_EQ(precognition.Inputs()[0].trials, 0u);
  EXPECT_EQ(precognition.Inputs()[1].trials, 3u);
}

TEST(TallyTest, GroupsByAnsweredPlaceAndItsSymbol) {
  // Places show 3 1 4 5 2; answers at place 2 (a clef) twice, one a hit, and place 4 once.
  Tally tally({});
  Feed(tally, {{Line({.target = 2, .answer = 2, .seconds = 0, .symbols = "31452"}),
                Line({.target = 5, .answer = 2, .seconds = 5, .symbols = "31452"}),
                Line({.target = 1, .answer = 4, .seconds = 10, .symbols = "31452"})}});
  // Symbols and places are numbered from 1 but stored from 0: answered place 2 shows symbol 1,
  // hence bySymbol[0] and byPlace[1].
  EXPECT_EQ(tally.bySymbol[0].trials, 2u);  // clef
  EXPECT_EQ(tally.bySymbol[0].hits, 1u);
  EXPECT_EQ(tally.bySymbol[4].trials, 1u);  // diamond at place 4
  EXPECT_EQ(tally.byPlace[1].trials, 2u);
  EXPECT_EQ(tally.byPlace[3].trials, 1u);
  // Target symbols: clef (place 2), heart (place 5), yin-yang (place 1).
  EXPECT_EQ(tally.targetSymbols, (std::array<std::uint64_t, 5>{1, 1, 1, 0, 0}));
  EXPECT_EQ(tally.targetPlaces, (std::array<std::uint64_t, 5>{1, 1, 0, 0, 1}));
}

TEST(TallyTest, ConsecutivePairsStayInOneFileAndSkipBadLines) {
  Tally tally({});
  // Four trials in two files could give three pairs, but only the first two lines follow each
  // other directly. The bad line parts 3 from 5, and the file end parts 5 from 2.
  Feed(tally, {{Line({.target = 1, .answer = 2, .seconds = 0}),
                Line({.target = 3, .answer = 4, .seconds = 5}), "not a record line",
                Line({.target = 5, .answer = 5, .seconds = 10})},
               {Line({.target = 2, .answer = 2, .seconds = 0})}});
  SquareTable serial{};
  serial[0][2] = 1;  // target 1, then 3; the bad line breaks the next pair
  SquareTable afterAnswer{};
  afterAnswer[1][2] = 1;  // answer 2, then target 3
  // Whole tables are compared, so a pair counted in a wrong cell fails as well as a missing one.
  EXPECT_EQ(tally.serial, serial);
  EXPECT_EQ(tally.afterAnswer, afterAnswer);
  ASSERT_EQ(tally.Inputs()[0].skipped.size(), 1u);
  EXPECT_EQ(tally.Inputs()[0].skipped[0].line, 3u);
  // The bad line counts among the lines read but not among the trials.
  EXPECT_EQ(tally.Inputs()[0].lines, 4u);
  EXPECT_EQ(tally.Inputs()[0].trials, 3u);
}

TEST(TallyTest, CumulativePointsAreThinnedButKeepTheEnds) {
  Tally tally({});
  std::vector<std::string> lines;
  // Well above the 8193 points allowed below, so keeping every trial would fail.
  constexpr int kTrials = 20'000;
  for (int i = 0; i < kTrials; ++i) {
    lines.push_back(Line({.target = 1, .answer = i % 4 == 0 ? 1 : 2, .seconds = 0}));
  }
  Feed(tally, {lines});
  const ReportFigures figures = ComputeFigures(tally);
  ASSERT_LE(figures.cumulative.size(), 2 * kMaxCumulativePoints + 1);
  EXPECT_EQ(figures.cumulative.front().trial, 1u);
  EXPECT_EQ(figures.cumulative.front().hits, 1);
  EXPECT_EQ(figures.cumulative.back().trial, static_cast<std::uint64_t>(kTrials));
  EXPECT_EQ(figures.cumulative.back().hits, kTrials / 4);
  for (const CumulativePoint& point : figures.cumulative) {
    // One hit in every four trials, the first of each four.
    EXPECT_EQ(point.hits, static_cast<std::int64_t>((point.trial + 3) / 4)) << point.trial;
  }
}

TEST(TallyTest, EmptyInputGivesNoFigures) {
  Tally tally({});
  // One file without lines, not an empty list of files.
  Feed(tally, {{}});
  const ReportFigures figures = ComputeFigures(tally);
  EXPECT_FALSE(figures.total.pAtLeast);
  EXPECT_FALSE(figures.thresholdSeconds);
  EXPECT_FALSE(figures.bySymbol.p);
  EXPECT_FALSE(figures.places.p);
  EXPECT_FALSE(figures.asScreens);
  EXPECT_TRUE(figures.cumulative.empty());
}

TEST(TallyTest, ScreenFiguresMatchTheSummaryScreen) {
  // The summary screen's worked rows: attempts, hits, probability, X, significance, verdict.
  struct Case {
    int attempts, hits;
    double probability, chiSquare, significance;
    const char* verdict;
  };
  // Probability is the tail on the side of the verdict: nine or more hits give 0.047, none at all
  // 0.8^25 = 0.004. Exactly the expected five counts as Psi-missing. X fits a two-by-two table of
  // observed against expected hits and misses: 9 and 16 beside 5 and 20 give 50 * (9 * 20 - 16 *
  // 5)^2 / (25 * 25 * 14 * 36) = 1.587.
  const Case cases[] = {
      {25, 9, 0.047, 1.587, 0.792, "ESP"},       {25, 5, 0.617, 0.000, 0.000, "Psi-missing"},
      {25, 0, 0.004, 5.556, 0.982, "Psi-missing"}, {1, 1, 0.200, 1.333, 0.752, "ESP"},
      {1, 0, 0.800, 0.222, 0.363, "Psi-missing"}, {25, 25, 0.000, 33.333, 1.000, "ESP"},
  };
  for (const Case& c : cases) {
    Tally tally({});
    std::vector<std::string> lines;
    for (int i = 0; i < c.attempts; ++i) {
      lines.push_back(Line({.target = 1, .answer = i < c.hits ? 1 : 2, .seconds = 5 * i}));
    }
    Feed(tally, {lines});
    const ReportFigures figures = ComputeFigures(tally);
    // The members below are reached through asScreens, so the test must stop here if it is empty.
    ASSERT_TRUE(figures.asScreens);
    EXPECT_NEAR(figures.asScreens->binomialTail, c.probability, 5e-4) << c.hits;
    EXPECT_NEAR(figures.asScreens->chiSquare, c.chiSquare, 5e-4) << c.hits;
    EXPECT_NEAR(figures.asScreens->significance, c.significance, 5e-4) << c.hits;
    EXPECT_STREQ(figures.asScreens->verdict, c.verdict);
  }
}

}  // namespace
}  // namespace morvane::report

namespace morvane::report {
namespace {

TEST(TallyTest, HitsByFileStemAndPositionInTheRun) {
  // F0: a run of 3 trials (hit, miss, hit) as ALICE, then 2 as BOB (hit, hit), the second
  // sitting a minute later. F1: one miss as ALICE.
  std::vector<std::string> first;
  const int answers[] = {1, 2, 1};
  for (int i = 0; i < 3; ++i) {
    first.push_back(Line({.target = 1, .answer = answers[i], .seconds = i * 5, .stem = "ALICE"}));
  }
  for (int i = 0; i < 2; ++i) {
    // The first sitting's last answer falls at 12 seconds, so a start at 60 leaves a gap of 48 and
    // opens a new run, where positions begin at 1 again.
    first.push_back(Line({.target = 4, .answer = 4, .seconds = 60 + i * 5, .stem = "BOB"}));
  }
  Tally tally({});
  Feed(tally, {first, {Line({.target = 3, .answer = 5, .stem = "ALICE"})}});
  ASSERT_EQ(tally.Inputs().size(), 2u);
  EXPECT_EQ(tally.Inputs()[0].hits, 4u);
  EXPECT_EQ(tally.Inputs()[1].hits, 0u);
  ASSERT_EQ(tally.byStem.size(), 2u);
  EXPECT_EQ(tally.byStem[0].name, "ALICE");
  // Stems are counted over all files: three trials from the first and one from the second.
  EXPECT_EQ(tally.byStem[0].trials, 4u);
  EXPECT_EQ(tally.byStem[0].hits, 2u);
  EXPECT_EQ(tally.byStem[1].name, "BOB");
  EXPECT_EQ(tally.byStem[1].hits, 2u);
  // Positions: 1 holds the three runs' first trials (hit, hit, miss), 2 two (miss, hit), 3 one.
  EXPECT_EQ(tally.byPosition[0].trials, 3u);
  EXPECT_EQ(tally.byPosition[0].hits, 2u);
  EXPECT_EQ(tally.byPosition[1].trials, 2u);
  EXPECT_EQ(tally.byPosition[1].hits, 1u);
  EXPECT_EQ(tally.byPosition[2].trials, 1u);
  EXPECT_EQ(tally.byPosition[2].hits, 1u);
  EXPECT_EQ(tally.byPosition[3].trials, 0u);
  // The target place comes first and the answer second, both less one: target 3 answered with 5
  // lands in [2][4].
  EXPECT_EQ(tally.targetByAnswer[0][0], 2u);
  EXPECT_EQ(tally.targetByAnswer[0][1], 1u);
  EXPECT_EQ(tally.targetByAnswer[3][3], 2u);
  EXPECT_EQ(tally.targetByAnswer[2][4], 1u);
}

TEST(TallyTest, StemsBeyondTheKeptOnesCountTogether) {
  std::vector<std::string> lines;
  // Three stems more than are kept, each with a single trial, so the shared last group must hold
  // exactly three.
  for (std::size_t i = 0; i < kKeptStems + 3; ++i) {
    char stem[9];
    std::snprintf(stem, sizeof stem, "S%zu", i);
    // The remainder keeps starts at or below 499 minutes, or 22:19; without it the hour would pass
    // 23 and the lines would no longer be valid records.
    lines.push_back(Line({.target = 2, .answer = 2, .seconds = static_cast<int>(i % 500) * 60,
                          .stem = stem}));
  }
  Tally tally({});
  Feed(tally, {lines});
  ASSERT_EQ(tally.byStem.size(), kKeptStems + 1);
  EXPECT_EQ(tally.byStem.back().name, kOtherStems);
  EXPECT_EQ(tally.byStem.back().trials, 3u);
  EXPECT_EQ(tally.byStem.front().trials, 1u);
}

}  // namespace
}  // namespace morvane::report
