// A measurement hook for the window benchmark: with MORVANE_TIMING_LOG set in the environment,
// the window host writes one line per timed happening to standard error, else nothing.
#pragma once

#include <cstdint>
#include <string_view>

namespace morvane::sdl {

// Whether MORVANE_TIMING_LOG was set when the program started.
[[nodiscard]] bool TimingLogOn();

// Wall-clock microseconds since 1970, the clock the shell's $EPOCHREALTIME reads, so that a
// script can set the host's lines against its own.
[[nodiscard]] std::int64_t WallMicros();

// Writes "morvane-timing <wall microseconds> <what> <first> <second>" when the log is on.
// Safe from any thread.
void LogTiming(std::string_view what, std::int64_t first, std::int64_t second = 0);

}  // namespace morvane::sdl
