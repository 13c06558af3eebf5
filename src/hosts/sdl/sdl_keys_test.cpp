// The PC keyboard on SDL: SDL's key presses to PC codes (the BIOS scan codes), the keypad by
// Num Lock, and the keys that switch full screen.
#include "hosts/sdl/sdl_keys.h"

#include <gtest/gtest.h>


namespace morvane::sdl {
namespace {

struct KeyDownCase {
  const char* what;
  SDL_Keycode key;
  Uint16 modifiers;
  std::optional<std::uint8_t> code;  // nothing: the key gives no code of its own
  std::uint8_t scan;
};

TEST(KeyFromKeyDownTest, GivesThePcCodesOfKeysThatSendNoText) {
  // Scan codes as the PC's BIOS gave them with a code of 0.
  const KeyDownCase cases[] = {
      {"Enter", SDLK_RETURN, KMOD_NONE, 13, 0},
      {"keypad Enter", SDLK_KP_ENTER, KMOD_NONE, 13, 0},
      {"Backspace", SDLK_BACKSPACE, KMOD_NONE, 8, 0},
      {"Esc", SDLK_ESCAPE, KMOD_NONE, 27, 0},
      {"Tab", SDLK_TAB, KMOD_NONE, 9, 0},
      {"Shift+Tab", SDLK_TAB, KMOD_LSHIFT, 0, 15},
      {"Ctrl+A", SDLK_a, KMOD_LCTRL, 1, 0},
      {"Ctrl+Z", SDLK_z, KMOD_RCTRL, 26, 0},
      {"Up", SDLK_UP, KMOD_NONE, 0, 72},
      {"Down", SDLK_DOWN, KMOD_NONE, 0, 80},
      {"Left", SDLK_LEFT, KMOD_NONE, 0, 75},
      {"Right", SDLK_RIGHT, KMOD_NONE, 0, 77},
      {"Home", SDLK_HOME, KMOD_NONE, 0, 71},
      {"End", SDLK_END, KMOD_NONE, 0, 79},
      {"Page Up", SDLK_PAGEUP, KMOD_NONE, 0, 73},
      {"Page Down", SDLK_PAGEDOWN, KMOD_NONE, 0, 81},
      {"Insert", SDLK_INSERT, KMOD_NONE, 0, 82},
      {"Delete", SDLK_DELETE, KMOD_NONE, 0, 83},
      {"F1", SDLK_F1, KMOD_NONE, 0, 59},
      {"F10", SDLK_F10, KMOD_NONE, 0, 68},
      {"keypad 8, Num Lock off", SDLK_KP_8, KMOD_NONE, 0, 72},
      {"keypad 0, Num Lock off", SDLK_KP_0, KMOD_NONE, 0, 82},
      {"keypad ., Num Lock off", SDLK_KP_PERIOD, KMOD_NONE, 0, 83},
      // These come as text input instead.
      {"keypad 8, Num Lock on", SDLK_KP_8, KMOD_NUM, std::nullopt, 0},
      {"a", SDLK_a, KMOD_NONE, std::nullopt, 0},
      {"Shift+1", SDLK_1, KMOD_LSHIFT, std::nullopt, 0},
      {"AltGr+Ctrl+e", SDLK_e, KMOD_LCTRL | KMOD_RALT, std::nullopt, 0},
      {"F12, no PC key", SDLK_F12, KMOD_NONE, std::nullopt, 0},
  };
  for (const KeyDownCase& c : cases) {
    const std::optional<ClassicKey> key = KeyFromKeyDown(c.key, c.modifiers);
    ASSERT_EQ(key.has_value(), c.code.has_value()) << c.what;
    if (!key) continue;
    EXPECT_EQ(key->code, *c.code) << c.what;
    if (key->code == 0) {
      EXPECT_EQ(key->scan, c.scan) << c.what;
    }
  }
}

TEST(IsFullScreenToggleTest, F11AndAltEnterOnly) {
  EXPECT_TRUE(IsFullScreenToggle(SDLK_F11, KMOD_NONE));
  EXPECT_TRUE(IsFullScreenToggle(SDLK_RETURN, KMOD_LALT));
  EXPECT_TRUE(IsFullScreenToggle(SDLK_KP_ENTER, KMOD_RALT));
  EXPECT_FALSE(IsFullScreenToggle(SDLK_RETURN, KMOD_NONE));
  EXPECT_FALSE(IsFullScreenToggle(SDLK_RETURN, KMOD_LCTRL));
  EXPECT_FALSE(IsFullScreenToggle(SDLK_a, KMOD_LALT));
}

}  // namespace
}  // namespace morvane::sdl
