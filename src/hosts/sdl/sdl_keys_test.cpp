// The PC keyboard on SDL: key presses and typed characters to PC codes (the BIOS scan codes and
// code page 437), the UTF-8 decoding of text input, and the 15-key type-ahead buffer.
#include "hosts/sdl/sdl_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

TEST(KeyFromCharacterTest, PrintableAsciiAsItIsAndThePcCharacterSetByItsCodes) {
  // Codes from the published code page 437 table.
  const std::pair<char32_t, std::optional<std::uint8_t>> cases[] = {
      {U' ', 32},       {U'A', 65},       {U'z', 122},      {U'~', 126},      {U'(', 40},
      {U'\u00C7', 128}, {U'\u00FC', 129}, {U'\u00E9', 130}, {U'\u00C5', 143}, {U'\u00A3', 156},
      {U'\u00BF', 168}, {U'\u00BD', 171}, {U'\u00DF', 225}, {U'\u03C0', 227}, {U'\u00B5', 230},
      {U'\u00B0', 248}, {U'\u00B2', 253}, {U'\u00A0', 255},
      // Nothing the PC could type: controls, DEL, letters outside the set, box drawing.
      {U'\t', std::nullopt}, {U'\u007F', std::nullopt}, {U'\u00E3', std::nullopt},
      {U'\u20AC', std::nullopt}, {U'\u2500', std::nullopt}, {U'\uFFFD', std::nullopt},
  };
  for (const auto& [character, code] : cases) {
    const std::optional<ClassicKey> key = KeyFromCharacter(character);
    ASSERT_EQ(key.has_value(), code.has_value()) << "U+" << std::hex << std::uint32_t{character};
    if (key) {
      EXPECT_EQ(key->code, *code) << "U+" << std::hex << std::uint32_t{character};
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

struct TextCase {
  const char* what;
  std::string text;
  std::vector<char32_t> characters;
};

TEST(TakeCharacterTest, DecodesUtf8AndLosesOnlyTheBrokenBytes) {
  // Encodings from the Unicode standard's UTF-8 table.
  const TextCase cases[] = {
      {"ASCII", "Aa1", {U'A', U'a', U'1'}},
      {"two bytes", "\xC3\xA9", {U'\u00E9'}},
      {"three bytes", "\xE2\x82\xAC", {U'\u20AC'}},
      {"four bytes", "\xF0\x9F\x98\x80", {U'\U0001F600'}},
      {"mixed", "a\xC3\xA9" "b", {U'a', U'\u00E9', U'b'}},
      {"lone continuation byte", "\x80" "A", {U'\uFFFD', U'A'}},
      {"lead byte cut off at the end", "A\xC3", {U'A', U'\uFFFD'}},
      {"lead byte before ASCII", "\xC3" "A", {U'\uFFFD', U'A'}},
      {"three-byte sequence broken after two", "\xE2\x82" "A", {U'\uFFFD', U'A'}},
      {"byte that leads nothing", "\xFF" "B", {U'\uFFFD', U'B'}},
  };
  for (const TextCase& c : cases) {
    std::vector<char32_t> got;
    for (std::string_view text = c.text; !text.empty();) got.push_back(TakeCharacter(text));
    EXPECT_EQ(got, c.characters) << c.what;
  }
}

TEST(KeyBufferTest, HoldsFifteenKeysInOrderAndDropsTheRest) {
  KeyBuffer buffer;
  EXPECT_FALSE(buffer.HasCode());
  for (std::uint8_t i = 0; i < 15; ++i) {
    EXPECT_TRUE(buffer.Push(ClassicKey{static_cast<std::uint8_t>('a' + i), 0}));
  }
  EXPECT_FALSE(buffer.Push(ClassicKey{'z', 0}));
  for (std::uint8_t i = 0; i < 15; ++i) {
    ASSERT_TRUE(buffer.HasCode());
    EXPECT_EQ(buffer.PopCode(), 'a' + i);
  }
  EXPECT_FALSE(buffer.HasCode());
}

TEST(KeyBufferTest, SpecialKeyGivesZeroThenItsScanCode) {
  KeyBuffer buffer;
  ASSERT_TRUE(buffer.Push(ClassicKey{0, 72}));
  ASSERT_TRUE(buffer.Push(ClassicKey{'q', 0}));
  const std::vector<std::uint8_t> expected = {0, 72, 'q'};
  std::vector<std::uint8_t> got;
  while (buffer.HasCode()) got.push_back(buffer.PopCode());
  EXPECT_EQ(got, expected);
}

TEST(KeyBufferTest, KeepsOrderAcrossItsWrapAround) {
  // Keys come and go in turns, so the ring passes its end many times.
  KeyBuffer buffer;
  std::vector<std::uint8_t> typed, read;
  std::uint8_t next = 1;
  for (int turn = 0; turn < 12; ++turn) {  // at most 12 keys wait
    for (int i = 0; i < 4; ++i, ++next) {
      ASSERT_TRUE(buffer.Push(ClassicKey{next, 0}));
      typed.push_back(next);
    }
    for (int i = 0; i < 3; ++i) read.push_back(buffer.PopCode());
  }
  while (buffer.HasCode()) read.push_back(buffer.PopCode());
  EXPECT_EQ(read, typed);
}

}  // namespace
}  // namespace morvane::sdl
