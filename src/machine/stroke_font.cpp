// The two stroked fonts' own sizes and the arithmetic that turns Hershey units into pixels.
// The glyph tables themselves are generated into the build folder from the Hershey files.
#include "machine/stroke_font.h"

#include <cassert>
#include <iterator>

namespace morvane {
namespace {

// A font's size at user size 1/1: pixels per Hershey unit across and down, and letter spacing
// added to every glyph, in Hershey units.
struct FontSize {
  const StrokeFontTables* tables;
  int xNum, xDen;
  int yNum, yDen;
  int spacing;
};

// Triplex at 1/1 is 33 px from its highest to its lowest ink, so LargeText (9/16 down, 25/32
// across) sets capitals 13 px tall in 19-px rows with about 11 px a character. Small at 1/1 fits
// its ink in 9 rows, capitals 6 rows tall; its scale down puts the tops and bottoms of round
// letters on whole rows, so they stay round. The simplex glyphs get 4 units of extra spacing,
// which keeps the tiny letters apart and each letter inside the 6-px steps of the name entry,
// while digits advance exactly 6 px under their ruler. The glyphs that collapse at that size are
// redrawn on its pixel grid by the font generator, which relies on this scale.
constexpr FontSize kFontSizes[] = {
    {&kTriplexTables, 3, 4, 1, 1, 0},    // 1: Triplex
    {&kSimplexTables, 1, 4, 11, 40, 4},  // 2: Small
};

// Floor of num / den for den > 0: a point lands in the pixel that holds it.
std::int64_t FloorDiv(std::int64_t num, std::int64_t den) {
  const std::int64_t quotient = num / den;
  return (num % den != 0 && num < 0) ? quotient - 1 : quotient;
}

}  // namespace

ScaledFont::ScaledFont(int font, int multX, int divX, int multY, int divY) {
  assert(font >= 1 && font <= static_cast<int>(std::size(kFontSizes)));
  assert(multX > 0 && divX > 0 && multY > 0 && divY > 0);
  const FontSize& size = kFontSizes[font - 1];
  tables_ = size.tables;
  xNum_ = std::int64_t{size.xNum} * multX;
  xDen_ = std::int64_t{size.xDen} * divX;
  yNum_ = std::int64_t{size.yNum} * multY;
  yDen_ = std::int64_t{size.yDen} * divY;
  spacing_ = size.spacing;
}

const StrokeGlyph& ScaledFont::GlyphFor(char c) const {
  const auto code = static_cast<unsigned char>(c);
  const bool drawn = code >= kFirstGlyphChar && code <= kLastGlyphChar;
  return tables_->glyphs[drawn ? code - kFirstGlyphChar : 0];
}

std::span<const StrokePoint> ScaledFont::PointsOf(const StrokeGlyph& glyph) const {
  return tables_->points.subspan(glyph.first, glyph.count);
}

PixelOffset ScaledFont::Place(const StrokeGlyph& glyph, StrokePoint point) const {
  assert(!IsPenUp(point));
  return {static_cast<int>(FloorDiv((point.x - glyph.left) * xNum_, xDen_)),
          static_cast<int>(FloorDiv((point.y - tables_->top) * yNum_, yDen_))};
}

int ScaledFont::Advance(const StrokeGlyph& glyph) const {
  // Rounded to the nearest pixel, so a line of text is as long as its glyphs' design says.
  const std::int64_t units = glyph.right - glyph.left + spacing_;
  return static_cast<int>(FloorDiv(2 * units * xNum_ + xDen_, 2 * xDen_));
}

int ScaledFont::Width(std::string_view text) const {
  int width = 0;
  for (char c : text) width += Advance(GlyphFor(c));
  return width;
}

int ScaledFont::Height() const {
  return static_cast<int>(FloorDiv((tables_->bottom - tables_->top) * yNum_, yDen_)) + 1;
}

}  // namespace morvane
