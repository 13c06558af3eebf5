// The empty frame of the detailed analysis: three ruled hits/misses tables, their labels,
// the five half-size symbol heads and the prompt.
#pragma once

#include "machine/platform.h"

namespace morvane {

// Clears the screen and draws the frame: 25 lines, the five symbols at half size over the
// table by targets, and ten texts in the text style in force (the caller selects SmallText).
// Draws no number.
void DrawHitsMissesChart(Platform& platform);

}  // namespace morvane
