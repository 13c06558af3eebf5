// The PC keyboard as the program knows it: SDL key and text events turned into classic key
// codes (the type-ahead buffer and the PC's character codes are every host's, in classic_keys).
#pragma once

#include <SDL.h>

#include <cstdint>
#include <optional>

#include "machine/classic_keys.h"

namespace morvane::sdl {

using morvane::ClassicKey;
using morvane::KeyBuffer;
using morvane::KeyFromCharacter;
using morvane::TakeCharacter;

// The key a key press gives when SDL sends no text for it (Enter, Esc, arrows, Ctrl+letter,
// ...); nothing when the key's character comes as text input instead, or it has no code.
[[nodiscard]] std::optional<ClassicKey> KeyFromKeyDown(SDL_Keycode key, Uint16 modifiers);

// Alt+Enter and F11 switch full screen; they are never keys for the program.
[[nodiscard]] bool IsFullScreenToggle(SDL_Keycode key, Uint16 modifiers);

}  // namespace morvane::sdl
