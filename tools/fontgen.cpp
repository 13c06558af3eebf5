// Build-time generator: reads two Hershey .jhf font files (triplex, simplex) and writes the C++
// source holding their glyphs for ' '..'~' as constexpr stroke tables (machine/stroke_font.h).
// The simplex glyphs are redrawn pixel by pixel for the Small text size, where the strokes alone
// would collapse and stand unevenly apart.
//
// Usage: fontgen TRIPLEX.jhf SIMPLEX.jhf OUT.cpp
//
// A .jhf glyph record is a 5-character glyph number, a 3-character vertex count, then that many
// character pairs, each character being a coordinate plus 'R'. The first pair holds the left and
// right bearings; the pair " R" lifts the pen. A long record may go on over following lines.
//
// The Hershey Fonts were originally created by Dr. A. V. Hershey while working at the U. S.
// National Bureau of Standards. The format of the font data was originally created by James Hurt,
// Cognition, Inc., 900 Technology Park Drive, Billerica, MA 01821 (mit-eddie!ci-dandelion!hurt).
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

constexpr int kFirstChar = ' ';
constexpr int kLastChar = '~';
constexpr int kGlyphCount = kLastChar - kFirstChar + 1;

struct Point {
  int x = 0, y = 0;
  bool penUp = false;
};

struct Glyph {
  int number = 0;
  int left = 0, right = 0;
  std::vector<Point> points;  // pen-up marks only between strokes
};

struct Font {
  std::string file;
  std::vector<Glyph> glyphs;      // the first kGlyphCount, in character order
  std::vector<std::string> notes; // repairs made to the data, written into the output
  int top = 0, bottom = 0;        // y extent of all ink
};

[[noreturn]] void Fail(const std::string& file, int line, const std::string& what) {
  throw std::runtime_error(file + ":" + std::to_string(line) + ": " + what);
}

std::optional<int> ParseField(std::string_view field) {
  while (!field.empty() && field.front() == ' ') field.remove_prefix(1);
  if (field.empty()) return std::nullopt;
  int value = 0;
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  if (error != std::errc{} || end != field.data() + field.size()) return std::nullopt;
  return value;
}

int Coordinate(char c, const std::string& file, int line) {
  if (c < ' ' || c > '~') Fail(file, line, "coordinate character outside ' '..'~'");
  return c - 'R';
}

std::vector<Glyph> ReadGlyphs(const std::string& file) {
  std::ifstream in(file);
  if (!in) throw std::runtime_error(file + ": cannot be opened");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }

  std::vector<Glyph> glyphs;
  std::size_t next = 0;
  while (next < lines.size()) {
    const int lineNumber = static_cast<int>(next) + 1;
    const std::string& head = lines[next++];
    if (head.find_first_not_of(' ') == std::string::npos) continue;
    if (head.size() < 10) Fail(file, lineNumber, "glyph record too short");
    const auto number = ParseField(std::string_view(head).substr(0, 5));
    const auto count = ParseField(std::string_view(head).substr(5, 3));
    if (!number || !count || *count < 1) Fail(file, lineNumber, "bad glyph number or vertex count");

    // The pairs may run on over the following lines.
    const std::size_t wanted = 2 * static_cast<std::size_t>(*count);
    std::string pairs = head.substr(8);
    while (pairs.size() < wanted && next < lines.size()) pairs += lines[next++];
    if (pairs.size() < wanted) Fail(file, lineNumber, "glyph data ends early");
    if (pairs.find_first_not_of(' ', wanted) != std::string::npos) {
      Fail(file, lineNumber, "more glyph data than the vertex count says");
    }

    Glyph glyph;
    glyph.number = *number;
    glyph.left = Coordinate(pairs[0], file, lineNumber);
    glyph.right = Coordinate(pairs[1], file, lineNumber);
    for (std::size_t i = 2; i < wanted; i += 2) {
      if (pairs[i] == ' ' && pairs[i + 1] == 'R') {
        // Lifts at the start, at the end or twice in a row carry nothing.
        if (!glyph.points.empty() && !glyph.points.back().penUp) glyph.points.push_back({0, 0, true});
        continue;
      }
      glyph.points.push_back(
          {Coordinate(pairs[i], file, lineNumber), Coordinate(pairs[i + 1], file, lineNumber), false});
    }
    if (!glyph.points.empty() && glyph.points.back().penUp) glyph.points.pop_back();
    glyphs.push_back(std::move(glyph));
  }
  return glyphs;
}

// The files hold their glyphs in character order from ' '; a glyph missing or out of place shows
// as a break in the consecutive Hershey numbers of the digits and the letters.
void CheckCharacterOrder(const std::string& file, const std::vector<Glyph>& glyphs) {
  if (static_cast<int>(glyphs.size()) < kGlyphCount) {
    throw std::runtime_error(file + ": " + std::to_string(glyphs.size()) + " glyphs, expected at least " +
                             std::to_string(kGlyphCount) + " for ' '..'~'");
  }
  if (!glyphs[0].points.empty()) throw std::runtime_error(file + ": the first glyph is not a blank");
  const auto glyphOf = [&](char c) -> const Glyph& { return glyphs[static_cast<std::size_t>(c - kFirstChar)]; };
  for (const auto& [first, last] : {std::pair{'0', '9'}, std::pair{'A', 'Z'}, std::pair{'a', 'z'}}) {
    for (char c = first; c < last; ++c) {
      const char following = static_cast<char>(c + 1);
      if (glyphOf(following).number != glyphOf(c).number + 1) {
        throw std::runtime_error(file + ": glyphs are not in character order from ' ' (glyph of '" +
                                 std::string(1, following) + "' is number " +
                                 std::to_string(glyphOf(following).number) + ")");
      }
    }
  }
}

std::string Describe(int c) {
  if (c == '\\') return "backslash";
  if (c == ' ') return "blank";
  return std::string("'") + static_cast<char>(c) + "'";
}

// Keeps every glyph's ink inside its bearings, so text starts at its position and glyphs do not
// run into the next one; a bearing on the wrong side of the ink is moved out to mirror the other.
void RepairBearings(Font& font) {
  for (std::size_t i = 0; i < font.glyphs.size(); ++i) {
    Glyph& glyph = font.glyphs[i];
    int minX = std::numeric_limits<int>::max(), maxX = std::numeric_limits<int>::min();
    for (const Point& p : glyph.points) {
      if (p.penUp) continue;
      minX = std::min(minX, p.x);
      maxX = std::max(maxX, p.x);
    }
    if (minX > maxX) continue;
    const std::string name = Describe(kFirstChar + static_cast<int>(i));
    if (minX < glyph.left) {
      font.notes.push_back(name + ": left bearing " + std::to_string(glyph.left) + " moved to the ink at " +
                           std::to_string(minX));
      glyph.left = minX;
    }
    if (maxX > glyph.right) {
      const int right = maxX + (minX - glyph.left);
      font.notes.push_back(name + ": right bearing " + std::to_string(glyph.right) +
                           " lay inside the ink, set to " + std::to_string(right));
      glyph.right = right;
    }
  }
}

// Simplex glyphs redrawn for the Small text size. There a simplex unit is 1/4 px across and
// 11/40 px down (machine/stroke_font.cpp), so a lower-case letter is 4 rows tall and strokes
// fall on the pixel grid as they may: "s", "a", "e" and "c" lose the strokes that tell them from
// "z" and "o", "#" and "$" fill in, and the ink sits one column in from the glyph's left edge in
// some letters and not in others, so that a word reads split ("H IT"). Each hint is the glyph as
// it should stand at that size: its advance in pixels and its 9 rows of pixels from the font's
// top row ('#' ink); capitals and digits stand on rows 0..6, lower case on rows 3..6,
// descenders reach row 8. Some glyphs are drawn so that they cannot be taken for others: the
// "a" is two-storeyed from row 2, as in four rows it reads as a "2" beside figures; the "X" has
// feet, as a bare one beside blanks reads as two letters; the "4" is closed, as the open one
// takes the point before it for part of itself; the "Q"'s tail is two pixels, as with one it
// reads as an "O" or a "0". Every glyph's ink starts at its left edge and is followed by one
// blank column, so that letters stand equally apart; digits all advance 6 px, so that columns
// of figures and the test screen's answer labels (set with blanks between digits) stay where
// they stand; the blank is 6 px for the same labels. No glyph is wider than the name entry's
// 6-px steps. The pixels become strokes, so the glyph still scales.
struct SmallHint {
  char c;
  int advance;
  std::array<std::string_view, 9> rows;
};

constexpr SmallHint kSmallHints[] = {
    {' ', 6, {"", "", "", "", "", "", "", "", ""}},
    {'!', 2, {"", "#", "#", "#", "#", "", "#", "", ""}},
    {'"', 4, {"", "#.#", "#.#", "#.#", "", "", "", "", ""}},
    {'#', 6, {"..#.#", "..#.#", "#####", ".#.#.", "#####", "#.#..", "#.#..", "", ""}},
    {'$', 6, {"..#..", ".####", "#.#..", ".###.", "..#.#", "####.", "..#..", "", ""}},
    {'%', 6, {"", "##..#", "##.#.", "...#.", "..#..", ".#.##", "#..##", "", ""}},
    {'&', 6, {"", ".##..", "#..#.", ".##..", "#.#.#", "#..#.", ".##.#", "", ""}},
    {'\'', 2, {"", "#", "#", "", "", "", "", "", ""}},
    {'(', 3, {".#", "#.", "#.", "#.", "#.", "#.", "#.", "#.", ".#"}},
    {')', 4, {"##.", ".#.", "..#", "..#", "..#", "..#", "..#", ".#.", "##."}},
    {'*', 5, {"", "#.##", ".##.", "#.##", "..#.", "", "", "", ""}},
    {'+', 6, {"", "..#..", "..#..", "..#..", "#####", "..#..", "..#..", "", ""}},
    {',', 2, {"", "", "", "", "", "", "#", "#", ""}},
    {'-', 6, {"", "", "", "", "#####", "", "", "", ""}},
    {'.', 2, {"", "", "", "", "", "", "#", "", ""}},
    {'/', 7, {".....#", "....#.", "....#.", "...#..", "...#..", "..#...", ".#....", ".#....", "#....."}},
    {'0', 6, {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###.", "", ""}},
    {'1', 6, {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###.", "", ""}},
    {'2', 6, {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####", "", ""}},
    {'3', 6, {".###.", "#...#", "....#", "..##.", "....#", "#...#", ".###.", "", ""}},
    {'4', 6, {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#.", "", ""}},
    {'5', 6, {"#####", "#....", "####.", "....#", "....#", "#...#", ".###.", "", ""}},
    {'6', 6, {"..##.", ".#...", "#....", "####.", "#...#", "#...#", ".###.", "", ""}},
    {'7', 6, {"#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#...", "", ""}},
    {'8', 6, {".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###.", "", ""}},
    {'9', 6, {".###.", "#...#", "#...#", ".####", "....#", "...#.", ".##..", "", ""}},
    {':', 2, {"", "", "", "#", "", "", "#", "", ""}},
    {';', 2, {"", "", "", "#", "", "", "#", "#", ""}},
    {'<', 6, {"", "....#", "...#.", ".##..", "##...", "..##.", "....#", "", ""}},
    {'=', 4, {"", "", "", "###", "", "", "###", "", ""}},
    {'>', 6, {"", "#....", ".##..", "...#.", "....#", "..##.", "##...", "", ""}},
    {'?', 5, {"", ".###", "#..#", "...#", "..#.", "", "..#.", "", ""}},
    {'@', 6, {"", ".###.", "#...#", "#.###", "#.#.#", "#.###", "#....", ".###.", ""}},
    {'A', 6, {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#", "", ""}},
    {'B', 6, {"####.", "#...#", "#...#", "####.", "#...#", "#...#", "####.", "", ""}},
    {'C', 6, {".###.", "#...#", "#....", "#....", "#....", "#...#", ".###.", "", ""}},
    {'D', 6, {"####.", "#...#", "#...#", "#...#", "#...#", "#...#", "####.", "", ""}},
    {'E', 6, {"#####", "#....", "#....", "####.", "#....", "#....", "#####", "", ""}},
    {'F', 6, {"#####", "#....", "#....", "####.", "#....", "#....", "#....", "", ""}},
    {'G', 6, {".###.", "#...#", "#....", "#.###", "#...#", "#...#", ".####", "", ""}},
    {'H', 6, {"#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#", "", ""}},
    {'I', 4, {"###", ".#.", ".#.", ".#.", ".#.", ".#.", "###", "", ""}},
    {'J', 6, {"..###", "...#.", "...#.", "...#.", "...#.", "#..#.", ".##..", "", ""}},
    {'K', 6, {"#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#", "", ""}},
    {'L', 6, {"#....", "#....", "#....", "#....", "#....", "#....", "#####", "", ""}},
    {'M', 6, {"#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#", "", ""}},
    {'N', 6, {"#...#", "#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#", "", ""}},
    {'O', 6, {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###.", "", ""}},
    {'P', 6, {"####.", "#...#", "#...#", "####.", "#....", "#....", "#....", "", ""}},
    {'Q', 6, {".###.", "#...#", "#...#", "#...#", "#...#", "#.#.#", ".###.", "...##", ""}},
    {'R', 6, {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#", "", ""}},
    {'S', 6, {".####", "#....", "#....", ".###.", "....#", "....#", "####.", "", ""}},
    {'T', 6, {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#..", "", ""}},
    {'U', 6, {"#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###.", "", ""}},
    {'V', 6, {"#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#..", "", ""}},
    {'W', 6, {"#...#", "#...#", "#...#", "#.#.#", "#.#.#", "#.#.#", ".#.#.", "", ""}},
    {'X', 6, {"##.##", ".#.#.", "..#..", "..#..", "..#..", ".#.#.", "##.##", "", ""}},
    {'Y', 6, {"#...#", "#...#", ".#.#.", "..#..", "..#..", "..#..", "..#..", "", ""}},
    {'Z', 6, {"#####", "....#", "...#.", "..#..", ".#...", "#....", "#####", "", ""}},
    {'[', 3, {"##", "#.", "#.", "#.", "#.", "#.", "#.", "#.", "##"}},
    {'\\', 5, {"", "#...", "#...", ".#..", ".#..", "..#.", "..#.", "...#", ""}},
    {']', 4, {"###", "..#", "..#", "..#", "..#", "..#", "..#", "..#", "###"}},
    {'^', 6, {"", "..#..", ".#.#.", "#...#", "", "", "", "", ""}},
    {'_', 6, {"", "", "", "", "", "", "", "#####", ""}},
    {'`', 2, {"", "#", "#", "", "", "", "", "", ""}},
    {'a', 6, {"", "", ".##.", "...#", ".###", "#..#", "####", "", ""}},
    {'b', 6, {"", "#...", "#...", "###.", "#..#", "#..#", "###.", "", ""}},
    {'c', 6, {"", "", "", ".###", "#...", "#...", ".###", "", ""}},
    {'d', 6, {"", "...#", "...#", ".###", "#..#", "#..#", ".###", "", ""}},
    {'e', 6, {"", "", "", ".##.", "####", "#...", ".###", "", ""}},
    {'f', 5, {"", ".##", ".#.", "###", ".#.", ".#.", ".#.", "", ""}},
    {'g', 6, {"", "", "", ".###", "#..#", "#..#", ".###", "...#", "###."}},
    {'h', 5, {"", "#..", "#..", "###", "#.#", "#.#", "#.#", "", ""}},
    {'i', 4, {".#", "##", "", ".#", ".#", ".#", ".#", "", ""}},
    {'j', 4, {".#", ".#", "", ".#", ".#", ".#", ".#", ".#", "##"}},
    {'k', 5, {"", "#..", "#..", "#.#", "##.", "##.", "#.#", "", ""}},
    {'l', 3, {"", "#", "#", "#", "#", "#", "#", "", ""}},
    {'m', 8, {"", "", "", "######", "#.#..#", "#.#..#", "#.#..#", "", ""}},
    {'n', 5, {"", "", "", "###", "#.#", "#.#", "#.#", "", ""}},
    {'o', 7, {"", "", "", ".###.", "#...#", "#...#", ".###.", "", ""}},
    {'p', 6, {"", "", "", "###.", "#..#", "#..#", "###.", "#...", "#..."}},
    {'q', 6, {"", "", "", ".###", "#..#", "#..#", ".###", "...#", "...#"}},
    {'r', 5, {"", "", "", "###", "#..", "#..", "#..", "", ""}},
    {'s', 6, {"", "", "", ".###", "##..", "..##", "###.", "", ""}},
    {'t', 5, {"", ".#.", ".#.", "###", ".#.", ".#.", ".##", "", ""}},
    {'u', 5, {"", "", "", "#.#", "#.#", "#.#", "###", "", ""}},
    {'v', 6, {"", "", "", "#..#", ".#.#", ".##.", "..#.", "", ""}},
    {'w', 7, {"", "", "", "#.#.#", "#.#.#", ".#.#.", ".#.#.", "", ""}},
    {'x', 6, {"", "", "", "#..#", ".##.", ".##.", "#..#", "", ""}},
    {'y', 6, {"", "", "", "#..#", ".#.#", ".##.", "..#.", ".#..", "##.."}},
    {'z', 6, {"", "", "", "####", "..#.", ".#..", "####", "", ""}},
    {'{', 4, {".##", ".#.", ".#.", ".#.", "#..", ".#.", ".#.", ".#.", ".##"}},
    {'}', 4, {"##.", ".#.", ".#.", ".#.", "..#", ".#.", ".#.", ".#.", "##."}},
    {'~', 7, {"", "", "", ".##..#", "######", "#...#.", "", "", ""}},
};

// Redraws the hinted glyphs on the Small pixel grid: a pixel's column c and row r become the
// units that land in their middle, so vertical runs of pixels become one stroke each and the
// rest horizontal runs. Bearings give the advance with the font's letter spacing of 4 units.
void ApplySmallHints(Font& font) {
  for (const SmallHint& hint : kSmallHints) {
    Glyph& glyph = font.glyphs[static_cast<std::size_t>(hint.c - kFirstChar)];
    glyph.left = -(2 * hint.advance - 2);
    glyph.right = 2 * hint.advance - 2;
    const auto unitX = [&](int column) { return glyph.left + 4 * column + 2; };
    const auto unitY = [&](int row) { return font.top + (80 * row + 51) / 22; };
    const auto inked = [&](int column, int row) {
      if (row < 0 || row >= 9) return false;
      const std::string_view line = hint.rows[static_cast<std::size_t>(row)];
      return column >= 0 && column < static_cast<int>(line.size()) && line[static_cast<std::size_t>(column)] == '#';
    };
    std::vector<std::vector<bool>> taken(9, std::vector<bool>(16, false));
    glyph.points.clear();
    const auto stroke = [&](int c1, int r1, int c2, int r2) {
      if (!glyph.points.empty()) glyph.points.push_back({0, 0, true});
      glyph.points.push_back({unitX(c1), unitY(r1), false});
      if (c1 != c2 || r1 != r2) glyph.points.push_back({unitX(c2), unitY(r2), false});
    };
    for (int column = 0; column < 16; ++column) {
      for (int row = 0; row < 9; ++row) {
        if (!inked(column, row) || inked(column, row - 1)) continue;
        int last = row;
        while (last + 1 < 9 && inked(column, last + 1)) ++last;
        if (last == row) continue;
        for (int r = row; r <= last; ++r) taken[static_cast<std::size_t>(r)][static_cast<std::size_t>(column)] = true;
        stroke(column, row, column, last);
      }
    }
    const auto loose = [&](int column, int row) {
      return inked(column, row) && !taken[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
    };
    for (int row = 0; row < 9; ++row) {
      for (int column = 0; column < 16; ++column) {
        if (!loose(column, row) || loose(column - 1, row)) continue;
        int last = column;
        while (loose(last + 1, row)) ++last;
        stroke(column, row, last, row);
      }
    }
    font.notes.push_back(Describe(hint.c) + ": redrawn for the Small size, " + std::to_string(hint.advance) +
                         " px a character");
  }
}

// Triplex glyphs whose ink is moved within their bearings for the Large text size, where a
// triplex unit is 75/128 px across: the comma stood 4 px from the letter before it, and "S, " read
// as "58,"; a unit nearer, it stands 3 px off and reads as a comma. The advance stays, so no
// text moves.
struct LargeShift {
  char c;
  int units;  // across, left when negative
};

constexpr LargeShift kLargeShifts[] = {
    {',', -1},
};

void ApplyLargeShifts(Font& font) {
  for (const LargeShift& shift : kLargeShifts) {
    Glyph& glyph = font.glyphs[static_cast<std::size_t>(shift.c - kFirstChar)];
    for (Point& p : glyph.points) {
      if (p.penUp) continue;
      p.x += shift.units;
      if (p.x < glyph.left || p.x > glyph.right) {
        throw std::runtime_error(Describe(shift.c) + ": moved out of its bearings");
      }
    }
    font.notes.push_back(Describe(shift.c) + ": ink moved " + std::to_string(std::abs(shift.units)) +
                         (shift.units < 0 ? " unit(s) left" : " unit(s) right") + " for the Large size");
  }
}

Font LoadFont(const std::string& file) {
  Font font;
  font.file = std::filesystem::path(file).filename().string();
  std::vector<Glyph> glyphs = ReadGlyphs(file);
  CheckCharacterOrder(file, glyphs);
  glyphs.resize(kGlyphCount);  // anything after '~' is not a character of ours
  font.glyphs = std::move(glyphs);
  RepairBearings(font);

  bool any = false;
  for (const Glyph& glyph : font.glyphs) {
    for (const Point& p : glyph.points) {
      if (p.penUp) continue;
      font.top = any ? std::min(font.top, p.y) : p.y;
      font.bottom = any ? std::max(font.bottom, p.y) : p.y;
      any = true;
    }
  }
  if (!any) throw std::runtime_error(file + ": no glyph has any ink");
  return font;
}

void WriteFont(std::ostream& out, const Font& font, const std::string& name) {
  out << "// " << name << ": " << font.file << ", glyphs ' '..'~'.\n";
  for (const std::string& note : font.notes) out << "// Repaired: " << note << ".\n";
  out << "constexpr StrokePoint k" << name << "Points[] = {\n";
  std::size_t first = 0;
  std::vector<std::size_t> firsts;
  for (std::size_t i = 0; i < font.glyphs.size(); ++i) {
    const Glyph& glyph = font.glyphs[i];
    firsts.push_back(first);
    if (glyph.points.empty()) continue;
    out << "    // " << Describe(kFirstChar + static_cast<int>(i)) << "\n   ";
    for (const Point& p : glyph.points) {
      if (p.penUp) {
        out << " kPenUp,";
      } else {
        out << " {" << p.x << ", " << p.y << "},";
      }
    }
    out << "\n";
    first += glyph.points.size();
  }
  if (first > std::numeric_limits<std::uint16_t>::max()) throw std::runtime_error(font.file + ": too many points");
  out << "};\n\n";
  out << "constexpr StrokeGlyph k" << name << "Glyphs[] = {\n";
  for (std::size_t i = 0; i < font.glyphs.size(); ++i) {
    const Glyph& glyph = font.glyphs[i];
    out << "    {" << glyph.left << ", " << glyph.right << ", " << firsts[i] << ", " << glyph.points.size()
        << "},  // " << Describe(kFirstChar + static_cast<int>(i)) << "\n";
  }
  out << "};\n\n";
}

void WriteSource(const std::string& path, const Font& triplex, const Font& simplex) {
  std::ostringstream out;
  out << "// The stroked fonts' glyph tables, generated by tools/fontgen.cpp from the Hershey fonts\n"
         "// " << triplex.file << " and " << simplex.file << ". Do not edit: the build writes this file.\n"
         "//\n"
         "// The Hershey Fonts were originally created by Dr. A. V. Hershey while working at the U. S.\n"
         "// National Bureau of Standards. The format of the font data was originally created by\n"
         "// James Hurt, Cognition, Inc., 900 Technology Park Drive, Billerica, MA 01821\n"
         "// (mit-eddie!ci-dandelion!hurt).\n"
         "#include \"machine/stroke_font.h\"\n\n"
         "namespace morvane {\nnamespace {\n\n";
  WriteFont(out, triplex, "Triplex");
  WriteFont(out, simplex, "Simplex");
  out << "}  // namespace\n\n";
  for (const auto& [font, name] : {std::pair{&triplex, "Triplex"}, std::pair{&simplex, "Simplex"}}) {
    out << "constexpr StrokeFontTables k" << name << "Tables{k" << name << "Glyphs, k" << name << "Points, "
        << font->top << ", " << font->bottom << "};\n";
  }
  out << "\n}  // namespace morvane\n";

  // Written aside and renamed, so a failed run never leaves a half file that looks up to date.
  const std::string temporary = path + ".part";
  {
    std::ofstream file(temporary, std::ios::trunc);
    file << out.str();
    file.close();
    if (!file) throw std::runtime_error(temporary + ": cannot be written");
  }
  std::filesystem::rename(temporary, path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: fontgen TRIPLEX.jhf SIMPLEX.jhf OUT.cpp\n";
    return 2;
  }
  try {
    Font triplex = LoadFont(argv[1]);
    ApplyLargeShifts(triplex);
    Font simplex = LoadFont(argv[2]);
    ApplySmallHints(simplex);
    WriteSource(argv[3], triplex, simplex);
  } catch (const std::exception& error) {
    std::cerr << "fontgen: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
