// The key script of morvane-script: the keys a session types, and the pauses between them.
// Characters are keys as typed; braces name keys and waits, e.g. "c{down}{wait:500}{enter}".
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::script {

// One step of a script: a key code as ReadKey returns it, or a pause before the next key.
struct KeyStep {
  enum class Kind { Key, Wait };
  Kind kind = Kind::Key;
  std::uint8_t code = 0;      // for Key
  std::int64_t waitMs = 0;    // for Wait
  friend bool operator==(const KeyStep&, const KeyStep&) = default;
};

// Shown as "key 13" or "wait 500" in test failures.
std::ostream& operator<<(std::ostream& out, const KeyStep& step);

[[nodiscard]] constexpr KeyStep Key(std::uint8_t code) { return {KeyStep::Kind::Key, code, 0}; }
[[nodiscard]] constexpr KeyStep Wait(std::int64_t ms) { return {KeyStep::Kind::Wait, 0, ms}; }

struct KeyScript {
  std::vector<KeyStep> steps;
  std::string error;  // empty when the script was understood
  [[nodiscard]] bool ok() const { return error.empty(); }
};

// Reads a key script. Each character is one key code (case kept); {enter} 13, {bs} 8, {esc} 27,
// {tab} 9, {lbrace} and {rbrace} the brace characters, {zero} a lone 0; the special keys {up}
// {down} {left} {right} {home} {end} {pgup} {pgdn} {ins} {del} {f1}..{f10} give 0 and their
// scan code; {wait:MS} pauses MS milliseconds. Refuses (error set, naming the culprit) an
// unknown {name}, a wait that is not a decimal count, an unclosed { and a lone }.
[[nodiscard]] KeyScript ParseKeyScript(std::string_view text);

// The same for a script kept in a file: its line ends only lay the script out and are not keys.
[[nodiscard]] KeyScript ParseKeyScriptFile(std::string_view contents);

}  // namespace morvane::script
