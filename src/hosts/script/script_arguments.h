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
    "                      [--fail driver|font|graphics] [--study URL] [--version] [--help]\n";

// What each option does, after the usage, for --help.
inline constexpr std::string_view kOptionsHelp =
    "\nRuns MORVANE in the current folder against a key script, with virtual time, and\n"
    "records what it shows and plays.\n"
    "\n"
    "Options:\n"
    "  --keys TEXT         the keys typed, one character each; {enter}, {esc}, {f1}, ... and\n"
    "                      {wait:MS} in braces\n"
    "  --keys-file FILE    the key script read from FILE\n"
    "  --seed N            the random seed (default 1)\n"
    "  --clock TIME        the virtual clock's start, \"YYYY-MM-DD HH:MM:SS\"\n"
    "                      (default 2000-01-01 12:00:00)\n"
    "  --events FILE       write one line per event: key, text, sound, delay, ...\n"
    "  --frames DIR        write DIR/0001.png, ...: the screen at each wait for a key\n"
    "  --screenshot FILE   write the screen as it stands at the end as a PNG\n"
    "  --screenshot-at MS  take the screenshot at this virtual time instead\n"
    "  --fail STAGE        make driver, font or graphics start-up fail\n"
    "  --study URL         take the tests' trials from a study's server\n"
    "  --version           print the version and exit\n"
    "  -h, --help          print this help and exit\n"
    "\n"
    "Exit codes: the program's own; 2 bad arguments or lost recordings; 3 the key script\n"
    "ended; 4 and 6 a study that could not be reached or whose answers do not hold.\n";

// A run, or one of the two requests that print and end before anything runs.
enum class ScriptRequest { Run, Help, Version };

struct RunnerArguments {
  ScriptOptions options;
  std::optional<std::filesystem::path> eventsFile;
  std::optional<std::filesystem::path> screenshotFile;
  std::optional<std::string> studyUrl;  // the tests' trials come from this study's server
};

struct ParsedArguments {
  RunnerArguments arguments;
  ScriptRequest request = ScriptRequest::Run;
  std::string error;  // empty when the command line was understood
  [[nodiscard]] bool ok() const { return error.empty(); }
};

// Reads the arguments after the program name; each option takes one value and may be given
// once. Reads the --keys-file here. Refuses, with a message naming the cause: an unknown
// option, a missing value, a repeated option, --keys with --keys-file, an unreadable keys
// file, a key script the parser refuses, a seed that is not an unsigned decimal, a clock not
// in the form "YYYY-MM-DD HH:MM:SS", and a --fail stage other than driver, font or graphics.
// --help (or -h) and --version take no value and ask for their text instead of a run; help
// wins when both are given.
[[nodiscard]] ParsedArguments ParseArguments(const std::vector<std::string_view>& args);

}  // namespace morvane::script
