// Every screen image the program captures once and puts back everywhere else,
// allocated together at start-up and kept to the end of the run.
#pragma once

#include <array>

#include "machine/image.h"
#include "machine/platform.h"
#include "symbols/symbols.h"

namespace morvane {

struct ImageStore {
  Image cursorCell;                  // 8 x 10, colour 0 only
  Image noticeSave;                  // the whole screen under a notice
  Image menuScreen;                  // the main-menu picture
  std::array<Image, kSymbolCount> symbolCard;   // [k - 1]: card with symbol k, 61 x 91
  Image cardBack;                    // hatched card back, 61 x 91
  Image blankCard;                   // 61 x 91, colour 0 only
  std::array<Image, kSymbolCount> smallSymbol;  // [k - 1]: symbol k at half size, 27 x 27

  // Every image with the room ImageSize gives for its rectangle; nothing is captured yet.
  [[nodiscard]] static ImageStore Allocate();
};

}  // namespace morvane
