// The detailed analysis screen: the chart, the counts in its cells, and the result blocks,
// every text at a fixed place.
#include "analysis/detailed_screen.h"

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "analysis/detailed_reader.h"
#include "analysis/hit_proportion.h"
#include "analysis/hits_misses_chart.h"
#include "analysis/number_text.h"
#include "ui/keys.h"
#include "ui/notice.h"
#include "ui/screen_text.h"
#include "ui/text_styles.h"

namespace morvane {
namespace {

// Each x lies 10 pixels right of a column's left ruling (50, 90, 130, 170, 210). WriteCells
// indexes this by category, so a table can have at most five; the times table uses the first two.
constexpr std::array<int, 5> kCellX = {60, 100, 140, 180, 220};

struct TableRows {
  int hitsY, missesY;
};
// Each text row starts 5 pixels below the chart ruling above it: here the rulings at 30 and 50
// give 35 and 55. Moving a ruling means moving its row too.
constexpr TableRows kTargetRows = {35, 55};
constexpr TableRows kPlaceRows = {90, 110};
constexpr TableRows kTimeRows = {150, 170};

// One line of a result block: where, and which text, the numbers going after `text`.
enum class Filler { None, ChiSquare, Significance, SignificanceForThe };

struct BlockLine {
  int x, y;
  std::string_view text;
  Filler filler = Filler::None;
};

// The "2" is the exponent of X: 7 pixels right of the line's start and 5 higher, over the gap left
// by the two blanks.
constexpr std::array<BlockLine, 8> kTargetBlock = {{
    {255, 5, "X  = ", Filler::ChiSquare},
    {262, 0, "2"},
    {255, 15, "This has a "},
    {252, 25, "Significance"},
    {255, 35, "= ", Filler::Significance},
    {255, 45, "for your"},
    {255, 55, "proportion"},
    {255, 65, "by targets."},
}};

constexpr std::array<BlockLine, 9> kPlaceBlock = {{
    {255, 95, "X  = ", Filler::ChiSquare},
    {262, 90, "2"},
    {255, 105, "has a "},
    {252, 115, "Significance"},
    {255, 125, "= ", Filler::Significance},
    {255, 135, "for your"},
    {255, 145, "proportion"},
    {255, 155, "by their "},
    {255, 165, "positions."},
}};

// "has a" shares the row of the chi-square value, so it must start to the right of that number,
// which RealText cuts to 7 characters.
constexpr std::array<BlockLine, 7> kTimeBlock = {{
    {135, 135, "X  = ", Filler::ChiSquare},
    {145, 130, "2"},
    {215, 135, "has a"},
    {135, 145, "Significance "},
    {135, 155, "= ", Filler::SignificanceForThe},
    {135, 165, "long vs short times "},
    {135, 175, "you've taken."},
}};

constexpr std::string_view kWrongKeyNotice = "  Must be Q ";

// Hits over misses; misses are trials less hits of the same category.
void WriteCells(Platform& platform, const TableRows& rows, std::span<const std::uint32_t> hits,
                std::span<const std::uint32_t> trials) {
  for (std::size_t i = 0; i < hits.size(); ++i) {
    WriteText(platform, {kCellX[i], rows.hitsY, CountText(hits[i])});
  }
  for (std::size_t i = 0; i < hits.size(); ++i) {
    // The counts are unsigned, so hits must not exceed trials or the difference wraps to a huge
    // number; 3 hits in 10 trials give 7.
    WriteText(platform, {kCellX[i], rows.missesY, CountText(trials[i] - hits[i])});
  }
}

void WriteBlock(Platform& platform, std::span<const BlockLine> block,
                const HitProportionResult& result) {
  // Width 6 pads short values: 6.25 becomes " 6.250", and the finished line reads "X  =  6.250".
  const std::string chiSquare = RealText(result.chiSquare, 6, 3);
  const std::string significance = RealText(result.significance, 6, 3);
  for (const BlockLine& line : block) {
    std::string text(line.text);
    switch (line.filler) {
      case Filler::None:
        break;
      case Filler::ChiSquare:
        text += chiSquare;
        break;
      case Filler::Significance:
        text += significance;
        break;
      case Filler::SignificanceForThe:
        text += significance + " for the";
        break;
    }
    WriteText(platform, {line.x, line.y, text});
  }
}

void WriteTable(Platform& platform, const TableRows& rows, std::span<const BlockLine> block,
                std::span<const std::uint32_t> hits, std::span<const std::uint32_t> trials) {
  WriteCells(platform, rows, hits, trials);
  // The test gets the same counts as the cells, so block and table agree; five categories give
  // four degrees of freedom, the two times give one.
  WriteBlock(platform, block, HitProportionTest(hits, trials));
}

}  // namespace

void ShowDetailedAnalysis(Platform& platform, const Settings& settings, Image& noticeSave) {
  platform.ClearDevice();
  const std::optional<DetailedCounts> read = ReadDetailedCounts(platform, StemOf(settings.scoreFileName));
  if (!read) return;
  const DetailedCounts& counts = *read;

  // The style must be set before the chart, which writes its labels in whatever style is in force.
  SmallText(platform);
  // This clears the screen, so it has to come before the tables.
  DrawHitsMissesChart(platform);
  WriteTable(platform, kTargetRows, kTargetBlock, counts.symbolHits, counts.symbolTrials);
  WriteTable(platform, kPlaceRows, kPlaceBlock, counts.placeHits, counts.placeTrials);
  // Short comes first to match the chart's "Shorter Longer" column labels.
  const std::array<std::uint32_t, 2> timeHits = {counts.shortHits, counts.longHits};
  const std::array<std::uint32_t, 2> timeTrials = {counts.shortTrials, counts.longTrials};
  WriteTable(platform, kTimeRows, kTimeBlock, timeHits, timeTrials);

  // An extended key arrives as two reads, 0 and then its scan code. Up (0, 72) therefore shows two
  // notices, while PgDn (0, 81) shows one and then leaves, since 81 is 'Q'.
  while (UpCase(platform.ReadKey()) != 'Q') {
    ShowNotice(platform, NoticeBeepFor(settings), noticeSave, kWrongKeyNotice);
  }
}

}  // namespace morvane
