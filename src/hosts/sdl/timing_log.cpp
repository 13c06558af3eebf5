// A measurement hook for the window benchmark: with MORVANE_TIMING_LOG set in the environment,
// the window host writes one line per timed happening to standard error, else nothing.
#include "hosts/sdl/timing_log.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace morvane::sdl {

bool TimingLogOn() {
  static const bool on = std::getenv("MORVANE_TIMING_LOG") != nullptr;
  return on;
}

std::int64_t WallMicros() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}

void LogTiming(std::string_view what, std::int64_t first, std::int64_t second) {
  if (!TimingLogOn()) return;
  // One fprintf per line: stderr is unbuffered and the call is atomic per stream, so lines
  // from the audio thread do not mix with the main thread's.
  std::fprintf(stderr, "morvane-timing %lld %.*s %lld %lld\n",
               static_cast<long long>(WallMicros()), static_cast<int>(what.size()), what.data(),
               static_cast<long long>(first), static_cast<long long>(second));
}

}  // namespace morvane::sdl
