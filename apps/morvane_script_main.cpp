// morvane-script: the program run against a key script, with virtual time and recorded output.
// Exit code: the program's own; 3 when the keys ran out; 2 for bad arguments or lost recordings.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string_view>
#include <system_error>
#include <vector>

#include "process/process.h"
#include "hosts/script/script_arguments.h"
#include "hosts/script/script_host.h"
#include "shell/program.h"

namespace {

constexpr int kBadArguments = 2;

int Refuse(std::string_view message) {
  std::cerr << "morvane-script: " << message << '\n';
  return kBadArguments;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace morvane::script;
  if (!morvane::PrepareProcess()) return 1;
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  ParsedArguments parsed = ParseArguments(args);
  if (!parsed.ok()) {
    Refuse(parsed.error);
    std::cerr << kUsage;
    return kBadArguments;
  }
  RunnerArguments& arguments = parsed.arguments;

  std::ofstream events;
  if (arguments.eventsFile) {
    events.open(*arguments.eventsFile, std::ios::trunc);
    if (!events) return Refuse("cannot write the events file " + arguments.eventsFile->string());
  }
  if (arguments.options.framesDir) {
    std::error_code error;
    std::filesystem::create_directories(*arguments.options.framesDir, error);
    if (error) {
      return Refuse("cannot make the frames folder " + arguments.options.framesDir->string() +
                    ": " + error.message());
    }
  }

  ScriptHost host(std::move(arguments.options), arguments.eventsFile ? &events : nullptr,
                  std::cout, std::cerr);
  const int exitCode = morvane::RunProgram(host);
  host.LogExit(exitCode);

  // A run whose recordings are incomplete must not pass for a good one.
  bool recorded = host.FramesOk();
  if (arguments.screenshotFile && !host.WriteScreenshot(*arguments.screenshotFile)) {
    Refuse("cannot write the screenshot " + arguments.screenshotFile->string());
    recorded = false;
  }
  if (arguments.eventsFile && !events) {
    Refuse("cannot write the events file " + arguments.eventsFile->string());
    recorded = false;
  }
  std::cout.flush();
  return recorded ? exitCode : kBadArguments;
}
