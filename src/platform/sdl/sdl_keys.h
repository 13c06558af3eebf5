// The PC keyboard as the program knows it: SDL key and text events turned into classic key
// codes, and the 15-key type-ahead buffer that holds them until the program reads them.
#pragma once

#include <SDL.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace morvane::sdl {

// One key as the PC's keyboard buffer held it: a character, or 0 with a scan code.
struct ClassicKey {
  std::uint8_t code = 0;
  std::uint8_t scan = 0;  // only read when code is 0
};

// The key a key press gives when SDL sends no text for it (Enter, Esc, arrows, Ctrl+letter,
// ...); nothing when the key's character comes as text input instead, or it has no code.
[[nodiscard]] std::optional<ClassicKey> KeyFromKeyDown(SDL_Keycode key, Uint16 modifiers);

// The key one typed character gives: printable ASCII as it is, the letters and signs of the PC
// character set by their code there; nothing for a character the PC could not type.
[[nodiscard]] std::optional<ClassicKey> KeyFromCharacter(char32_t character);

// Alt+Enter and F11 switch full screen; they are never keys for the program.
[[nodiscard]] bool IsFullScreenToggle(SDL_Keycode key, Uint16 modifiers);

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

// Takes the first character off the front of UTF-8 `text`, which must not be empty; a broken
// sequence gives U+FFFD and loses only its broken bytes.
[[nodiscard]] char32_t TakeCharacter(std::string_view& text);

}  // namespace morvane::sdl
