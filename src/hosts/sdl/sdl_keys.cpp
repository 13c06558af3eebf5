// The PC keyboard as the program knows it: SDL key and text events turned into classic key
// codes, and the 15-key type-ahead buffer that holds them until the program reads them.
#include "hosts/sdl/sdl_keys.h"

#include <cassert>

namespace morvane::sdl {
namespace {

struct KeyCode {
  SDL_Keycode key;
  ClassicKey classic;
};

constexpr ClassicKey Char(std::uint8_t code) { return ClassicKey{code, 0}; }
constexpr ClassicKey Scan(std::uint8_t scan) { return ClassicKey{0, scan}; }

// Keys that never come as text input.
constexpr KeyCode kControlKeys[] = {
    {SDLK_RETURN, Char(13)},   {SDLK_KP_ENTER, Char(13)}, {SDLK_BACKSPACE, Char(8)},
    {SDLK_ESCAPE, Char(27)},   {SDLK_TAB, Char(9)},
    {SDLK_UP, Scan(72)},       {SDLK_DOWN, Scan(80)},     {SDLK_LEFT, Scan(75)},
    {SDLK_RIGHT, Scan(77)},    {SDLK_HOME, Scan(71)},     {SDLK_END, Scan(79)},
    {SDLK_PAGEUP, Scan(73)},   {SDLK_PAGEDOWN, Scan(81)}, {SDLK_INSERT, Scan(82)},
    {SDLK_DELETE, Scan(83)},
    {SDLK_F1, Scan(59)},       {SDLK_F2, Scan(60)},       {SDLK_F3, Scan(61)},
    {SDLK_F4, Scan(62)},       {SDLK_F5, Scan(63)},       {SDLK_F6, Scan(64)},
    {SDLK_F7, Scan(65)},       {SDLK_F8, Scan(66)},       {SDLK_F9, Scan(67)},
    {SDLK_F10, Scan(68)},
};

// With Num Lock off the keypad is the cursor block, as on the PC; with it on, its digits
// come as text.
constexpr KeyCode kKeypadCursorKeys[] = {
    {SDLK_KP_8, Scan(72)}, {SDLK_KP_2, Scan(80)}, {SDLK_KP_4, Scan(75)},
    {SDLK_KP_6, Scan(77)}, {SDLK_KP_7, Scan(71)}, {SDLK_KP_1, Scan(79)},
    {SDLK_KP_9, Scan(73)}, {SDLK_KP_3, Scan(81)}, {SDLK_KP_0, Scan(82)},
    {SDLK_KP_PERIOD, Scan(83)},
};

template <std::size_t N>
std::optional<ClassicKey> Find(const KeyCode (&table)[N], SDL_Keycode key) {
  for (const KeyCode& entry : table) {
    if (entry.key == key) return entry.classic;
  }
  return std::nullopt;
}

}  // namespace

char32_t TakeCharacter(std::string_view& text) {
  assert(!text.empty());
  const auto lead = static_cast<unsigned char>(text.front());
  std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3
                                   : (lead >> 3) == 0x1E   ? 4 : 0;
  if (length == 0 || length > text.size()) {
    text.remove_prefix(1);
    return U'\uFFFD';
  }
  char32_t character = length == 1 ? lead : lead & (0x7Fu >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[i]);
    if ((next & 0xC0) != 0x80) {
      text.remove_prefix(i);
      return U'\uFFFD';
    }
    character = (character << 6) | (next & 0x3Fu);
  }
  text.remove_prefix(length);
  return character;
}

std::optional<ClassicKey> KeyFromKeyDown(SDL_Keycode key, Uint16 modifiers) {
  const bool control = (modifiers & KMOD_CTRL) != 0;
  const bool alt = (modifiers & KMOD_ALT) != 0;
  // Ctrl with a letter of the layout gives 1..26, as the PC did; AltGr+Ctrl is left to text.
  if (control && !alt && key >= SDLK_a && key <= SDLK_z) {
    return Char(static_cast<std::uint8_t>(key - SDLK_a + 1));
  }
  if (key == SDLK_TAB && (modifiers & KMOD_SHIFT) != 0) return Scan(15);
  if (auto classic = Find(kControlKeys, key)) return classic;
  if ((modifiers & KMOD_NUM) == 0) return Find(kKeypadCursorKeys, key);
  return std::nullopt;
}

bool IsFullScreenToggle(SDL_Keycode key, Uint16 modifiers) {
  if (key == SDLK_F11) return true;
  return (key == SDLK_RETURN || key == SDLK_KP_ENTER) && (modifiers & KMOD_ALT) != 0;
}

}  // namespace morvane::sdl
