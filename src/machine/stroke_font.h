// The stroked fonts: Hershey glyph tables (generated at build time by tools/fontgen.cpp) and the
// scaling of a font at a user size to pixels, shared by OutText and TextWidth.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace morvane {

// A glyph point in Hershey units, y growing downwards.
struct StrokePoint {
  std::int8_t x;
  std::int8_t y;
};

// Between two strokes of a glyph the pen lifts.
inline constexpr StrokePoint kPenUp{INT8_MIN, INT8_MIN};
[[nodiscard]] constexpr bool IsPenUp(StrokePoint point) { return point.x == kPenUp.x; }

// A glyph: its left and right bearings, and its points as a run of its font's point table.
struct StrokeGlyph {
  std::int8_t left;
  std::int8_t right;
  std::uint16_t first;
  std::uint16_t count;
};

inline constexpr char kFirstGlyphChar = ' ';
inline constexpr char kLastGlyphChar = '~';

// One font's tables: the glyphs of kFirstGlyphChar..kLastGlyphChar in character order, and the
// topmost and bottommost y of all their ink. Every glyph's ink lies within its bearings.
struct StrokeFontTables {
  std::span<const StrokeGlyph> glyphs;
  std::span<const StrokePoint> points;
  int top;
  int bottom;
};

extern const StrokeFontTables kTriplexTables;  // rowmant.jhf, a triplex roman: font 1 "Triplex"
extern const StrokeFontTables kSimplexTables;  // rowmans.jhf, a simplex roman: font 2 "Small"

// Pixels right of and below the top-left corner of a glyph.
struct PixelOffset {
  int x;
  int y;
};

// A font at a user size, in pixels. Equal glyphs always come out as equal pixels: each glyph is
// placed on its own from a whole-pixel position.
class ScaledFont {
 public:
  // Font 1 Triplex or 2 Small, scaled multX/divX across and multY/divY
  // down from the font's own size. Another font or a size part that is not positive is a
  // programmer mistake.
  ScaledFont(int font, int multX, int divX, int multY, int divY);

  // The glyph drawn for c. A character without a glyph (outside ' '..'~') draws as a blank.
  [[nodiscard]] const StrokeGlyph& GlyphFor(char c) const;
  // The glyph's points in drawing order, pen lifts included.
  [[nodiscard]] std::span<const StrokePoint> PointsOf(const StrokeGlyph& glyph) const;
  // The pixel holding a point of the glyph, from the glyph's top-left corner. Never left of or
  // above (0, 0); never below Height() - 1.
  [[nodiscard]] PixelOffset Place(const StrokeGlyph& glyph, StrokePoint point) const;
  // How far the position moves right after the glyph, in whole pixels.
  [[nodiscard]] int Advance(const StrokeGlyph& glyph) const;
  // The advances of all characters of text added up.
  [[nodiscard]] int Width(std::string_view text) const;
  // Rows from the top of the font's highest ink to the bottom of its lowest, both included.
  [[nodiscard]] int Height() const;

 private:
  const StrokeFontTables* tables_;
  std::int64_t xNum_, xDen_, yNum_, yDen_;
  int spacing_;
};

}  // namespace morvane
