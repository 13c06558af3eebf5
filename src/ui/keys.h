// Keys as the screens judge them: letters upper-cased before they are tested.
#pragma once

#include <cstdint>

namespace morvane {

// Letters upper-cased; every other code, the 0 of a special key included, stays as it is.
[[nodiscard]] constexpr char UpCase(std::uint8_t key) {
  if (key >= 'a' && key <= 'z') return static_cast<char>(key - ('a' - 'A'));
  return static_cast<char>(key);
}

}  // namespace morvane
