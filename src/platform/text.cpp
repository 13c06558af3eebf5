// The two stroked fonts: text styles, OutText and text widths.
#include "platform/platform.h"

namespace morvane {

void Platform::OutText(std::string_view s) {
  Trace(TraceKind::Text, {posX_, posY_}, s);
}
int Platform::TextWidth(std::string_view) const { return 0; }
void Platform::SetTextStyle(int font, int, int) { textStyle_.font = font; }
void Platform::SetUserCharSize(int multX, int divX, int multY, int divY) {
  textStyle_.multX = multX; textStyle_.divX = divX; textStyle_.multY = multY; textStyle_.divY = divY;
}

}  // namespace morvane
