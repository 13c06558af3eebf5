// The PC keyboard's rules every host shares: the codes of the keys that type no character, Ctrl
// with a letter, typed characters in code page 437, UTF-8 text, and the type-ahead buffer.
#include "machine/classic_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvane {
namespace {

struct PressCase {
  const char* what;
  std::optional<PcKey> key;
  char32_t letter;
  KeyModifiers held;
  std::optional<std::uint8_t> code;  // nothing: the press gives no key before its text
  std::uint8_t scan;
};

TEST(KeyFromPressTest, CtrlLettersBackTabAndThePcKeysCodes) {
  // Codes as the PC's BIOS gave them: a control character, or 0 and the scan code.
  constexpr KeyModifiers kNone = KeyModifiers::None, kShift = KeyModifiers::Shift,
                         kCtrl = KeyModifiers::Control, kAlt = KeyModifiers::Alt;
  const PressCase cases[] = {
      {"Enter", PcKey::Enter, 0, kNone, 13, 0},
      {"Ctrl+Enter", PcKey::Enter, 0, kCtrl, 13, 0},
      {"Backspace", PcKey::Backspace, 0, kNone, 8, 0},
      {"Esc", PcKey::Escape, 0, kNone, 27, 0},
      {"Tab", PcKey::Tab, 0, kNone, 9, 0},
      {"Shift+Tab", PcKey::Tab, 0, kShift, 0, 15},
      {"Up", PcKey::Up, 0, kNone, 0, 72},
      {"Shift+Up", PcKey::Up, 0, kShift, 0, 72},
      {"Page Down", PcKey::PageDown, 0, kNone, 0, 81},
      {"Delete", PcKey::Delete, 0, kNone, 0, 83},
      {"F1", PcKey::F1, 0, kNone, 0, 59},
      {"F10", PcKey::F10, 0, kNone, 0, 68},
      {"Ctrl+a", std::nullopt, U'a', kCtrl, 1, 0},
      {"Ctrl+Shift+A", std::nullopt, U'A', kCtrl | kShift, 1, 0},
      {"Ctrl+z", std::nullopt, U'z', kCtrl, 26, 0},
      {"Ctrl+Z", std::nullopt, U'Z', kCtrl, 26, 0},
      // Their characters come as text, or they are no key of the PC's.
      {"a", std::nullopt, U'a', kNone, std::nullopt, 0},
      {"Shift+A", std::nullopt, U'A', kShift, std::nullopt, 0},
      {"AltGr+e (Ctrl+Alt)", std::nullopt, U'e', kCtrl | kAlt, std::nullopt, 0},
      {"Ctrl+1", std::nullopt, U'1', kCtrl, std::nullopt, 0},
      {"Ctrl+@, before the letters", std::nullopt, U'@', kCtrl, std::nullopt, 0},
      {"Ctrl+[, after them", std::nullopt, U'[', kCtrl, std::nullopt, 0},
      {"Ctrl+e with an accent", std::nullopt, U'\u00E9', kCtrl, std::nullopt, 0},
      {"nothing", std::nullopt, 0, kNone, std::nullopt, 0},
  };
  for (const PressCase& c : cases) {
    const std::optional<ClassicKey> key = KeyFromPress(c.key, c.letter, c.held);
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
    // The same table read back: what the screen shows for a code from 128 up.
    if (code && *code >= 128) {
      EXPECT_EQ(CharacterOfCode(*code), character) << "code " << int{*code};
    }
  }
  EXPECT_EQ(CharacterOfCode(65), std::nullopt);    // ASCII is the caller's
  EXPECT_EQ(CharacterOfCode(0xC4), std::nullopt);  // box drawing, which no key typed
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
}  // namespace morvane
