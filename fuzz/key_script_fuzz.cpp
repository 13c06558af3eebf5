// Fuzz target for the key-script parser: any text is either refused with a reason or read into
// steps that, written out again in the script's own notation, read back the same.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "hosts/script/key_script.h"

namespace {

using morvane::fuzz::Broken;
using morvane::script::KeyScript;
using morvane::script::KeyStep;

// The steps as a script: braces spelled by name, waits in braces, every other code as itself.
std::string Written(const KeyScript& script) {
  std::string text;
  for (const KeyStep& step : script.steps) {
    if (step.kind == KeyStep::Kind::Wait) {
      text += "{wait:" + std::to_string(step.waitMs) + "}";
    } else if (step.code == '{') {
      text += "{lbrace}";
    } else if (step.code == '}') {
      text += "{rbrace}";
    } else {
      text += static_cast<char>(step.code);
    }
  }
  return text;
}

std::string WithoutLineEnds(std::string_view text) {
  std::string kept;
  for (const char c : text) {
    if (c != '\n' && c != '\r') kept += c;
  }
  return kept;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const KeyScript script = morvane::script::ParseKeyScript(text);
  if (script.ok()) {
    for (const KeyStep& step : script.steps) {
      if (step.kind == KeyStep::Kind::Wait && step.waitMs < 0) Broken("a negative wait");
    }
    const KeyScript again = morvane::script::ParseKeyScript(Written(script));
    if (!again.ok() || again.steps != script.steps) Broken("written steps read back differently");
  } else if (script.error.empty()) {
    Broken("a refusal without a reason");
  }

  // A script file is the same script with its line ends left out.
  const KeyScript fromFile = morvane::script::ParseKeyScriptFile(text);
  const KeyScript joined = morvane::script::ParseKeyScript(WithoutLineEnds(text));
  if (fromFile.steps != joined.steps || fromFile.error != joined.error) {
    Broken("a script file reads differently from its joined lines");
  }
  return 0;
}
