// The five target symbols.
#include "symbols/symbols.h"

namespace morvane {

void DrawClef(Platform&, int, int, double) {}
void DrawHeart(Platform&, int, int, double) {}
void DrawYinYang(Platform&, int, int, double) {}
void DrawClover(Platform&, int, int, double) {}
void DrawDiamond(Platform&, int, int, double) {}
void DrawSymbol(Platform&, int, int, int, double) {}
void DrawSymbolBorder(Platform& platform) { platform.ClearDevice(); }

}  // namespace morvane
