// Texts at fixed places: the rows of the screens' tables of what is written where.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "machine/platform.h"

namespace morvane {

struct ScreenText {
  int x, y;  // the top-left corner given to MoveTo
  std::string_view text;
};

// The text with every byte the fonts cannot draw (controls, bytes above 126) shown as "?":
// for names read from files, which may hold anything.
[[nodiscard]] inline std::string PrintableText(std::string_view text) {
  std::string shown(text);
  for (char& c : shown) {
    if (c < ' ' || c > '~') c = '?';
  }
  return shown;
}

// MoveTo(x, y), then OutText(text), in the text style in force.
inline void WriteText(Platform& platform, const ScreenText& line) {
  platform.MoveTo(line.x, line.y);
  platform.OutText(line.text);
}

// Each line in order.
inline void WriteTexts(Platform& platform, std::span<const ScreenText> lines) {
  for (const ScreenText& line : lines) WriteText(platform, line);
}

}  // namespace morvane
