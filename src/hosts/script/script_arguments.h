// The command line of morvane-script, read into the options of a scripted run.
// Bad arguments are refused with a message, before anything runs.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hosts/script/script_host.h"

namespace morvane::script {

inline constexpr std::string_view kUsage =
    "usage: morvane-script [--keys TEXT | --keys-file FILE] [--seed N]"
    " [--clock \"YYYY-MM-DD HH:MM:SS\"]\n"
    "                      [--events FILE] [--frames DIR] [--screenshot FILE]"
    " [--screenshot-at MS]\n"
    "                      [--fail driver|font|graphics] [--study URL]\n";

struct RunnerArguments {
  ScriptOptions options;
  std::optional<std::filesystem::path> eventsFile;
  std::optional<std::filesystem::path> screenshotFile;
  std::optional<std::string> studyUrl;  // the tests' trials come from this study's server
};

struct ParsedArguments {
  RunnerArguments arguments;
  std::string error;  // empty when the command line was understood
  [[nodiscard]] bool ok() const { return error.empty(); }
};

// Reads the arguments after the program name; each option takes one value and may be given
// once. Reads the --keys-file here. Refuses, with a message naming the cause: an unknown
// option, a missing value, a repeated option, --keys with --keys-file, an unreadable keys
// file, a key script the parser refuses, a seed that is not an unsigned decimal, a clock not
// in the form "YYYY-MM-DD HH:MM:SS", and a --fail stage other than driver, font or graphics.
[[nodiscard]] ParsedArguments ParseArguments(const std::vector<std::string_view>& args);

}  // namespace morvane::script
