// The PC keyboard in the browser: DOM key names and modifiers to PC codes or typed characters,
// and the presses the page leaves to the browser. Key names as the DOM's KeyboardEvent.key.
#include "hosts/web/dom_keys.h"

#include <gtest/gtest.h>

namespace morvane::web {
namespace {

using Kind = DomKeyPress::Kind;

struct DomCase {
  const char* name;
  KeyModifiers held;
  MetaKey meta;
  Kind kind;
  std::uint8_t code;       // for Key
  std::uint8_t scan;       // for Key with code 0
  char32_t character;      // for Character
};

TEST(KeyFromDomKeyDownTest, PcKeysCharactersAndTheBrowsersOwn) {
  constexpr KeyModifiers kNone = KeyModifiers::None, kShift = KeyModifiers::Shift,
                         kCtrl = KeyModifiers::Control, kAlt = KeyModifiers::Alt;
  constexpr MetaKey kUp = MetaKey::Up;
  const DomCase cases[] = {
      {"Enter", kNone, kUp, Kind::Key, 13, 0, 0},
      {"Backspace", kNone, kUp, Kind::Key, 8, 0, 0},
      {"Escape", kNone, kUp, Kind::Key, 27, 0, 0},
      {"ArrowUp", kNone, kUp, Kind::Key, 0, 72, 0},
      {"ArrowDown", kNone, kUp, Kind::Key, 0, 80, 0},
      {"ArrowLeft", kNone, kUp, Kind::Key, 0, 75, 0},
      {"ArrowRight", kNone, kUp, Kind::Key, 0, 77, 0},
      {"Home", kNone, kUp, Kind::Key, 0, 71, 0},
      {"End", kNone, kUp, Kind::Key, 0, 79, 0},
      {"PageUp", kNone, kUp, Kind::Key, 0, 73, 0},
      {"PageDown", kNone, kUp, Kind::Key, 0, 81, 0},
      {"Insert", kNone, kUp, Kind::Key, 0, 82, 0},
      {"Delete", kNone, kUp, Kind::Key, 0, 83, 0},
      {"ArrowUp", kShift, kUp, Kind::Key, 0, 72, 0},
      // Typed characters, the PC's code worked out later.
      {"a", kNone, kUp, Kind::Character, 0, 0, U'a'},
      {"Q", kShift, kUp, Kind::Character, 0, 0, U'Q'},
      {" ", kNone, kUp, Kind::Character, 0, 0, U' '},
      {"\xC3\xA9", kNone, kUp, Kind::Character, 0, 0, U'\u00E9'},
      {"\xE2\x82\xAC", kCtrl | kAlt, kUp, Kind::Character, 0, 0, U'\u20AC'},  // AltGr+e
      {"@", kCtrl | kAlt, kUp, Kind::Character, 0, 0, U'@'},  // AltGr+Q on a German layout
      {"\xC3\xA5", kAlt, kUp, Kind::Character, 0, 0, U'\u00E5'},  // the Mac's Option+A
      {"\xF0\x9F\x98\x80", kNone, kUp, Kind::Character, 0, 0, U'\U0001F600'},
      // The browser's: modifiers alone, dead keys, other named keys, shortcuts.
      {"Shift", kShift, kUp, Kind::None, 0, 0, 0},
      {"Control", kCtrl, kUp, Kind::None, 0, 0, 0},
      {"Dead", kNone, kUp, Kind::None, 0, 0, 0},
      {"F12", kNone, kUp, Kind::None, 0, 0, 0},
      {"", kNone, kUp, Kind::None, 0, 0, 0},
      {"1", kCtrl, kUp, Kind::None, 0, 0, 0},
      {"v", KeyModifiers::None, MetaKey::Held, Kind::None, 0, 0, 0},
      {"ArrowUp", KeyModifiers::None, MetaKey::Held, Kind::None, 0, 0, 0},
      // Focus moves, the function keys, and the shortcuts the page must not trap.
      {"Tab", kNone, kUp, Kind::None, 0, 0, 0},
      {"Tab", kShift, kUp, Kind::None, 0, 0, 0},
      {"F1", kNone, kUp, Kind::None, 0, 0, 0},
      {"F5", kNone, kUp, Kind::None, 0, 0, 0},
      {"F6", kNone, kUp, Kind::None, 0, 0, 0},
      {"F10", kNone, kUp, Kind::None, 0, 0, 0},
      {"r", kCtrl, kUp, Kind::None, 0, 0, 0},
      {"l", kCtrl, kUp, Kind::None, 0, 0, 0},
      {"f", kCtrl, kUp, Kind::None, 0, 0, 0},
      {"C", kCtrl | kShift, kUp, Kind::None, 0, 0, 0},
      {"d", kAlt, kUp, Kind::None, 0, 0, 0},
      {"ArrowLeft", kAlt, kUp, Kind::None, 0, 0, 0},
      {"ArrowUp", kCtrl | kAlt, kUp, Kind::None, 0, 0, 0},
      {"ab", kNone, kUp, Kind::None, 0, 0, 0},
  };
  for (const DomCase& c : cases) {
    const DomKeyPress press = KeyFromDomKeyDown(c.name, c.held, c.meta);
    const std::string what = std::string("\"") + c.name + "\" held " +
                             std::to_string(static_cast<int>(c.held));
    ASSERT_EQ(press.kind, c.kind) << what;
    if (c.kind == Kind::Key) {
      EXPECT_EQ(press.key.code, c.code) << what;
      if (c.code == 0) {
        EXPECT_EQ(press.key.scan, c.scan) << what;
      }
    }
    if (c.kind == Kind::Character) {
      EXPECT_EQ(press.character, c.character) << what;
    }
  }
}

}  // namespace
}  // namespace morvane::web
