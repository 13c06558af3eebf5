// The summary analysis screen: attempts, hits and ratio, the binomial tail the score lies in,
// the chi-square comparison with chance and the verdict.
#include "analysis/summary_screen.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "analysis/detailed_screen.h"
#include "analysis/number_text.h"
#include "analysis/summary_reader.h"
#include "stats/summary_figures.h"
#include "ui/keys.h"
#include "ui/notice.h"
#include "ui/screen_text.h"
#include "ui/text_styles.h"

namespace morvane {
namespace {

// Draws the summary analysis and handles the keys that leave it. ShowSummaryAnalysis clears the
// screen, has the record file counted, writes the counts and the ratio, and calls ShowTests for
// the statistics when there is at least one line. It then waits for Q or M, showing this notice
// for other keys. The caller learns the way out through key: 'Y' to leave, 'M' after the detailed
// analysis.
constexpr std::string_view kWrongKeyNotice = "  Must be Q  or M";

void ShowTests(Platform& platform, std::uint32_t attempts, std::uint32_t hits) {
  const std::string n = CountText(attempts);
  const std::string k = CountText(hits);
  const SummaryFigures figures = ComputeSummaryFigures(attempts, hits);
  // One flag picks both the wording of the tail and the verdict at the bottom, so "or more" goes
  // with "ESP" and "or less" with "Psi-missing".
  const bool aboveChance = figures.aboveChance;
  if (aboveChance) {
    WriteText(platform, {0, 30, "To have " + k + " hits or more out of " + n + " has a"});
  } else {
    WriteText(platform, {0, 30, "To have " + k + " hits or less out of " + n + " has a"});
  }
  LargeText(platform);
  WriteText(platform, {0, 45, "Probability of " + RealText(figures.probability, 5, 3)});

  SmallText(platform);
  WriteText(platform, {0, 80, "The Chi-Square test shows:"});
  WriteText(platform, {0, 100, "X  = " + RealText(figures.chiSquare, 6, 3)});
  // The exponent of X, written 5 pixels above its line in the gap that "X  =" leaves, so that it
  // reads as X squared.
  WriteText(platform, {10, 95, "2"});
  WriteText(platform, {0, 120, "You have a " + RealText(figures.significance, 6, 3) + " significance"});

  WriteText(platform, {40, 140, "for this test of your"});
  LargeText(platform);
  WriteText(platform, {170, 134, aboveChance ? "ESP" : "Psi-missing"});
}

}  // namespace

void ShowSummaryAnalysis(Platform& platform, const Settings& settings, Image& noticeSave,
                         char& key) {
  platform.ClearDevice();
  const std::optional<SummaryCounts> read = ReadSummaryCounts(platform, StemOf(settings.scoreFileName));
  if (!read) {
    // ReadSummaryCounts has already shown the name and the message for 4 s, so no key is awaited
    // here.
    key = 'Y';
    return;
  }
  const std::uint32_t attempts = read->attempts;
  const std::uint32_t hits = read->hits;

  SmallText(platform);
  WriteText(platform, {0, 0, "You have made " + CountText(attempts) + " attemps"});
  // The guard keeps an empty file from dividing by zero: it shows 0.000. With 9 hits in 25
  // attempts the ratio is 0.360.
  const double ratio = attempts > 0 ? static_cast<double>(hits) / attempts : 0;
  WriteText(platform, {0, 15,
                       "You have been successful " + CountText(hits) + " times; a " +
                           RealText(ratio, 6, 3) + " ratio"});
  // Without a line there is no score: no tail, test or verdict to show.
  if (attempts > 0) ShowTests(platform, attempts, hits);

  // ShowTests ends in the large style, so the small one must be set again for the prompt.
  SmallText(platform);
  WriteText(platform, {0, 180, " Enter Q to QUIT Analysis; enter M for MORE Analysis"});
  for (;;) {
    // A function key arrives as two characters, 0 and a scan code. Each goes round the loop by
    // itself, so F1 brings the notice twice.
    key = UpCase(platform.ReadKey());
    if (key == 'Q' || key == 'M') break;
    ShowNotice(platform, NoticeBeepFor(settings), noticeSave, kWrongKeyNotice);
  }
  if (key == 'M') {
    // key keeps its 'M' here, which is what makes the menu call this screen again.
    ShowDetailedAnalysis(platform, settings, noticeSave);
  } else {
    key = 'Y';
  }
}

}  // namespace morvane
