// The report's view of the summary screen against the screen itself: the same files read by the
// screen's own reader and by the report, whatever marks and line ends they hold.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "analysis/summary_reader.h"
#include "record/record_file.h"
#include "report/read_inputs.h"
#include "report/report_figures.h"
#include "stats/summary_figures.h"
#include "support/fake_host.h"
#include "support/record_fixture.h"

namespace morvane::report {
namespace {

using morvane::testing::Record;

// Three results are compared for each file: counts worked out by hand, the screen's reader, and
// the report's figures. The hand counts catch a mistake that both readers share.
TEST(AsScreensTest, TheReportShowsWhatTheSummaryScreenShowsForTheSameFile) {
  const std::string hit = Record(3, 3, "41523", 3) + "\r\n";
  const std::string miss = Record(3, 4, "41523", 3) + "\r\n";
  const std::string hits5 = hit + hit + hit + hit + hit;
  const std::string misses5 = miss + miss + miss + miss + miss;
  const std::string longLine(200, 'x');
  // A trial the writer appends, given as its line.
  const std::string appended = Record(2, 2, "12345", 7);
  // In the table, a mark (0x1A) hides what follows it. With 450 bytes behind it, it stays and the
  // appended trial is not counted: 5 and 5. As the last byte it is cut by the append, so the
  // earlier miss and the new hit both count: 7 attempts, 6 hits. Short or odd lines count as
  // attempts too: the blank line, "33H", the long line and the hit make 4, with 2 hits.
  const struct {
    const char* what;
    std::string bytes;
    std::optional<std::string> thenAppend;
    std::uint32_t attempts, hits;  // as the screen counts them, by hand
  } cases[] = {
      {"the program's own lines", hits5 + misses5, std::nullopt, 10, 5},
      {"a mark mid-file", hits5 + "\x1a" + misses5 + misses5, std::nullopt, 5, 5},
      {"a mark in the last 128 bytes", hits5 + misses5 + "\x1a", std::nullopt, 10, 5},
      {"a mark far from the end, then an append past it", hits5 + "\x1a" + misses5 + misses5,
       appended, 5, 5},
      {"a mark near the end, cut by the append", hits5 + miss + "\x1a", appended, 7, 6},
      {"a mark inside a line", hit + hit.substr(0, 10) + "\x1a" + hit.substr(10) + hit,
       std::nullopt, 2, 2},
      {"LF-only lines", Record(1, 1, "41523", 3) + "\n" + Record(1, 2, "41523", 3) + "\n",
       std::nullopt, 2, 1},
      {"no line end on the last line", hits5 + Record(1, 1, "41523", 3), std::nullopt, 6, 6},
      {"lines that are no record lines", "\r\n33H\r\n" + longLine + "\r\n" + hit,
       std::nullopt, 4, 2},
      {"an empty file", "", std::nullopt, 0, 0},
      {"only a mark", "\x1a", std::nullopt, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Made anew for each case, so an earlier file or append cannot add to the counts.
    morvane::testing::InMemoryFolder dir;
    dir.files.Put("NONAME.ESP", c.bytes);
    if (c.thenAppend) {
      // AppendTrial takes a trial and not text, so the line is parsed first.
      const ParsedTrial parsed = ParseTrial(*c.thenAppend);
      ASSERT_TRUE(parsed.ok());
      ASSERT_EQ(AppendTrial(parsed.trial), AppendResult::Appended);
    }

    morvane::testing::TestScreen screen;
    const std::optional<SummaryCounts> shown = ReadSummaryCounts(screen.platform,
                                                                 StemOf("NONAME.ESP"));
    // An empty file must still give counts, both zero, and not an empty result; this also guards
    // the dereferences below.
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->attempts, c.attempts);
    EXPECT_EQ(shown->hits, c.hits);

    Tally tally({});
    // Skip lets the reading go on past lines that are no records. They must still be in the
    // screen's view of the figures, or the attempts below would differ.
    ASSERT_FALSE(ReadInputs({"NONAME.ESP"}, BadLines::Skip, tally));
    const ReportFigures figures = ComputeFigures(tally);
    // The screen shows no test without an attempt, and the report no figures.
    ASSERT_EQ(figures.asScreens.has_value(), shown->attempts > 0);
    // Without attempts there is nothing more to compare, and the pointer-like access below would
    // be invalid.
    if (!figures.asScreens) continue;
    const ScreenFigures& reported = *figures.asScreens;
    const SummaryFigures onScreen = ComputeSummaryFigures(shown->attempts, shown->hits);
    EXPECT_EQ(reported.attempts, shown->attempts);
    EXPECT_EQ(reported.hits, shown->hits);
    // The figures are compared for exact equality, with no tolerance, so both sides have to reach
    // them by the same arithmetic.
    EXPECT_EQ(reported.binomialTail, onScreen.probability);
    EXPECT_EQ(reported.chiSquare, onScreen.chiSquare);
    EXPECT_EQ(reported.significance, onScreen.significance);
    EXPECT_STREQ(reported.verdict, onScreen.aboveChance ? "ESP" : "Psi-missing");
  }
}

}  // namespace
}  // namespace morvane::report
