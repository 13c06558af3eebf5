// The runs and skipped lines of a report from the tally or from a second reading: in order, the
// same as one reading keeping them all, and refused when the inputs changed in between.
#include "report/run_supply.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <tuple>

#include "support/record_fixture.h"

namespace morvane::report {
namespace {

namespace fs = std::filesystem;

// Options that keep at most `runs` runs.
TallyOptions Keeping(std::size_t runs) {
  TallyOptions options;
  options.keptRuns = runs;
  return options;
}

// A trial at 14:mm:ss on 4 July 1993: a hit when target equals answer.
std::string Line(int target, int answer, int seconds) {
  // The longest text these tests make is 45 characters with its line end, so it fits with the
  // terminator. Seconds past an hour carry into the hour column.
  char text[64];
  std::snprintf(text, sizeof text, "%d%dH21234511C1993- 7- 4%2d:%2d:%2d    2NONAME  \r\n",
                target, answer, 14 + seconds / 3600, (seconds / 60) % 60, seconds % 60);
  std::string line = text;
  // The letter in the format only holds the column. Setting it from the two places keeps the line
  // consistent, so that it is not skipped for an outcome that disagrees.
  line[2] = target == answer ? 'H' : 'M';
  return line;
}

// A run as its first line, trials and hits.
using RunRow = std::tuple<std::uint64_t, std::uint32_t, std::uint32_t>;

// Gathers the runs in the order they are handed over. `ok` takes the supply's own result, and runs
// delivered before a failure are still returned.
std::vector<RunRow> Supplied(const RunSupply& supply, bool& ok) {
  std::vector<RunRow> runs;
  ok = supply([&](const RunScore& run) {
    runs.emplace_back(run.firstLine, run.trials, run.hits);
  });
  return runs;
}

class RunSupplyTest : public ::testing::Test {
 protected:
  // Also called by hand where a test spoils the files and needs them written afresh.
  void SetUp() override {
    // Four sittings of one trial each, a minute apart, then one of three trials 5 s apart; and
    // a second file of one trial.
    std::string lines;
    // Answers alternate between 1 and 2 against target 1, so these four runs score 1, 0, 1, 0.
    for (int i = 0; i < 4; ++i) lines += Line(1, i % 2 == 0 ? 1 : 2, 60 * i);
    for (int i = 0; i < 3; ++i) lines += Line(2, 2, 600 + 5 * i);
    // A third of lines that are no record lines.
    files_ = {folder_.Write("A.ESP", lines), folder_.Write("B.ESP", Line(3, 4, 0)),
              folder_.Write("C.ESP", "x\r\ny\r\nz\r\n")};
  }
  morvane::testing::FolderOnDisk folder_;
  std::vector<std::string> files_;
  const std::vector<RunRow> runs_{{1, 1, 1}, {2, 1, 0}, {3, 1, 1},
                                  {4, 1, 0}, {5, 3, 3}, {1, 1, 0}};
};

TEST_F(RunSupplyTest, EveryRunInOrderWhetherKeptOrReadAgain) {
  // Six runs exist: 100 keeps them all, while 2 and 0 force a second reading. That reading hands
  // over all six runs, not just those that were not kept.
  for (const std::size_t kept : {std::size_t{100}, std::size_t{2}, std::size_t{0}}) {
    Tally tally(Keeping(kept));
    ASSERT_FALSE(ReadInputs(files_, BadLines::Skip, tally));
    EXPECT_EQ(tally.AllRunsKept(), kept >= runs_.size()) << kept;
    EXPECT_EQ(tally.KeptRuns().size(), std::min(kept, runs_.size())) << kept;
    EXPECT_EQ(tally.RunCount(), runs_.size()) << kept;
    std::optional<std::string> failure;
    bool ok = false;
    // The supply runs to its end inside this statement, so `ok` and `failure` are settled before
    // the checks below.
    EXPECT_EQ(Supplied(SupplyRuns(tally, files_, BadLines::Skip, failure), ok), runs_) << kept;
    EXPECT_TRUE(ok) << kept;
    EXPECT_FALSE(failure) << kept;
  }
}

TEST_F(RunSupplyTest, KeptRunsNeedNoSecondReading) {
  Tally tally({});
  ASSERT_FALSE(ReadInputs(files_, BadLines::Skip, tally));
  // With the files gone a second reading would fail, so success shows that the runs came from the
  // tally alone.
  fs::remove_all(folder_.path());
  std::optional<std::string> failure;
  bool ok = false;
  EXPECT_EQ(Supplied(SupplyRuns(tally, files_, BadLines::Skip, failure), ok), runs_);
  EXPECT_TRUE(ok);
}

TEST_F(RunSupplyTest, InputsChangedBeforeTheSecondReadingAreRefused) {
  struct Case {
    const char* what;
    std::function<void()> change;
    std::string message;
  };
  const std::string& a = files_[0];
  const std::string& b = files_[1];
  // Rewriting B.ESP from Line(3, 4, 0) to Line(4, 4, 0) leaves its counts of lines, trials and
  // skipped lines alone. Only the total hits move, from 5 to 6, so that message can name no file.
  const Case cases[] = {
      {"a trial appended", [&] { std::ofstream(a, std::ios::app) << Line(1, 1, 900); },
       a + ": changed while the report read it"},
      {"a line cut off", [&] { fs::resize_file(b, 0); }, b + ": changed while the report read it"},
      {"a hit made a miss, the file as long as before",
       [&] { folder_.Write("B.ESP", Line(4, 4, 0)); },
       "the inputs changed while the report read them"},
      {"removed", [&] { fs::remove(b); }, b + ": No such file or directory"},
  };
  for (const Case& c : cases) {
    // Each case damages the files, and the framework calls SetUp just once for the whole test.
    SetUp();
    // One kept run of six makes the supply read the files again; with all of them kept the change
    // would go unnoticed.
    Tally tally(Keeping(1));
    ASSERT_FALSE(ReadInputs(files_, BadLines::Skip, tally)) << c.what;
    c.change();
    std::optional<std::string> failure;
    // Starts true, so that the false expected below can only come from the supply.
    bool ok = true;
    std::ignore = Supplied(SupplyRuns(tally, files_, BadLines::Skip, failure), ok);
    EXPECT_FALSE(ok) << c.what;
    EXPECT_EQ(failure.value_or(""), c.message) << c.what;
  }
}

TEST_F(RunSupplyTest, SkippedLinesKeptOrReadAgain) {
  const std::string reason(DescribeLineFault(LineFault::Length));
  // All three lines fit under 100; with 1 kept, the list is shorter than the listed count and
  // C.ESP is read again.
  for (const std::size_t kept : {std::size_t{100}, std::size_t{1}}) {
    TallyOptions options;
    options.keptSkippedLines = kept;
    Tally tally(options);
    ASSERT_FALSE(ReadInputs(files_, BadLines::Skip, tally));
    EXPECT_EQ(tally.Inputs()[2].skippedLines, 3u);
    EXPECT_EQ(tally.Inputs()[2].skipped.size(), std::min(kept, std::size_t{3}));
    std::optional<std::string> failure;
    std::vector<std::uint64_t> lines;
    const SkippedSupply supply = SupplySkipped(tally, files_, BadLines::Skip, failure);
    // Input 2 is C.ESP. The second reading takes that file alone, yet its line numbers are the
    // same, as they count within the file.
    EXPECT_TRUE(supply(2, [&](const SkippedLine& line) {
      EXPECT_EQ(line.reason, reason);
      lines.push_back(line.line);
    })) << kept;
    EXPECT_EQ(lines, (std::vector<std::uint64_t>{1, 2, 3})) << kept;
    EXPECT_FALSE(failure);
  }

  TallyOptions options;
  options.keptSkippedLines = 1;
  Tally tally(options);
  ASSERT_FALSE(ReadInputs(files_, BadLines::Skip, tally));
  // A fourth bad line after the first reading: 4 lines against 3, which the supply must refuse.
  std::ofstream(files_[2], std::ios::app) << "w\r\n";
  std::optional<std::string> failure;
  EXPECT_FALSE(SupplySkipped(tally, files_, BadLines::Skip, failure)(2, [](const SkippedLine&) {}));
  EXPECT_EQ(failure.value_or(""), files_[2] + ": changed while the report read it");
}

}  // namespace
}  // namespace morvane::report
