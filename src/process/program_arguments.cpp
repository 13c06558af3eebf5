// The window program's options and the per-user data folder, following the XDG base
// directory rules: a relative or empty XDG_DATA_HOME is ignored.
#include "process/program_arguments.h"

#include <array>

namespace morvane {
namespace {

struct Flag {
  std::string_view name;
  ProgramRequest request;
  FilesFolder folder;
};

constexpr std::array<Flag, 4> kFlags = {{
    {"--user-data", ProgramRequest::Run, FilesFolder::UserData},
    {"--version", ProgramRequest::Version, FilesFolder::Working},
    {"--help", ProgramRequest::Help, FilesFolder::Working},
    {"-h", ProgramRequest::Help, FilesFolder::Working},
}};

bool IsAbsolute(const char* path) { return path != nullptr && path[0] == '/'; }

}  // namespace

ProgramArguments ParseProgramArguments(const std::vector<std::string_view>& args) {
  ProgramArguments parsed;
  std::array<bool, kFlags.size()> seen{};
  for (const std::string_view arg : args) {
    std::size_t index = 0;
    while (index < kFlags.size() && kFlags[index].name != arg) ++index;
    if (index == kFlags.size()) {
      parsed.error = "unknown option \"" + std::string(arg) + "\"";
      return parsed;
    }
    if (seen[index]) {
      parsed.error = std::string(arg) + " given twice";
      return parsed;
    }
    seen[index] = true;
    const Flag& flag = kFlags[index];
    if (flag.folder == FilesFolder::UserData) parsed.folder = FilesFolder::UserData;
    // Help wins over the version, and either over running, wherever they stand.
    if (flag.request == ProgramRequest::Help ||
        (flag.request == ProgramRequest::Version && parsed.request == ProgramRequest::Run)) {
      parsed.request = flag.request;
    }
  }
  return parsed;
}

std::optional<std::string> UserDataFolder(const char* xdgDataHome, const char* home) {
  if (IsAbsolute(xdgDataHome)) return std::string(xdgDataHome) + "/morvane";
  if (IsAbsolute(home)) return std::string(home) + "/.local/share/morvane";
  return std::nullopt;
}

}  // namespace morvane
