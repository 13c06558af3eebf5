// The program people run: MORVANE in a window, with the keyboard, the speaker and the clock of
// this machine. The exit code is the program's own; 2 for arguments it does not take.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string_view>
#include <vector>

#include "morvane_version.h"
#include "files/files.h"
#include "process/process.h"
#include "process/program_arguments.h"
#include "hosts/sdl/sdl_host.h"
#include "shell/program.h"

namespace {

constexpr int kBadArguments = 2;
constexpr int kNoFolder = 1;

}  // namespace

int main(int argc, char** argv) {
  // Before the window and the speaker open their connections, which would otherwise take the
  // number of a closed standard descriptor.
  if (!morvane::PrepareProcess()) return 1;
  const morvane::ProgramArguments arguments =
      morvane::ParseProgramArguments(std::vector<std::string_view>(argv + 1, argv + argc));
  if (!arguments.ok()) {
    std::cerr << "morvane: " << arguments.error << "\n" << morvane::kProgramUsage;
    return kBadArguments;
  }
  if (arguments.request == morvane::ProgramRequest::Help) {
    std::cout << morvane::kProgramHelp;
    return 0;
  }
  if (arguments.request == morvane::ProgramRequest::Version) {
    std::cout << "morvane " MORVANE_VERSION "\n";
    return 0;
  }
  if (arguments.folder == morvane::FilesFolder::UserData) {
    const auto folder = morvane::UserDataFolder(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
    if (!folder) {
      std::cerr << "morvane: --user-data needs HOME or XDG_DATA_HOME set to a full path\n";
      return kNoFolder;
    }
    const morvane::IoResult entered = morvane::MakeFolderAndEnter(*folder);
    if (!entered.ok()) {
      std::cerr << "morvane: cannot make or enter the folder " << *folder << ": "
                << std::strerror(entered.errnoValue()) << "\n";
      return kNoFolder;
    }
  }
  morvane::sdl::SdlHost host;
  return morvane::RunProgram(host);
}
