// The PC keyboard in the browser: a keydown's DOM key name and modifiers as the PC's key, as
// the character it types, or as the browser's own; the codes are every host's, in classic_keys.
#pragma once

#include <string_view>

#include "machine/classic_keys.h"

namespace morvane::web {

// What one key press is to the program.
struct DomKeyPress {
  enum class Kind { None, Key, Character };
  Kind kind = Kind::None;
  ClassicKey key;          // for Key
  char32_t character = 0;  // for Character: a Unicode code point, for KeyFromCharacter
};

// Whether the Meta (Windows, Command) key is held: the browser's and the system's shortcuts.
enum class MetaKey { Up, Held };

// The press of the DOM key named `name` (KeyboardEvent.key, UTF-8) with `held` and `meta`:
// a PC key, or the single character the name is. None for what the browser keeps: Tab, the
// function keys, any press with Meta, Ctrl or Alt (their shortcuts, menus and focus moves)
// except a character typed with AltGr (Ctrl+Alt) or beyond ASCII with Alt (the Mac's Option);
// and None for a modifier alone, a dead key or a key with no PC meaning.
[[nodiscard]] DomKeyPress KeyFromDomKeyDown(std::string_view name, KeyModifiers held,
                                            MetaKey meta);

}  // namespace morvane::web
