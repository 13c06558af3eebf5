// morvane-script: the program run against a key script, with virtual time and recorded output,
// its tests' trials drawn here or, with --study, by a study's server.
// Exit code: the program's own; 3 when the keys ran out; 2 for bad arguments or lost recordings;
// 4 and 6 for a study that could not be reached or whose answers do not hold.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "morvane_version.h"
#include "process/process.h"
#include "hosts/script/script_arguments.h"
#include "hosts/script/script_host.h"
#include "participant/http_client.h"
#include "participant/study_address.h"
#include "participant/study_trial_source.h"
#include "shell/program.h"

namespace {

constexpr int kBadArguments = 2;
// A study request, connection included, answered within this or given up.
constexpr std::chrono::milliseconds kStudyDeadline{10'000};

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
  if (parsed.request == ScriptRequest::Help) {
    std::cout << kUsage << kOptionsHelp;
    return 0;
  }
  if (parsed.request == ScriptRequest::Version) {
    std::cout << "morvane-script " MORVANE_VERSION "\n";
    return 0;
  }
  RunnerArguments& arguments = parsed.arguments;
  std::optional<morvane::participant::StudyAddress> study;
  if (arguments.studyUrl) {
    auto address = morvane::participant::ParseStudyAddress(*arguments.studyUrl);
    if (std::holds_alternative<std::string>(address)) {
      return Refuse("--study: " + std::get<std::string>(address));
    }
    study = std::get<morvane::participant::StudyAddress>(std::move(address));
  }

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
  int exitCode = 0;
  if (study) {
    morvane::participant::HttpClient client(*study, kStudyDeadline);
    morvane::participant::StudyTrialSource trials(
        client, *arguments.studyUrl, [&host](std::string_view words) { host.LogStudy(words); },
        std::cerr);
    exitCode = morvane::RunProgram(host, trials);
  } else {
    exitCode = morvane::RunProgram(host);
  }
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
