// The morvane-server command: arguments, the plan, the store, the folder's files, and the
// server run until SIGTERM or SIGINT.
#pragma once

namespace morvane::server {

// Exit codes: 0 stopped by SIGTERM or SIGINT after the requests in flight were answered; 1 bad
// arguments or a plan that is not valid; 2 the store or the key could not be opened, or the
// store holds a study with another plan.
inline constexpr int kExitStopped = 0;
inline constexpr int kExitBadArguments = 1;
inline constexpr int kExitStore = 2;

[[nodiscard]] int RunServerCommand(int argc, const char* const* argv);

}  // namespace morvane::server
