// The PC keyboard in the browser: the DOM's key names of the keys that type no character, and
// the rules that make a keydown a PC key or a typed character.
#include "hosts/web/dom_keys.h"

#include <optional>

namespace morvane::web {
namespace {

struct DomPcKey {
  std::string_view name;
  PcKey pc;
};

constexpr DomPcKey kPcKeys[] = {
    {"Enter", PcKey::Enter},       {"Backspace", PcKey::Backspace}, {"Escape", PcKey::Escape},
    {"Tab", PcKey::Tab},           {"ArrowUp", PcKey::Up},          {"ArrowDown", PcKey::Down},
    {"ArrowLeft", PcKey::Left},    {"ArrowRight", PcKey::Right},    {"Home", PcKey::Home},
    {"End", PcKey::End},           {"PageUp", PcKey::PageUp},       {"PageDown", PcKey::PageDown},
    {"Insert", PcKey::Insert},     {"Delete", PcKey::Delete},       {"F1", PcKey::F1},
    {"F2", PcKey::F2},             {"F3", PcKey::F3},               {"F4", PcKey::F4},
    {"F5", PcKey::F5},             {"F6", PcKey::F6},               {"F7", PcKey::F7},
    {"F8", PcKey::F8},             {"F9", PcKey::F9},               {"F10", PcKey::F10},
};

std::optional<PcKey> PcKeyNamed(std::string_view name) {
  for (const DomPcKey& entry : kPcKeys) {
    if (entry.name == name) return entry.pc;
  }
  return std::nullopt;
}

// The one character `name` is, or nothing when it is empty or longer ("Shift", "Dead", ...).
std::optional<char32_t> OneCharacter(std::string_view name) {
  if (name.empty()) return std::nullopt;
  const char32_t character = TakeCharacter(name);
  if (!name.empty()) return std::nullopt;
  return character;
}

}  // namespace

DomKeyPress KeyFromDomKeyDown(std::string_view name, KeyModifiers held, MetaKey meta) {
  const std::optional<char32_t> character = OneCharacter(name);
  if (auto key = KeyFromPress(PcKeyNamed(name), character.value_or(0), held)) {
    return {DomKeyPress::Kind::Key, *key, 0};
  }
  const bool shortcut = meta == MetaKey::Held ||
                        (Holds(held, KeyModifiers::Control) && !Holds(held, KeyModifiers::Alt));
  if (shortcut || !character) return {};
  return {DomKeyPress::Kind::Character, {}, *character};
}

}  // namespace morvane::web
