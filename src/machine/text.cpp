// Text on screen: the default bitmap font and the two stroked fonts, text styles, OutText and
// text widths. Stroked glyphs are drawn stroke by stroke with Line, so text clips like any
// other drawing.
#include "machine/platform.h"

#include <algorithm>
#include <cassert>
#include <optional>

#include "machine/bitmap_font.h"
#include "machine/stroke_font.h"

namespace morvane {
namespace {

ScaledFont FontOf(const TextStyle& style) {
  return ScaledFont(style.font, style.multX, style.divX, style.multY, style.divY);
}

// Columns of a text's leftmost and rightmost ink, from its position, before any clipping.
class InkSpan {
 public:
  void Add(int x) {
    left_ = std::min(left_.value_or(x), x);
    right_ = std::max(right_.value_or(x), x);
  }
  [[nodiscard]] TextInk Ink() const { return left_ ? TextInk{*left_, *right_} : TextInk{}; }

 private:
  std::optional<int> left_, right_;
};

}  // namespace

void Platform::OutText(std::string_view s) {
  const int startX = posX_;
  InkSpan ink;
  if (textStyle_.font == kDefaultFont) {
    for (char c : s) {
      const BitmapGlyph& glyph = BitmapGlyphFor(c);
      for (int row = 0; row < kBitmapGlyphSize; ++row) {
        for (int column = 0; column < kBitmapGlyphSize; ++column) {
          if ((glyph[static_cast<std::size_t>(row)] & (0x80 >> column)) == 0) continue;
          PutPixel(posX_ + column, posY_ + row, GetMaxColor());
          ink.Add(posX_ + column - startX);
        }
      }
      posX_ += kBitmapGlyphSize;
    }
    TraceText(startX, s, ink.Ink());
    return;
  }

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
      // A line lies between its end points, so they bound the ink.
      ink.Add(posX_ + at.x - startX);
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
  TraceText(startX, s, ink.Ink());
}

int Platform::TextWidth(std::string_view s) const {
  if (textStyle_.font == kDefaultFont) return kBitmapGlyphSize * static_cast<int>(s.size());
  return FontOf(textStyle_).Width(s);
}

void Platform::SetTextStyle(int font, [[maybe_unused]] int direction, [[maybe_unused]] int charSize) {
  // Only horizontal text at the user size is ever asked for.
  assert(font == kDefaultFont || font == kTriplexFont || font == kSmallFont);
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
