// Capturing rectangles of the screen and putting them back in the five modes, per pixel on the
// colour numbers, with the classic edge rules.
#include <algorithm>
#include <cassert>
#include <cstdint>

#include "machine/platform.h"

namespace morvane {
namespace {

[[nodiscard]] constexpr int Combine(PutMode mode, int screen, int image) {
  switch (mode) {
    case PutMode::Copy:
      return image;
    case PutMode::Xor:
      return screen ^ image;
    case PutMode::Or:
      return screen | image;
    case PutMode::And:
      return screen & image;
    case PutMode::Not:
      return 3 - image;
  }
  return image;
}

}  // namespace

std::size_t Platform::ImageSize(int x1, int y1, int x2, int y2) {
  return ImageBytes(x2 - x1 + 1, y2 - y1 + 1);
}

void Platform::GetImage(int x1, int y1, int x2, int y2, Image& image) const {
  assert(x1 <= x2 && y1 <= y2);
  assert(image.Capacity() >= ImageSize(x1, y1, x2, y2));
  const int left = x1 + viewPort_.left;
  const int top = y1 + viewPort_.top;
  assert(Framebuffer::Contains(left, top) &&
         Framebuffer::Contains(x2 + viewPort_.left, y2 + viewPort_.top));
  image.Reset(x2 - x1 + 1, y2 - y1 + 1);
  for (int row = 0; row < image.Height(); ++row) {
    for (int column = 0; column < image.Width(); ++column) {
      image.Set(column, row, screen_.At(left + column, top + row));
    }
  }
}

void Platform::PutImage(int x, int y, const Image& image, PutMode mode) {
  const int width = image.Width();
  const int height = image.Height();
  assert(width > 0 && height > 0);
  const int areaWidth = viewPort_.right - viewPort_.left + 1;
  const int areaHeight = viewPort_.bottom - viewPort_.top + 1;
  // Sideways or above the top the whole image is refused; below, it is only cut.
  if (x < 0 || y < 0 || x + width > areaWidth) return;
  Trace(TraceKind::Put, {x, y, width, height, static_cast<int>(mode)});
  const int rows = std::min(height, areaHeight - y);
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < width; ++column) {
      const int under = GetPixel(x + column + viewPort_.left, y + row + viewPort_.top);
      PutPixel(x + column, y + row, Combine(mode, under, image.At(column, row)));
    }
  }
}

}  // namespace morvane
