// The PC keyboard in the browser: the DOM's key names of the keys that type no character, the
// keys the browser keeps, and the rules that make a keydown a PC key or a typed character.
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
    {"ArrowUp", PcKey::Up},        {"ArrowDown", PcKey::Down},      {"ArrowLeft", PcKey::Left},
    {"ArrowRight", PcKey::Right},  {"Home", PcKey::Home},           {"End", PcKey::End},
    {"PageUp", PcKey::PageUp},     {"PageDown", PcKey::PageDown},   {"Insert", PcKey::Insert},
    {"Delete", PcKey::Delete},
};

// Keys the browser keeps even while the program's screen has focus: Tab and Shift+Tab move the
// focus on, and the function keys are the browser's help, find, reload, address bar, caret
// browsing and menu. The program asks for none of them.
constexpr std::string_view kBrowsersKeys[] = {"Tab", "F1", "F2", "F3", "F4",  "F5",  "F6",
                                              "F7",  "F8", "F9", "F10", "F11", "F12"};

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
  if (meta == MetaKey::Held) return {};
  for (std::string_view kept : kBrowsersKeys) {
    if (name == kept) return {};
  }
  const std::optional<PcKey> pc = PcKeyNamed(name);
  const std::optional<char32_t> character = OneCharacter(name);
  const bool control = Holds(held, KeyModifiers::Control);
  const bool alt = Holds(held, KeyModifiers::Alt);
  if (control || alt) {
    // Ctrl or Alt with a key are the browser's shortcuts and menus, but AltGr (Ctrl+Alt) and
    // the Mac's Option (Alt) with a key that types a letter or sign beyond ASCII are typing.
    const bool typing = !pc && character && (control ? alt : *character > 0x7F);
    if (!typing) return {};
    return {DomKeyPress::Kind::Character, {}, *character};
  }
  if (auto key = KeyFromPress(pc, character.value_or(0), held)) {
    return {DomKeyPress::Kind::Key, *key, 0};
  }
  if (!character) return {};
  return {DomKeyPress::Kind::Character, {}, *character};
}

}  // namespace morvane::web
