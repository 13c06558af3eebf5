// The morvane-report command: arguments, reading, figures, and the outputs written whole.
#pragma once

namespace morvane::report {

// Exit codes: 0 written; 1 bad arguments; 2 an input could not be read, a bad line under
// --strict, or an output could not be written (nothing is left half written).
inline constexpr int kExitWritten = 0;
inline constexpr int kExitBadArguments = 1;
inline constexpr int kExitBadInput = 2;

// Runs the command with the program's arguments; messages go to standard error, the report to
// standard output unless --output names a file.
[[nodiscard]] int RunReportCommand(int argc, const char* const* argv);

}  // namespace morvane::report
