// The PC keyboard's own rules, the same for every host: the codes of the keys that type no
// character, Ctrl with a letter, the key a typed character gives, and the 15-key type-ahead
// buffer that holds keys until the program reads them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace morvane {

// One key as the PC's keyboard buffer held it: a character, or 0 with a scan code.
struct ClassicKey {
  std::uint8_t code = 0;
  std::uint8_t scan = 0;  // only read when code is 0
};

// The keys that type no character. Each host names them its own way (an SDL key, a DOM key
// name, a script's braced name); their codes are the PC's, here.
enum class PcKey : std::uint8_t {
  Enter, Backspace, Escape, Tab, Up, Down, Left, Right, Home, End, PageUp, PageDown, Insert,
  Delete, F1, F2, F3, F4, F5, F6, F7, F8, F9, F10,
};

// The modifiers held with a key press, as a set.
enum class KeyModifiers : std::uint8_t { None = 0, Shift = 1, Control = 2, Alt = 4 };

[[nodiscard]] constexpr KeyModifiers operator|(KeyModifiers a, KeyModifiers b) {
  return static_cast<KeyModifiers>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}

// True when `held` includes `modifier`.
[[nodiscard]] constexpr bool Holds(KeyModifiers held, KeyModifiers modifier) {
  return (static_cast<std::uint8_t>(held) & static_cast<std::uint8_t>(modifier)) != 0;
}

// The codes the PC gave for `key`: a control character, or 0 with the BIOS scan code.
[[nodiscard]] ClassicKey ClassicKeyOf(PcKey key);

// The key a press gives before any text it types: Ctrl with a letter (either case) gives
// 1..26, as the PC did, unless Alt is held too (AltGr, whose character is text); Shift+Tab
// gives the back-tab scan code; a key of `PcKey` its codes. Nothing for any other press:
// `letter` is the character on the key of the layout, or 0 when it has none.
[[nodiscard]] std::optional<ClassicKey> KeyFromPress(std::optional<PcKey> key, char32_t letter,
                                                     KeyModifiers held);

// Takes the first character off the front of UTF-8 `text`, which must not be empty; a broken
// sequence gives U+FFFD and loses only its broken bytes.
[[nodiscard]] char32_t TakeCharacter(std::string_view& text);

// The key one typed character gives: printable ASCII as it is, the letters and signs of the PC
// character set by their code there; nothing for a character the PC could not type.
[[nodiscard]] std::optional<ClassicKey> KeyFromCharacter(char32_t character);

// The letter or sign a code of the PC character set from 128 up shows, by the same table;
// nothing for the codes below 128 and those it has no entry for.
[[nodiscard]] std::optional<char32_t> CharacterOfCode(std::uint8_t code);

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
