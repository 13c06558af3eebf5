// The PC keyboard as the program knows it: SDL key and text events turned into classic key
// codes, and the 15-key type-ahead buffer that holds them until the program reads them.
#include "platform/sdl/sdl_keys.h"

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

struct PcCharacter {
  char32_t character;
  std::uint8_t code;
};

// The typeable upper half of the PC character set (code page 437): accented letters, currency,
// Greek and mathematical signs. Box-drawing characters are left out: no keyboard types them.
constexpr PcCharacter kPcCharacters[] = {
    {U'\u00C7', 128}, {U'\u00FC', 129}, {U'\u00E9', 130}, {U'\u00E2', 131}, {U'\u00E4', 132},
    {U'\u00E0', 133}, {U'\u00E5', 134}, {U'\u00E7', 135}, {U'\u00EA', 136}, {U'\u00EB', 137},
    {U'\u00E8', 138}, {U'\u00EF', 139}, {U'\u00EE', 140}, {U'\u00EC', 141}, {U'\u00C4', 142},
    {U'\u00C5', 143}, {U'\u00C9', 144}, {U'\u00E6', 145}, {U'\u00C6', 146}, {U'\u00F4', 147},
    {U'\u00F6', 148}, {U'\u00F2', 149}, {U'\u00FB', 150}, {U'\u00F9', 151}, {U'\u00FF', 152},
    {U'\u00D6', 153}, {U'\u00DC', 154}, {U'\u00A2', 155}, {U'\u00A3', 156}, {U'\u00A5', 157},
    {U'\u20A7', 158}, {U'\u0192', 159}, {U'\u00E1', 160}, {U'\u00ED', 161}, {U'\u00F3', 162},
    {U'\u00FA', 163}, {U'\u00F1', 164}, {U'\u00D1', 165}, {U'\u00AA', 166}, {U'\u00BA', 167},
    {U'\u00BF', 168}, {U'\u2310', 169}, {U'\u00AC', 170}, {U'\u00BD', 171}, {U'\u00BC', 172},
    {U'\u00A1', 173}, {U'\u00AB', 174}, {U'\u00BB', 175}, {U'\u03B1', 224}, {U'\u00DF', 225},
    {U'\u0393', 226}, {U'\u03C0', 227}, {U'\u03A3', 228}, {U'\u03C3', 229}, {U'\u00B5', 230},
    {U'\u03C4', 231}, {U'\u03A6', 232}, {U'\u0398', 233}, {U'\u03A9', 234}, {U'\u03B4', 235},
    {U'\u221E', 236}, {U'\u03C6', 237}, {U'\u03B5', 238}, {U'\u2229', 239}, {U'\u2261', 240},
    {U'\u00B1', 241}, {U'\u2265', 242}, {U'\u2264', 243}, {U'\u2320', 244}, {U'\u2321', 245},
    {U'\u00F7', 246}, {U'\u2248', 247}, {U'\u00B0', 248}, {U'\u2219', 249}, {U'\u00B7', 250},
    {U'\u221A', 251}, {U'\u207F', 252}, {U'\u00B2', 253}, {U'\u00A0', 255},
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

std::optional<ClassicKey> KeyFromCharacter(char32_t character) {
  if (character >= U' ' && character <= U'~') return Char(static_cast<std::uint8_t>(character));
  for (const PcCharacter& entry : kPcCharacters) {
    if (entry.character == character) return Char(entry.code);
  }
  return std::nullopt;
}

bool IsFullScreenToggle(SDL_Keycode key, Uint16 modifiers) {
  if (key == SDLK_F11) return true;
  return (key == SDLK_RETURN || key == SDLK_KP_ENTER) && (modifiers & KMOD_ALT) != 0;
}

bool KeyBuffer::Push(ClassicKey key) {
  if (count_ == kCapacity) return false;
  keys_[(first_ + count_) % kCapacity] = key;
  ++count_;
  return true;
}

std::uint8_t KeyBuffer::PopCode() {
  assert(HasCode());
  if (pendingScan_) {
    const std::uint8_t scan = *pendingScan_;
    pendingScan_.reset();
    return scan;
  }
  const ClassicKey key = keys_[first_];
  first_ = (first_ + 1) % kCapacity;
  --count_;
  if (key.code == 0) pendingScan_ = key.scan;
  return key.code;
}

}  // namespace morvane::sdl
