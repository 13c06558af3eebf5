// The 320 x 200 screen scaled to a picture of any size on the CPU, as the window's two passes do
// it on a graphics card: whole-number nearest-neighbour, then linear filtering down to the size.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "machine/framebuffer.h"

namespace morvane::sdl {

// The whole multiple of `screenLength` that first reaches `pictureLength`: how far the screen is
// blown up before it is filtered down, so that every pixel comes out equally wide.
[[nodiscard]] int SharpMultiple(int pictureLength, int screenLength);

class SharpScaler {
 public:
  // Works out the weights for a picture of width x height, both at least 1; nothing is done
  // when they are already those.
  void Prepare(int width, int height);
  [[nodiscard]] int Width() const { return static_cast<int>(columns_.size()); }
  [[nodiscard]] int Height() const { return static_cast<int>(rows_.size()); }

  // The picture rows [first, end) that show anything of screen rows firstScreenRow to
  // lastScreenRow (both included).
  struct Rows {
    int first = 0;
    int end = 0;
  };
  [[nodiscard]] Rows RowsShowing(int firstScreenRow, int lastScreenRow) const;

  // Writes picture rows `rows` of `screen`, colour index i shown as colours[i] (0xRRGGBB; the
  // alpha byte is written as 0xFF), to `pixels`, the picture's first row, whose rows are
  // `pitch` bytes apart. Prepare comes first.
  void Scale(const Framebuffer& screen, const std::array<std::uint32_t, 4>& colours, Rows rows,
             std::uint32_t* pixels, int pitch);

 private:
  // One picture column (or row) reads screen pixel `first`, blended towards `second` by
  // weight/256; a weight of 0 reads `first` alone.
  struct Tap {
    std::uint16_t first = 0;
    std::uint16_t second = 0;
    std::uint32_t weight = 0;
  };
  static std::vector<Tap> Taps(int pictureLength, int screenLength);

  std::vector<Tap> columns_;
  std::vector<Tap> rows_;
  std::vector<std::uint32_t> wideRows_;  // each screen row at the picture's width
};

}  // namespace morvane::sdl
