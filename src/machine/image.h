// A captured rectangle of screen pixels, and the five ways of putting one back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace morvane {

enum class PutMode { Copy = 0, Xor = 1, Or = 2, And = 3, Not = 4 };

// Bytes an image of w x h pixels takes: a 4-byte header (width, height) and a byte a pixel.
[[nodiscard]] constexpr std::size_t ImageBytes(int width, int height) {
  return 4 + static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
}

class Image {
 public:
  Image() = default;
  // An empty image with room for `bytes` as ImageSize counts them.
  explicit Image(std::size_t bytes) : capacity_(bytes) { pixels_.reserve(bytes >= 4 ? bytes - 4 : 0); }

  [[nodiscard]] int Width() const { return width_; }
  [[nodiscard]] int Height() const { return height_; }
  [[nodiscard]] std::size_t Capacity() const { return capacity_; }
  [[nodiscard]] std::uint8_t At(int x, int y) const {
    return pixels_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x)];
  }

  // Refills the image as a w x h rectangle; the caller fills the pixels row by row.
  void Reset(int width, int height) {
    width_ = width;
    height_ = height;
    pixels_.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
  }
  void Set(int x, int y, std::uint8_t colour) {
    pixels_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x)] = colour;
  }

 private:
  int width_ = 0;
  int height_ = 0;
  std::size_t capacity_ = 0;
  std::vector<std::uint8_t> pixels_;
};

}  // namespace morvane
