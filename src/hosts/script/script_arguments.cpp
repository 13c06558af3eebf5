// The command line of morvane-script: the option table and the reading of each value.
// Every refusal names the option and the value, so a test script's mistake is plain.
#include "hosts/script/script_arguments.h"

#include <array>
#include <charconv>
#include <fstream>
#include <iterator>

namespace morvane::script {
namespace {

// Turns the words of a command line into the settings of a scripted run, or into the first refusal
// met. ParseArguments walks the words from left to right, finds each flag in one table and passes
// the word after it to Apply, which reads the value and stores it. A refusal text ends the walk at
// once, so a refused result can be partly filled and its arguments count only when ok() holds.
// Keys files are read during this walk, while the paths for events, frames and the screenshot are
// only stored.
enum class Option { Keys, KeysFile, Seed, Clock, Events, Frames, Screenshot, ScreenshotAt, Fail, Study };

struct OptionName {
  std::string_view flag;
  Option option;
};

// The two key options must stay at indexes 0 and 1, because ParseArguments tests seen[0] and
// seen[1] for their clash. The size must grow with each new row: too few rows would leave an empty
// flag at the end, which an empty argument would match.
constexpr std::array<OptionName, 10> kOptions = {{
    {"--keys", Option::Keys},
    {"--keys-file", Option::KeysFile},
    {"--seed", Option::Seed},
    {"--clock", Option::Clock},
    {"--events", Option::Events},
    {"--frames", Option::Frames},
    {"--screenshot", Option::Screenshot},
    {"--screenshot-at", Option::ScreenshotAt},
    {"--fail", Option::Fail},
    {"--study", Option::Study},
}};

std::optional<std::string> ReadWholeFile(const std::filesystem::path& file) {
  // Binary mode hands the parser the file's bytes unchanged, line ends included. An empty file is
  // a success with empty contents, not a refusal.
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string contents{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::nullopt;
  return contents;
}

// Takes one option's value into `arguments`; the refusal text otherwise.
std::optional<std::string> Apply(Option option, std::string_view flag, std::string_view value,
                                 RunnerArguments& arguments) {
  ScriptOptions& options = arguments.options;
  switch (option) {
    case Option::Keys:
    case Option::KeysFile: {
      KeyScript script;
      if (option == Option::Keys) {
        script = ParseKeyScript(value);
      } else {
        const std::optional<std::string> contents = ReadWholeFile(std::string(value));
        if (!contents) return "cannot read the keys file " + std::string(value);
        script = ParseKeyScriptFile(*contents);
      }
      if (!script.ok()) return std::string(flag) + ": " + script.error;
      options.keys = std::move(script.steps);
      return std::nullopt;
    }
    case Option::ScreenshotAt: {
      Millis at = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), at);
      // from_chars stops at the first character that is not a digit, so the end check is what
      // refuses "12ms". It reads a minus sign into a signed type, hence the separate test for one.
      if (value.empty() || value[0] == '-' || ec != std::errc{} || end != value.data() + value.size()) {
        return "--screenshot-at wants milliseconds as an unsigned decimal number, not \"" + std::string(value) + "\"";
      }
      options.screenshotAt = at;
      return std::nullopt;
    }
    case Option::Seed: {
      std::uint64_t seed = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seed);
      if (value.empty() || ec != std::errc{} || end != value.data() + value.size()) {
        return "--seed wants an unsigned decimal number, not \"" + std::string(value) + "\"";
      }
      options.seed = seed;
      return std::nullopt;
    }
    case Option::Clock: {
      const std::optional<CivilTime> clock = ParseClock(value);
      if (!clock) {
        return "--clock wants a real date and time as \"YYYY-MM-DD HH:MM:SS\", not \"" +
               std::string(value) + "\"";
      }
      options.clock = *clock;
      return std::nullopt;
    }
    case Option::Events:
      arguments.eventsFile = std::string(value);
      return std::nullopt;
    case Option::Frames:
      options.framesDir = std::string(value);
      return std::nullopt;
    case Option::Screenshot:
      arguments.screenshotFile = std::string(value);
      return std::nullopt;
    case Option::Study:
      arguments.studyUrl = std::string(value);
      return std::nullopt;
    case Option::Fail: {
      const std::optional<StartStage> stage = ParseStage(value);
      if (!stage) {
        return "--fail wants driver, font or graphics, not \"" + std::string(value) + "\"";
      }
      options.fail = *stage;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

ParsedArguments ParseArguments(const std::vector<std::string_view>& args) {
  ParsedArguments parsed;
  std::array<bool, kOptions.size()> seen{};
  for (std::size_t at = 0; at < args.size(); ++at) {
    const std::string_view flag = args[at];
    if (flag == "--help" || flag == "-h") {
      // The walk goes on after a request, so a bad argument further along is still refused. Help
      // overwrites a version request, and a version request never replaces help.
      parsed.request = ScriptRequest::Help;
      continue;
    }
    if (flag == "--version") {
      if (parsed.request == ScriptRequest::Run) parsed.request = ScriptRequest::Version;
      continue;
    }
    std::size_t index = 0;
    while (index < kOptions.size() && kOptions[index].flag != flag) ++index;
    if (index == kOptions.size()) {
      parsed.error = "unknown option \"" + std::string(flag) + "\"";
      return parsed;
    }
    if (at + 1 == args.size()) {
      parsed.error = std::string(flag) + " wants a value";
      return parsed;
    }
    const Option option = kOptions[index].option;
    // For "--keys a --keys-file k" the second flag has index 1 and finds seen[0] set, so it is
    // refused before the file k is opened.
    const bool otherKeys =
        (option == Option::Keys && seen[1]) || (option == Option::KeysFile && seen[0]);
    if (seen[index] || otherKeys) {
      parsed.error = otherKeys ? "give either --keys or --keys-file, not both"
                               : std::string(flag) + " given twice";
      return parsed;
    }
    seen[index] = true;
    // Stepping over the value here keeps it from being read as a flag: in "--keys --help" the
    // second word is typed as keys. The check above makes sure that this word exists.
    if (auto refusal = Apply(option, flag, args[++at], parsed.arguments)) {
      parsed.error = std::move(*refusal);
      return parsed;
    }
  }
  return parsed;
}

}  // namespace morvane::script
