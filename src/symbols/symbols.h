// The five target symbols, drawn from their designs at any position and scale,
// and the border of twenty half-size symbols behind the main menu.
#pragma once

#include "machine/platform.h"

namespace morvane {

// The five target symbols, dealt over as many places.
inline constexpr int kSymbolCount = 5;

// A symbol number 1..5, the same on every screen, in the record file and in the analyses.
enum class TargetSymbol { Clef = 1, Heart = 2, YinYang = 3, Clover = 4, Diamond = 5 };

// round(coordinate * scale), the product in floating point and halves taken away from zero:
// at scale 0.5, 21 gives 11 and 25 gives 13. Design coordinates are never negative.
[[nodiscard]] int ScaleDesign(int coordinate, double scale);

// (x, y) is the top-left of the symbol's 50 x 50 design box; scale 1.0 or 0.5.
// Lines in colour 3; every fill is bounded by colour 3 and uses the current fill style,
// which callers keep solid in colour 3.
void DrawClef(Platform& platform, int x, int y, double scale);
void DrawHeart(Platform& platform, int x, int y, double scale);
void DrawYinYang(Platform& platform, int x, int y, double scale);
void DrawClover(Platform& platform, int x, int y, double scale);
void DrawDiamond(Platform& platform, int x, int y, double scale);
// Draws symbol 1..5 by its number; any other number is a programmer mistake.
void DrawSymbol(Platform& platform, int symbol, int x, int y, double scale);

// Clears the screen and draws the twenty half-size symbols round its edge.
void DrawSymbolBorder(Platform& platform);

}  // namespace morvane
