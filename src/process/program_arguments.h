// The command line of the window program, and the per-user folder it keeps its files in when
// started from the desktop's menu instead of from a folder in a terminal.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// Where the program keeps its files: the folder it was started in, as always, or the user's
// own data folder ($XDG_DATA_HOME/morvane), which a menu entry asks for.
enum class FilesFolder { Working, UserData };

enum class ProgramRequest { Run, Help, Version };

struct ProgramArguments {
  ProgramRequest request = ProgramRequest::Run;
  FilesFolder folder = FilesFolder::Working;
  std::string error;  // empty when the command line was understood
  [[nodiscard]] bool ok() const { return error.empty(); }
};

inline constexpr std::string_view kProgramUsage =
    "usage: morvane [--user-data] [--version] [--help]\n";

inline constexpr std::string_view kProgramHelp =
    "MORVANE: the ESP test with five card symbols, in a window.\n"
    "\n"
    "usage: morvane [--user-data] [--version] [--help]\n"
    "\n"
    "Options:\n"
    "  --user-data   keep the settings and records in $XDG_DATA_HOME/morvane\n"
    "                (default ~/.local/share/morvane), made when missing, instead of\n"
    "                the current folder; the desktop's menu entry starts it so\n"
    "  --version     print the version and exit\n"
    "  -h, --help    print this help and exit\n"
    "\n"
    "Without --user-data the files are kept in the folder it is started in.\n";

// Reads the arguments after the program name. Refuses, with a message naming it, an option
// it does not know and an option given twice.
[[nodiscard]] ProgramArguments ParseProgramArguments(const std::vector<std::string_view>& args);

// The user's data folder for the program: $XDG_DATA_HOME/morvane when that variable holds an
// absolute path, else $HOME/.local/share/morvane; nothing when neither can be had (no HOME, or
// a relative one). Takes the variables' values, null for one that is not set.
[[nodiscard]] std::optional<std::string> UserDataFolder(const char* xdgDataHome, const char* home);

}  // namespace morvane
