// The hits and misses chart: its rulings, symbol heads and labels as tables, drawn in that
// order over a cleared screen.
#include "analysis/hits_misses_chart.h"

#include <array>
#include <string_view>

#include "symbols/symbols.h"
#include "ui/screen_text.h"

namespace morvane {
namespace {

constexpr std::array<Corners, 25> kRulings = {{
    // by targets
    {50, 30, 250, 30},
    {50, 50, 250, 50},
    {50, 70, 250, 70},
    {50, 30, 50, 70},
    {90, 30, 90, 70},
    {130, 30, 130, 70},
    {170, 30, 170, 70},
    {210, 30, 210, 70},
    {250, 30, 250, 85},
    // under the first result block
    {250, 85, 315, 85},
    // by positions
    {50, 85, 250, 85},
    {50, 105, 250, 105},
    {50, 125, 250, 125},
    {50, 85, 50, 125},
    {90, 85, 90, 125},
    {130, 85, 130, 125},
    {170, 85, 170, 125},
    {210, 85, 210, 125},
    {250, 85, 250, 180},
    // by times
    {50, 145, 130, 145},
    {50, 165, 130, 165},
    {50, 185, 130, 185},
    {50, 145, 50, 185},
    {90, 145, 90, 185},
    {130, 125, 130, 185},
}};

// Symbol k heads column k, its box's top-left on the column's left edge.
constexpr std::array<int, 5> kSymbolHeadX = {50, 90, 130, 170, 210};
constexpr int kSymbolHeadY = 0;
constexpr double kHalfSize = 0.5;

constexpr std::array<ScreenText, 10> kLabels = {{
    {10, 33, "Hits"},
    {10, 53, "Misses"},
    {10, 88, "Hits"},
    {10, 108, "Misses"},
    {10, 145, "Hits"},
    {10, 165, "Misses"},
    {50, 74, "Place 1   2      3      4      5"},
    {45, 126, "Shorter Longer"},
    {45, 135, "Times   Times"},
    {0, 190, " Enter Q to QUIT and return to MENU"},
}};

}  // namespace

void DrawHitsMissesChart(Platform& platform) {
  platform.ClearDevice();
  for (const Corners& ruling : kRulings) {
    platform.Line(ruling.x1, ruling.y1, ruling.x2, ruling.y2);
  }
  for (std::size_t k = 0; k < kSymbolHeadX.size(); ++k) {
    DrawSymbol(platform, static_cast<int>(k + 1), kSymbolHeadX[k], kSymbolHeadY, kHalfSize);
  }
  WriteTexts(platform, kLabels);
}

}  // namespace morvane
