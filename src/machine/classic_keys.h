// The PC keyboard's own rules, the same for every host: the key a typed character gives, and
// the 15-key type-ahead buffer that holds keys until the program reads them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace morvane {

// One key as the PC's keyboard buffer held it: a character, or 0 with a scan code.
struct ClassicKey {
  std::uint8_t code = 0;
  std::uint8_t scan = 0;  // only read when code is 0
};

// The key one typed character gives: printable ASCII as it is, the letters and signs of the PC
// character set by their code there; nothing for a character the PC could not type.
[[nodiscard]] std::optional<ClassicKey> KeyFromCharacter(char32_t character);

// Keys typed ahead, read in order. Full at 15 keys: further keys are dropped, as on the PC.
class KeyBuffer {
 public:
  static constexpr std::size_t kCapacity = 15;

  // Returns false when the key was dropped because the buffer is full.
  bool Push(ClassicKey key);

  [[nodiscard]] bool HasCode() const { return pendingScan_.has_value() || count_ > 0; }

  // The next code: a special key gives 0, then its scan code on the next call.
  // Must only be called when HasCode().
  [[nodiscard]] std::uint8_t PopCode();

 private:
  std::array<ClassicKey, kCapacity> keys_{};
  std::size_t first_ = 0;
  std::size_t count_ = 0;
  std::optional<std::uint8_t> pendingScan_;
};

}  // namespace morvane
