// The 320 x 200 screen as colour indices 0..3: storage only.
// Drawing state and the primitives that write here live in Platform.
#pragma once

#include <array>
#include <cassert>
#include <cstdint>

namespace morvane {

inline constexpr int kScreenWidth = 320;
inline constexpr int kScreenHeight = 200;

class Framebuffer {
 public:
  // Both upper limits are exclusive: 319 and 199 are the last valid column and row.
  [[nodiscard]] static constexpr bool Contains(int x, int y) {
    return x >= 0 && x < kScreenWidth && y >= 0 && y < kScreenHeight;
  }

  [[nodiscard]] std::uint8_t At(int x, int y) const {
    // The caller must pass a point on the screen; the assert disappears when NDEBUG is defined.
    assert(Contains(x, y));
    return pixels_[Index(x, y)];
  }

  void Set(int x, int y, std::uint8_t colour) {
    assert(Contains(x, y) && colour <= 3);
    pixels_[Index(x, y)] = colour;
  }

  void Fill(std::uint8_t colour) { pixels_.fill(colour); }

  [[nodiscard]] const std::array<std::uint8_t, kScreenWidth * kScreenHeight>& Pixels() const {
    return pixels_;
  }

  friend bool operator==(const Framebuffer&, const Framebuffer&) = default;

 private:
  static constexpr std::size_t Index(int x, int y) {
    // Rows lie one after another, so (319, 199) maps to 199 x 320 + 319 = 63999, the last element.
    return static_cast<std::size_t>(y) * kScreenWidth + static_cast<std::size_t>(x);
  }

  // The braces zero the array, so a new screen is all colour 0.
  std::array<std::uint8_t, kScreenWidth * kScreenHeight> pixels_{};
};

}  // namespace morvane
