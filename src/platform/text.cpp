// The two stroked fonts on screen: text styles, OutText and text widths.
// Glyphs are drawn stroke by stroke with Line, so text clips like any other drawing.
#include "platform/platform.h"

#include <cassert>

#include "platform/stroke_font.h"

namespace morvane {
namespace {

ScaledFont FontOf(const TextStyle& style) {
  return ScaledFont(style.font, style.multX, style.divX, style.multY, style.divY);
}

}  // namespace

void Platform::OutText(std::string_view s) {
  Trace(TraceKind::Text, {posX_, posY_}, s);
  const ScaledFont font = FontOf(textStyle_);
  for (char c : s) {
    const StrokeGlyph& glyph = font.GlyphFor(c);
    PixelOffset pen{};  // where the pen is down, within this glyph
    bool penDown = false;
    bool strokeDrawn = false;
    const auto endStroke = [&] {
      // A stroke of a single point is still a dot.
      if (penDown && !strokeDrawn) PutPixel(posX_ + pen.x, posY_ + pen.y, GetMaxColor());
      penDown = false;
      strokeDrawn = false;
    };
    for (const StrokePoint point : font.PointsOf(glyph)) {
      if (IsPenUp(point)) {
        endStroke();
        continue;
      }
      const PixelOffset at = font.Place(glyph, point);
      if (penDown) {
        Line(posX_ + pen.x, posY_ + pen.y, posX_ + at.x, posY_ + at.y);
        strokeDrawn = true;
      }
      pen = at;
      penDown = true;
    }
    endStroke();
    posX_ += font.Advance(glyph);
  }
}

int Platform::TextWidth(std::string_view s) const { return FontOf(textStyle_).Width(s); }

void Platform::SetTextStyle(int font, [[maybe_unused]] int direction, [[maybe_unused]] int charSize) {
  // Only horizontal text at the user size is ever asked for.
  assert(font == 0 || font == kTriplexFont || font == kSmallFont);
  assert(direction == 0 && charSize == 0);
  textStyle_.font = font;
}

void Platform::SetUserCharSize(int multX, int divX, int multY, int divY) {
  assert(multX > 0 && divX > 0 && multY > 0 && divY > 0);
  textStyle_.multX = multX;
  textStyle_.divX = divX;
  textStyle_.multY = multY;
  textStyle_.divY = divY;
}

}  // namespace morvane
