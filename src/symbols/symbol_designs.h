// The five symbol designs as data: outline points, facet segments, fill seeds, circle centres,
// all in the 50 x 50 design box, and the places of the twenty half-size symbols of the border.
#pragma once

#include <array>
#include <span>

namespace morvane::designs {

struct DesignPoint {
  int x, y;
};

struct DesignSegment {
  DesignPoint from, to;
};

// A point placed after rounding: the screen point is
// (x + shiftX + round(point.x * scale), y + round(point.y * scale)).
// The shift of 1 some designs carry is added after rounding, at every scale.
struct PlacedPoint {
  int shiftX;
  DesignPoint point;
};

// A symbol drawn as one polyline, then filled from each seed: the clef, the heart, the clover.
struct OutlineDesign {
  std::span<const DesignPoint> outline;
  std::span<const PlacedPoint> seeds;
};

// --- 1, treble clef: an open polyline and one fill for the loop at its foot ------------------
inline constexpr std::array<DesignPoint, 27> kClefOutline = {{
    {24, 32}, {21, 29}, {21, 26}, {24, 24}, {28, 23}, {32, 24}, {34, 28}, {32, 34}, {24, 36},
    {18, 34}, {14, 29}, {14, 25}, {18, 20}, {24, 16}, {29, 12}, {29, 8},  {26, 2},  {22, 8},
    {30, 42}, {28, 46}, {24, 48}, {20, 46}, {18, 42}, {20, 40}, {24, 41}, {23, 44}, {20, 44},
}};
inline constexpr std::array<PlacedPoint, 1> kClefSeeds = {{{0, {20, 42}}}};
inline constexpr OutlineDesign kClef = {kClefOutline, kClefSeeds};

// --- 2, heart: a closed polyline (the last point repeats the first), filled solid -----------
inline constexpr std::array<DesignPoint, 23> kHeartOutline = {{
    {25, 10}, {28, 6},  {32, 4},  {35, 3},  {40, 4},  {44, 6}, {48, 12}, {49, 17},
    {49, 21}, {40, 32}, {32, 38}, {25, 47}, {18, 38}, {10, 32}, {1, 21}, {1, 17},
    {2, 12},  {6, 6},   {10, 4},  {15, 3},  {20, 4},  {22, 6}, {25, 10},
}};
inline constexpr std::array<PlacedPoint, 1> kHeartSeeds = {{{1, {24, 24}}}};
inline constexpr OutlineDesign kHeart = {kHeartOutline, kHeartSeeds};

// --- 3, yin-yang: circles and arcs, radii in design units --------------------------------------
inline constexpr PlacedPoint kYinYangCentre = {1, {24, 24}};
inline constexpr int kYinYangRadius = 24;
inline constexpr PlacedPoint kYinYangUpperEye = {1, {24, 15}};
inline constexpr int kYinYangEyeRadius = 3;
inline constexpr PlacedPoint kYinYangLowerEye = {1, {24, 33}};
inline constexpr int kYinYangDivideRadius = 12;
// Half the side of the 5 x 5 block that carries the upper eye over to the lower one.
inline constexpr int kYinYangEyeBlockReach = 2;
// The divide's two halves: the upper bulges left, the lower right (through 0 degrees).
inline constexpr int kUpperDivideFrom = 90, kUpperDivideTo = 270;
inline constexpr int kLowerDivideFrom = 270, kLowerDivideTo = 90;

// --- 4, four-leaf clover: one polyline, leaves first and the stem from (25, 20) on ------------
inline constexpr std::array<DesignPoint, 49> kCloverOutline = {{
    {26, 20}, {28, 4},  {32, 1},  {37, 1},  {40, 4},  {40, 6},  {42, 6},  {45, 9},  {45, 14},
    {42, 18}, {26, 20}, {28, 22}, {42, 24}, {45, 28}, {45, 33}, {42, 36}, {40, 36}, {40, 38},
    {37, 41}, {32, 41}, {30, 38}, {28, 22}, {24, 22}, {22, 36}, {18, 41}, {13, 41}, {10, 38},
    {10, 36}, {8, 36},  {5, 33},  {5, 28},  {8, 24},  {24, 22}, {24, 20}, {8, 18},  {5, 14},
    {5, 9},   {8, 6},   {10, 6},  {10, 4},  {13, 1},  {18, 1},  {22, 4},  {25, 20}, {26, 34},
    {28, 42}, {30, 44}, {36, 46}, {42, 47},
}};
inline constexpr std::array<PlacedPoint, 4> kCloverSeeds = {{
    {1, {10, 10}}, {1, {30, 10}}, {1, {10, 30}}, {1, {30, 30}},
}};
inline constexpr OutlineDesign kClover = {kCloverOutline, kCloverSeeds};

// --- 5, diamond: outline and girdle (the first six), then the facets; three facets filled ----
inline constexpr std::array<DesignSegment, 34> kDiamondSegments = {{
    {{2, 14}, {9, 7}},    {{9, 7}, {42, 7}},    {{42, 7}, {49, 14}},  {{2, 14}, {25, 34}},
    {{25, 34}, {49, 14}}, {{2, 14}, {49, 14}},  {{4, 14}, {7, 9}},    {{7, 9}, {13, 7}},
    {{7, 9}, {10, 14}},   {{10, 14}, {17, 9}},  {{13, 7}, {17, 9}},   {{17, 9}, {26, 7}},
    {{17, 9}, {16, 14}},  {{17, 9}, {25, 14}},  {{26, 7}, {36, 10}},  {{36, 10}, {42, 14}},
    {{36, 10}, {36, 14}}, {{36, 10}, {39, 7}},  {{39, 7}, {44, 9}},   {{44, 9}, {42, 14}},
    {{44, 9}, {46, 14}},  {{4, 14}, {18, 28}},  {{10, 14}, {18, 28}}, {{10, 14}, {22, 28}},
    {{16, 14}, {22, 28}}, {{25, 14}, {22, 28}}, {{22, 28}, {25, 34}}, {{25, 14}, {28, 28}},
    {{36, 14}, {28, 28}}, {{42, 14}, {28, 28}}, {{42, 14}, {37, 24}}, {{46, 14}, {37, 24}},
    {{25, 14}, {36, 10}}, {{28, 28}, {25, 34}},
}};
inline constexpr std::array<PlacedPoint, 3> kDiamondSeeds = {{
    {0, {12, 15}}, {0, {40, 10}}, {1, {36, 18}},
}};

// --- The menu's border: twenty half-size symbols clockwise from the top-left corner ----------
struct BorderPlace {
  int x, y, symbol;
};
inline constexpr double kBorderScale = 0.5;
inline constexpr std::array<BorderPlace, 20> kBorderPlaces = {{
    // top, left to right
    {0, 0, 1}, {49, 0, 2}, {98, 0, 3}, {148, 0, 4}, {197, 0, 5}, {246, 0, 1},
    // right, top to bottom
    {290, 0, 2}, {290, 45, 3}, {290, 89, 4}, {290, 134, 5}, {290, 173, 1},
    // bottom, right to left
    {246, 173, 2}, {197, 173, 3}, {148, 173, 4}, {98, 173, 5}, {49, 173, 1}, {0, 173, 2},
    // left, bottom to top
    {0, 134, 3}, {0, 89, 4}, {0, 45, 5},
}};

}  // namespace morvane::designs
