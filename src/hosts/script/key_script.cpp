// The key script of morvane-script: the named keys as a table, and the parser over it.
// A special key is the classic two-code form, 0 then the scan code, exactly as ReadKey gives it.
#include "hosts/script/key_script.h"

#include <array>
#include <charconv>

namespace morvane::script {
namespace {

struct NamedKey {
  std::string_view name;
  std::uint8_t first;
  std::uint8_t scanCode;  // used when first is 0 and the key is special
  bool special;
};

constexpr std::array<NamedKey, 27> kNamedKeys = {{
    {"enter", 13, 0, false}, {"bs", 8, 0, false},      {"esc", 27, 0, false},
    {"tab", 9, 0, false},    {"lbrace", '{', 0, false}, {"rbrace", '}', 0, false},
    {"zero", 0, 0, false},   {"up", 0, 72, true},       {"down", 0, 80, true},
    {"left", 0, 75, true},   {"right", 0, 77, true},    {"home", 0, 71, true},
    {"end", 0, 79, true},    {"pgup", 0, 73, true},     {"pgdn", 0, 81, true},
    {"ins", 0, 82, true},    {"del", 0, 83, true},      {"f1", 0, 59, true},
    {"f2", 0, 60, true},     {"f3", 0, 61, true},       {"f4", 0, 62, true},
    {"f5", 0, 63, true},     {"f6", 0, 64, true},       {"f7", 0, 65, true},
    {"f8", 0, 66, true},     {"f9", 0, 67, true},       {"f10", 0, 68, true},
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
    steps.push_back(Key(key.first));
    if (key.special) steps.push_back(Key(key.scanCode));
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
