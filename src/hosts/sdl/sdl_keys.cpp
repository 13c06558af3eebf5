// The PC keyboard on SDL: SDL's keys as the PC's keys; their codes and the Ctrl rule are every
// host's, in classic_keys.
#include "hosts/sdl/sdl_keys.h"

namespace morvane::sdl {
namespace {

struct SdlPcKey {
  SDL_Keycode key;
  PcKey pc;
};

// SDL's names of the keys that never come as text input.
constexpr SdlPcKey kPcKeys[] = {
    {SDLK_RETURN, PcKey::Enter},   {SDLK_KP_ENTER, PcKey::Enter}, {SDLK_BACKSPACE, PcKey::Backspace},
    {SDLK_ESCAPE, PcKey::Escape},  {SDLK_TAB, PcKey::Tab},        {SDLK_UP, PcKey::Up},
    {SDLK_DOWN, PcKey::Down},      {SDLK_LEFT, PcKey::Left},      {SDLK_RIGHT, PcKey::Right},
    {SDLK_HOME, PcKey::Home},      {SDLK_END, PcKey::End},        {SDLK_PAGEUP, PcKey::PageUp},
    {SDLK_PAGEDOWN, PcKey::PageDown}, {SDLK_INSERT, PcKey::Insert}, {SDLK_DELETE, PcKey::Delete},
    {SDLK_F1, PcKey::F1},          {SDLK_F2, PcKey::F2},          {SDLK_F3, PcKey::F3},
    {SDLK_F4, PcKey::F4},          {SDLK_F5, PcKey::F5},          {SDLK_F6, PcKey::F6},
    {SDLK_F7, PcKey::F7},          {SDLK_F8, PcKey::F8},          {SDLK_F9, PcKey::F9},
    {SDLK_F10, PcKey::F10},
};

// With Num Lock off the keypad is the cursor block, as on the PC; with it on, its digits
// come as text.
constexpr SdlPcKey kKeypadCursorKeys[] = {
    {SDLK_KP_8, PcKey::Up},   {SDLK_KP_2, PcKey::Down},   {SDLK_KP_4, PcKey::Left},
    {SDLK_KP_6, PcKey::Right}, {SDLK_KP_7, PcKey::Home},  {SDLK_KP_1, PcKey::End},
    {SDLK_KP_9, PcKey::PageUp}, {SDLK_KP_3, PcKey::PageDown}, {SDLK_KP_0, PcKey::Insert},
    {SDLK_KP_PERIOD, PcKey::Delete},
};

template <std::size_t N>
std::optional<PcKey> Find(const SdlPcKey (&table)[N], SDL_Keycode key) {
  for (const SdlPcKey& entry : table) {
    if (entry.key == key) return entry.pc;
  }
  return std::nullopt;
}

KeyModifiers HeldOf(Uint16 modifiers) {
  KeyModifiers held = KeyModifiers::None;
  if ((modifiers & KMOD_SHIFT) != 0) held = held | KeyModifiers::Shift;
  if ((modifiers & KMOD_CTRL) != 0) held = held | KeyModifiers::Control;
  if ((modifiers & KMOD_ALT) != 0) held = held | KeyModifiers::Alt;
  return held;
}

}  // namespace

std::optional<ClassicKey> KeyFromKeyDown(SDL_Keycode key, Uint16 modifiers) {
  std::optional<PcKey> pc = Find(kPcKeys, key);
  if (!pc && (modifiers & KMOD_NUM) == 0) pc = Find(kKeypadCursorKeys, key);
  // SDL names a letter key by its lower-case letter in the layout.
  const char32_t letter = key >= SDLK_a && key <= SDLK_z ? static_cast<char32_t>(key) : 0;
  return KeyFromPress(pc, letter, HeldOf(modifiers));
}

bool IsFullScreenToggle(SDL_Keycode key, Uint16 modifiers) {
  if (key == SDLK_F11) return true;
  return (key == SDLK_RETURN || key == SDLK_KP_ENTER) && (modifiers & KMOD_ALT) != 0;
}

}  // namespace morvane::sdl
