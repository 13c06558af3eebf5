// The key script of morvane-script: the braced names as a table over the PC keyboard's keys, and
// the parser over it. A special key gives 0 then its scan code, exactly as ReadKey gives it.
#include "hosts/script/key_script.h"

#include <array>
#include <charconv>
#include <optional>

#include "machine/classic_keys.h"

namespace morvane::script {
namespace {

// A braced name: a key of the PC keyboard, or a character the script cannot type as itself.
struct NamedKey {
  std::string_view name;
  std::optional<PcKey> key;
  std::uint8_t character;  // when key is nothing
};

constexpr NamedKey Named(std::string_view name, PcKey key) { return {name, key, 0}; }
constexpr NamedKey Typed(std::string_view name, std::uint8_t character) {
  return {name, std::nullopt, character};
}

constexpr std::array<NamedKey, 27> kNamedKeys = {{
    Named("enter", PcKey::Enter), Named("bs", PcKey::Backspace), Named("esc", PcKey::Escape),
    Named("tab", PcKey::Tab),     Typed("lbrace", '{'),          Typed("rbrace", '}'),
    Typed("zero", 0),             Named("up", PcKey::Up),        Named("down", PcKey::Down),
    Named("left", PcKey::Left),   Named("right", PcKey::Right),  Named("home", PcKey::Home),
    Named("end", PcKey::End),     Named("pgup", PcKey::PageUp),  Named("pgdn", PcKey::PageDown),
    Named("ins", PcKey::Insert),  Named("del", PcKey::Delete),   Named("f1", PcKey::F1),
    Named("f2", PcKey::F2),       Named("f3", PcKey::F3),        Named("f4", PcKey::F4),
    Named("f5", PcKey::F5),       Named("f6", PcKey::F6),        Named("f7", PcKey::F7),
    Named("f8", PcKey::F8),       Named("f9", PcKey::F9),        Named("f10", PcKey::F10),
}};

constexpr std::string_view kWaitPrefix = "wait:";

// Appends the steps for the braced `name`; false when it names nothing.
bool AddNamed(std::string_view name, std::vector<KeyStep>& steps) {
  if (name.starts_with(kWaitPrefix)) {
    const std::string_view digits = name.substr(kWaitPrefix.size());
    std::int64_t ms = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), ms);
    // from_chars takes a sign; a wait is a plain count of milliseconds.
    if (digits.empty() || digits.front() == '-' || ec != std::errc{} ||
        end != digits.data() + digits.size()) {
      return false;
    }
    steps.push_back(Wait(ms));
    return true;
  }
  for (const NamedKey& key : kNamedKeys) {
    if (key.name != name) continue;
    if (!key.key) {
      steps.push_back(Key(key.character));
      return true;
    }
    const ClassicKey classic = ClassicKeyOf(*key.key);
    steps.push_back(Key(classic.code));
    if (classic.code == 0) steps.push_back(Key(classic.scan));
    return true;
  }
  return false;
}

}  // namespace

KeyScript ParseKeyScript(std::string_view text) {
  KeyScript script;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '}') {
      script.error = "a lone } at position " + std::to_string(at + 1) + " (type it as {rbrace})";
      return script;
    }
    if (c != '{') {
      script.steps.push_back(Key(static_cast<std::uint8_t>(c)));
      continue;
    }
    const std::size_t close = text.find('}', at + 1);
    const std::size_t nextOpen = text.find('{', at + 1);
    if (close == std::string_view::npos || nextOpen < close) {
      script.error = "unclosed { at position " + std::to_string(at + 1) + ": \"" +
                     std::string(text.substr(at, std::min<std::size_t>(12, text.size() - at))) +
                     "\"";
      return script;
    }
    const std::string_view name = text.substr(at + 1, close - at - 1);
    if (!AddNamed(name, script.steps)) {
      script.error = (name.starts_with(kWaitPrefix) ? "bad wait {" : "unknown key name {") +
                     std::string(name) + "}";
      return script;
    }
    at = close;
  }
  return script;
}

std::ostream& operator<<(std::ostream& out, const KeyStep& step) {
  if (step.kind == KeyStep::Kind::Wait) return out << "wait " << step.waitMs;
  return out << "key " << int{step.code};
}

KeyScript ParseKeyScriptFile(std::string_view contents) {
  std::string joined;
  joined.reserve(contents.size());
  for (const char c : contents) {
    if (c != '\n' && c != '\r') joined += c;
  }
  return ParseKeyScript(joined);
}

}  // namespace morvane::script
